// Address and history rules of the player page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { basePath, pushHistory, rebase } from '../src/site.js';

test('base path is "/" except under the gateway address /node/<id>/', () => {
  const cases = [
    ['/hls/2025-01/clip/', '/'],
    ['/share/abc/', '/'],
    ['/', '/'],
    ['/node/abc123/hls/2025-01/clip/', '/node/abc123/'],
    ['/node/abc123/', '/node/abc123/'],
    ['/node/abc123', '/'],
    ['/nodes/abc/hls/x/', '/'],
  ];
  for (const [path, base] of cases) assert.equal(basePath(path), base, path);
});

test('site paths move under the base path', () => {
  assert.equal(rebase('/hls/2025-01/other/', '/node/abc123/'), '/node/abc123/hls/2025-01/other/');
  assert.equal(rebase('//hls/x/vidorra.webp', '/'), '/hls/x/vidorra.webp');
  assert.equal(rebase('/hls/x/', '/'), '/hls/x/');
});

test('history keeps five entries, newest first, one per title', () => {
  const entry = (title) => ({ title, url: `/hls/m/${title}/`, poster: `/hls/m/${title}/vidorra.webp` });
  let history;
  for (const title of ['a', 'b', 'c', 'd', 'e', 'f']) history = pushHistory(history, entry(title));
  assert.deepEqual(history.map((h) => h.title), ['f', 'e', 'd', 'c', 'b']);
  history = pushHistory(history, entry('d'));
  assert.deepEqual(history.map((h) => h.title), ['d', 'f', 'e', 'c', 'b']);
  assert.deepEqual(pushHistory('not a list', entry('x')).map((h) => h.title), ['x']);
});
