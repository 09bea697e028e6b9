// Builds the player module as ES modules: js/vidorra.js, which starts the player, and the
// chunks it imports later (js/vidorra-<name>.js: the rest of the page), with one stylesheet
// css/vidorra.css for all of them, which the page loads from its head; Vuetify components
// are imported as used, so the stylesheet holds only the styles of the components the module
// uses (plus the video player's skin). Chunks are imported by relative addresses, so they
// load from wherever the module did.
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import vuetify from 'vite-plugin-vuetify';

// Video.js and its streaming engine take the page's window and document from the CommonJS
// modules "global/window" and "global/document" through ES default imports. The bundler
// makes such an import an object with a getter for every own property of the module's
// exports: for window, that is about a thousand names, and reading each one's descriptor
// makes Chromium build every lazily made interface object (constructor and prototype),
// some 0.2 s of the main thread before the player can start. In a browser the two modules
// are only window and document, so ES imports get those directly; require() calls keep the
// packages' own files.
const browserGlobals = {
  'global/window': 'export default window;',
  'global/document': 'export default document;',
};
function browserGlobalsPlugin() {
  const prefix = '\0reelwick-browser:';
  return {
    name: 'reelwick-browser-globals',
    enforce: 'pre',
    resolveId(source, importer, options) {
      if (Object.hasOwn(browserGlobals, source) && options && options.kind === 'import-statement') {
        return prefix + source;
      }
      return null;
    },
    load(id) {
      return id.startsWith(prefix) ? browserGlobals[id.slice(prefix.length)] : null;
    },
  };
}

// The early-start module: one instance whether the page or the player module loads it.
const EARLY_MODULE = '/z/js/vidorra-early.js';

export default defineConfig({
  plugins: [browserGlobalsPlugin(), vue(), vuetify({ autoImport: true })],
  base: '/z/',
  publicDir: false,
  build: {
    outDir: process.env.REELWICK_FRONTEND_OUT || 'dist',
    emptyOutDir: false,
    cssCodeSplit: false,
    assetsInlineLimit: 1024 * 1024,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      input: 'src/main.js',
      // Its own file (build.mjs copies src/early.js), loaded by the page's head as well.
      external: [EARLY_MODULE],
      output: {
        format: 'es',
        entryFileNames: 'js/vidorra.js',
        chunkFileNames: 'js/vidorra-[name].js',
        assetFileNames: (asset) =>
          (asset.names || [asset.name]).some((n) => n && n.endsWith('.css'))
            ? 'css/vidorra.css'
            : 'assets/[name][extname]',
      },
    },
  },
});
