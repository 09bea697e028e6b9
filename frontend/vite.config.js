// Builds the player module as one ES module, js/vidorra.js, with its stylesheet
// css/vidorra.css; Vuetify components are imported as used, so the stylesheet holds only
// the styles of the components the module uses (plus the video player's skin).
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import vuetify from 'vite-plugin-vuetify';

export default defineConfig({
  plugins: [vue(), vuetify({ autoImport: true })],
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
      output: {
        format: 'es',
        codeSplitting: false,
        entryFileNames: 'js/vidorra.js',
        assetFileNames: (asset) =>
          (asset.names || [asset.name]).some((n) => n && n.endsWith('.css'))
            ? 'css/vidorra.css'
            : 'assets/[name][extname]',
      },
    },
  },
});
