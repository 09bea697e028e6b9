// Builds the front-end files of the resource pack into one folder laid out like
// resource/public: the player module (js/vidorra.js and the chunks it loads later,
// js/vidorra-<name>.js; css/vidorra.css), its early-start module (js/vidorra-early.js) and
// the vendor files that the library pages load.
// Usage: node build.mjs OUT_DIR [STAMP_FILE]
import { build } from 'vite';
import { copyFile, mkdir, readdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeIcons } from './icons.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, 'dist'));
const stamp = process.argv[3];
const modules = join(here, 'node_modules');

// Files copied as they are: [source, relative to node_modules; destination under OUT_DIR].
const vendor = [
  ['vue/dist/vue.global.prod.js', 'js/vue.global.prod.js'],
  ['vuetify-pages/dist/vuetify.min.js', 'js/vuetify.min.js'],
  ['vuetify-pages/dist/vuetify.min.css', 'css/vuetify.min.css'],
  ['axios/dist/axios.min.js', 'js/axios.min.js'],
  ['../src/early.js', 'js/vidorra-early.js'],
];

async function main() {
  await rm(out, { recursive: true, force: true });
  await mkdir(out, { recursive: true });
  process.env.REELWICK_FRONTEND_OUT = out;
  await build({ root: here, configFile: join(here, 'vite.config.js'), logLevel: 'warn' });
  for (const [from, to] of vendor) {
    await mkdir(dirname(join(out, to)), { recursive: true });
    await copyFile(join(modules, from), join(out, to));
  }
  // The icons that the pack's pages and scripts name: the page templates, the not-found
  // page, the player module and its chunks (with its Vuetify aliases) and the library pages'
  // Vuetify.
  await mkdir(join(out, 'css'), { recursive: true });
  const playerFiles = (await readdir(join(out, 'js')))
    .filter((name) => /^vidorra(-[\w-]+)?\.js$/.test(name))
    .map((name) => join(out, 'js', name));
  await mkdir(join(out, 'fonts'), { recursive: true });
  const resource = join(here, '../resource');
  await writeIcons({
    mdiDir: join(modules, '@mdi/font'),
    out,
    scan: [join(resource, 'template'), join(resource, 'public/html'), ...playerFiles,
      join(modules, 'vuetify-pages/dist/vuetify.min.js')],
  });
  if (stamp) await writeFile(stamp, new Date().toISOString() + '\n');
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
