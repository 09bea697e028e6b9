// Browser tests of a title of several renditions: Video.js's subtitle and audio menus switch
// the shown cue and the audio rendition, a slow link makes the player pick the lower video
// rendition, and the seek bar shows a preview thumbnail. mpv, a player nobody here wrote,
// sees every video and audio rendition through a share link.
// Usage: node rich.mjs REELWICK_BINARY ARTIFACTS_DIR
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

import { RICH, RICH_LINES, apiLogin, playPast, startRichWorld, waitFor } from './fixture.mjs';

const binary = resolve(process.argv[2] || '');
const artifacts = join(resolve(process.argv[3] || 'e2e-artifacts'), 'rich');

let world;
let browser;
let context;
let cookie;

before(async () => {
  world = await startRichWorld(binary, artifacts);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--autoplay-policy=no-user-gesture-required'],
  });
  context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  cookie = await apiLogin(world.base);
  const at = cookie.indexOf('=');
  await context.addCookies([{ name: cookie.slice(0, at), value: cookie.slice(at + 1), url: world.base }]);
});

after(async () => {
  if (browser) await browser.close();
  if (world) await world.stop();
});

async function openTitle(page) {
  page.setDefaultTimeout(30000);
  await page.goto(world.base + world.titleUrl(RICH));
  try {
    await playPast(page, 1);
  } catch (err) {
    await page.screenshot({ path: join(artifacts, 'rich-failed.png') });
    throw err;
  }
}

// Picks the entry `label` of the control bar's menu `button`.
async function pick(page, button, label) {
  const control = page.locator(`.vjs-control-bar div${button}`);
  await control.hover();
  await control.locator('.vjs-menu-item', { hasText: label }).first().click();
}

function shownCue(page) {
  return page.locator('.vjs-text-track-display').innerText();
}

describe('a title of several renditions', () => {
  it('switches subtitles and audio through the players own menus', async () => {
    const page = await context.newPage();
    const requested = [];
    page.on('request', (request) => requested.push(new URL(request.url()).pathname));
    await openTitle(page);
    // The Chinese subtitles are on by default.
    await waitFor('the Chinese cue', async () => (await shownCue(page)).includes(RICH_LINES.chi), 15000);
    await pick(page, '.vjs-subs-caps-button', 'eng');
    // Back inside the cues' span whenever playback left it (a loaded machine may take longer
    // to fetch the English track than the span lasts).
    const backIntoTheCues = () => page.evaluate(() => {
      const video = document.querySelector('#rvk video');
      if (video.currentTime < 15 && !video.paused) return;
      video.currentTime = 2;
      return video.play();
    });
    await page.evaluate(() => { document.querySelector('#rvk video').currentTime = 2; });
    await waitFor('the English cue', async () => {
      if ((await shownCue(page)).includes(RICH_LINES.eng)) return true;
      await backIntoTheCues();
      return false;
    }, 30000).catch(async (err) => {
      await page.screenshot({ path: join(artifacts, 'rich-english-cue.png') });
      throw err;
    });
    assert.ok(!(await shownCue(page)).includes(RICH_LINES.chi));

    assert.ok(requested.some((p) => p.endsWith('/vidorra_a0.m3u8')), 'the default audio');
    await pick(page, '.vjs-audio-button', 'English 5.1');
    await waitFor('segments of the 5.1 audio', () => requested.some((p) => /\/vidorra_m1_\d+\.ts$/.test(p)), 15000);
    const selected = page.locator('div.vjs-audio-button .vjs-menu-item.vjs-selected .vjs-menu-item-text');
    assert.equal(await selected.textContent(), 'English 5.1');
    await page.close();
  });

  it('picks the lower rendition within 10 s on a 1 Mbit/s link', async () => {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false, latency: 20, downloadThroughput: 125000, uploadThroughput: 125000,
    });
    const lower = [];
    page.on('request', (request) => {
      if (/\/vidorra_v144_\d+\.ts$/.test(new URL(request.url()).pathname)) lower.push(Date.now());
    });
    const started = Date.now();
    await page.goto(world.base + world.titleUrl(RICH));
    await waitFor('a segment of the 144-line rendition', () => lower.length > 0, 10000);
    assert.ok(lower[0] - started <= 10000);
    // The quality menu offers both heights and automatic choice.
    const items = await page.locator('div.vjs-quality-button .vjs-menu-item-text').allTextContents();
    assert.deepEqual(items, ['自动', '180p', '144p']);
    await page.close();
  });

  it('shows a thumbnail over the seek bar', async () => {
    const page = await context.newPage();
    await openTitle(page);
    const bar = page.locator('.vjs-progress-control');
    const box = await bar.boundingBox();
    await page.mouse.move(box.x + box.width * 0.75, box.y + box.height / 2);
    const thumb = page.locator('.vjs-seek-preview');
    await thumb.waitFor({ state: 'visible' });
    const style = await thumb.evaluate((el) => ({ image: el.style.backgroundImage, at: el.style.backgroundPosition }));
    assert.match(style.image, /vidorra_previews\.jpg/);
    assert.equal(style.at, '-160px 0px');  // 15 s: the second thumbnail
    await page.close();
  });

  it('lists every track and rendition to mpv through a share link', async () => {
    const res = await fetch(world.base + '/api/v1/video/share', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Cookie: cookie },
      body: JSON.stringify({ path: world.titleUrl(RICH), expires: 2 }),
    });
    const answer = await res.json();
    assert.equal(answer.code, 0, JSON.stringify(answer));
    const { data } = answer;
    // mpv opens the playlist, prints its track list, decodes one frame and quits.
    const { stdout } = await promisify(execFile)('mpv', [
      '--no-config', '--vo=null', '--ao=null', '--frames=1', '--hls-bitrate=max',
      '--msg-level=all=info', world.base + data.link + 'vidorra.m3u8',
    ], { timeout: 60000 });
    const tracks = stdout.split('\n').filter((line) => /--(aid|sid|vid)=/.test(line));
    const count = (kind) => tracks.filter((line) => line.includes(`--${kind}=`)).length;
    // Subtitle renditions are left out: the HLS reader of the libavformat that mpv uses here
    // (5.1) announces them as unsupported; the browser test above covers them.
    assert.equal(count('vid'), 2, `both video renditions:\n${stdout}`);
    assert.equal(count('aid'), 3, `Chinese stereo, English stereo and 5.1:\n${stdout}`);
    for (const lang of ['chi', 'eng']) {
      assert.ok(tracks.some((line) => line.includes(`--alang=${lang}`)), `${lang} audio:\n${stdout}`);
    }
    assert.ok(tracks.some((line) => /--aid=\d+ .*\(aac 6ch/.test(line)), `the 5.1 track:\n${stdout}`);
  });
});
