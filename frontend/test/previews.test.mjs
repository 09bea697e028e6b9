// The seek previews' index as the player reads it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parsePreviewIndex } from '../src/previews.js';

test('each cue names its time span and its region of the sprite', () => {
  const text = 'WEBVTT\n\n00:00:00.000 --> 00:00:10.000\nvidorra_previews.jpg#xywh=0,0,160,90\n'
    + '\n01:00:10.000 --> 01:00:15.500\nvidorra_previews.jpg#xywh=160,90,160,90\n';
  const cues = parsePreviewIndex(text, 'http://h/share/abc/vidorra_previews.vtt');
  assert.deepEqual(cues, [
    { start: 0, end: 10, url: 'http://h/share/abc/vidorra_previews.jpg', x: 0, y: 0, w: 160, h: 90 },
    { start: 3610, end: 3615.5, url: 'http://h/share/abc/vidorra_previews.jpg', x: 160, y: 90, w: 160, h: 90 },
  ]);
  assert.deepEqual(parsePreviewIndex('<html>not found</html>', 'http://h/'), []);
});
