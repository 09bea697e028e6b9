// The icon stylesheet and font of the web pages, cut down to the icons they use.
//
// The full Material Design Icons set names some 7,400 icons: a 347 KB stylesheet and a
// 403 KB woff2 font that every first visit loads, on the player page at the same time as
// the first video segment. The pages use about twenty of them. The icons in use are the
// "mdi-..." names that appear in the page templates, the not-found page, the player module
// and the library pages' Vuetify build (its default icon aliases); the stylesheet keeps
// every rule but the glyph rules of other icons, and the fonts keep the glyphs that the
// kept rules draw. File names and URLs stay as they are.
import { execFile } from 'node:child_process';
import { readdir, readFile, writeFile, copyFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

// An icon's name in a class list, an icon property or an alias table.
const ICON_NAME = /mdi-[a-z0-9]+(?:-[a-z0-9]+)*/g;
// One glyph rule of the stylesheet: .mdi-<name>::before{content:"\<code point>"}
const GLYPH_RULE = /\.(mdi-[a-z0-9-]+)::before\{content:"\\([0-9A-Fa-f]+)"\}/g;
// Any code point drawn by a rule that stays (glyph rules, and the few with more properties).
const CONTENT = /content:"\\([0-9A-Fa-f]+)"/g;

// The icon names used by the given texts.
export function iconNames(texts) {
  const names = new Set();
  for (const text of texts) for (const [name] of text.matchAll(ICON_NAME)) names.add(name);
  return names;
}

// The stylesheet without the glyph rules of icons not in `used`, and the code points that
// the remaining rules draw.
export function filterStylesheet(css, used) {
  const kept = css.replace(GLYPH_RULE, (rule, name) => (used.has(name) ? rule : ''));
  const codePoints = [...new Set([...kept.matchAll(CONTENT)].map(([, hex]) => hex.toUpperCase()))];
  return { css: kept, codePoints };
}

// Every file below dir, recursively.
async function filesBelow(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await filesBelow(path)));
    else out.push(path);
  }
  return out;
}

// The fonts are cut by fontTools (Debian's python3-fonttools, with python3-brotli for
// woff2); Debian's interpreter, since another python3 may come first on PATH.
const PYTHON = '/usr/bin/python3';
async function haveFontTools() {
  try {
    await run(PYTHON, ['-c', 'import fontTools.subset, brotli']);
    return true;
  } catch {
    return false;
  }
}

// Writes css/materialdesignicons.min.css and fonts/materialdesignicons-webfont.* into out:
// cut down to the icons that the files under `scan` (folders or files) name, or copied whole
// when fontTools is missing. The .eot font, which only old Internet Explorer reads, is
// copied whole: fontTools cannot write that format.
export async function writeIcons({ mdiDir, out, scan }) {
  const cssFrom = join(mdiDir, 'css/materialdesignicons.min.css');
  const font = (ext) => join(mdiDir, `fonts/materialdesignicons-webfont.${ext}`);
  const cssTo = join(out, 'css/materialdesignicons.min.css');
  const fontTo = (ext) => join(out, `fonts/materialdesignicons-webfont.${ext}`);
  await copyFile(font('eot'), fontTo('eot'));
  if (!(await haveFontTools())) {
    console.warn('icons: fontTools is missing (python3-fonttools, python3-brotli): the whole icon set is packed');
    await copyFile(cssFrom, cssTo);
    for (const ext of ['ttf', 'woff', 'woff2']) await copyFile(font(ext), fontTo(ext));
    return;
  }
  const texts = [];
  for (const path of scan) {
    const files = (await stat(path)).isDirectory() ? await filesBelow(path) : [path];
    for (const file of files) texts.push(await readFile(file, 'latin1'));
  }
  const { css, codePoints } = filterStylesheet(await readFile(cssFrom, 'utf8'), iconNames(texts));
  await writeFile(cssTo, css);
  const unicodes = codePoints.map((hex) => `U+${hex}`).join(',');
  await Promise.all(
    [['ttf', null], ['woff', 'woff'], ['woff2', 'woff2']].map(([ext, flavor]) =>
      run(PYTHON, ['-m', 'fontTools.subset', font('ttf'), `--unicodes=${unicodes}`,
        `--output-file=${fontTo(ext)}`, ...(flavor ? [`--flavor=${flavor}`] : [])]),
    ),
  );
}
