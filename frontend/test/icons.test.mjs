// The icon stylesheet and fonts cut down to the icons in use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { filterStylesheet, iconNames, writeIcons } from '../icons.mjs';

const mdiDir = join(dirname(fileURLToPath(import.meta.url)), '../node_modules/@mdi/font');

test('icon names are found in markup, scripts and alias tables', () => {
  const names = iconNames([
    '<v-btn icon="mdi-theme-light-dark"></v-btn><i class="mdi mdi-home"></i>',
    'const aliases={close:"mdi-close",prev:\'mdi-chevron-left\'};x=`mdi-magnify`',
  ]);
  assert.deepEqual([...names].sort(),
    ['mdi-chevron-left', 'mdi-close', 'mdi-home', 'mdi-magnify', 'mdi-theme-light-dark']);
});

test('the stylesheet keeps every rule but the glyphs of unused icons', () => {
  const css = '@font-face{font-family:"X"}.mdi:before,.mdi-set{display:inline-block}'
    + '.mdi-home::before{content:"\\F02DC"}.mdi-home-outline::before{content:"\\F06A1"}'
    + '.mdi-blank::before{content:"\\F68C";visibility:hidden}.mdi-18px.mdi:before{font-size:18px}';
  const { css: kept, codePoints } = filterStylesheet(css, new Set(['mdi-home']));
  assert.equal(kept, '@font-face{font-family:"X"}.mdi:before,.mdi-set{display:inline-block}'
    + '.mdi-home::before{content:"\\F02DC"}'
    + '.mdi-blank::before{content:"\\F68C";visibility:hidden}.mdi-18px.mdi:before{font-size:18px}');
  assert.deepEqual(codePoints, ['F02DC', 'F68C']);
});

test('the packed fonts hold exactly the glyphs of the icons in use', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'icons-'));
  try {
    mkdirSync(join(dir, 'out/css'), { recursive: true });
    mkdirSync(join(dir, 'out/fonts'), { recursive: true });
    writeFileSync(join(dir, 'page.html'), '<i class="mdi mdi-home"></i><v-btn icon="mdi-magnify">');
    await writeIcons({ mdiDir, out: join(dir, 'out'), scan: [join(dir, 'page.html')] });
    const css = readFileSync(join(dir, 'out/css/materialdesignicons.min.css'), 'utf8');
    assert.match(css, /\.mdi-home::before\{content:"\\F02DC"\}/);
    assert.match(css, /\.mdi-magnify::before/);
    assert.doesNotMatch(css, /\.mdi-home-outline::before/);
    assert.match(css, /@font-face\{font-family:"Material Design Icons"/);
    for (const ext of ['ttf', 'woff', 'woff2']) {
      const cmap = execFileSync('/usr/bin/python3', ['-c',
        'import sys; from fontTools.ttLib import TTFont; '
        + 'print(" ".join("%X" % c for c in sorted(TTFont(sys.argv[1]).getBestCmap())))',
        join(dir, `out/fonts/materialdesignicons-webfont.${ext}`)], { encoding: 'utf8' });
      // mdi-blank's code point, kept in the stylesheet, has no glyph in the set.
      assert.deepEqual(cmap.trim().split(' '), ['F02DC', 'F0349'], ext);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
