// The player page in Chromium (Debian's, driven by playwright-core through a CDP session):
//  - navigation to the first video frame shown of a title's player page, median of N runs:
//    on loopback with a cold cache, and on an emulated 20 Mbit/s, 50 ms-latency link
//    (Network.emulateNetworkConditions) with a cold cache and with a warm one (a second
//    visit in the same browser context);
//  - bytes transferred (Network.loadingFinished encodedDataLength: headers and body as they
//    came over the wire) for a cold and a warm visit of the home page (/, with its script
//    /djs) and of the player page, the video segments apart from everything else;
//  - with --breakdown, where the time of a cold and a warm visit on the emulated link goes:
//    the resource timings and the player's media events, in order, and the bytes of each
//    request of the warm visits;
//  - with --slow-link instead of all the above: for each of the comma-separated TITLE_PATHs,
//    navigation to the first video frame on an emulated 3 Mbit/s, 80 ms-latency link with a
//    cold cache, median of N runs, and the height of the frame (the rendition the player
//    started with); with --breakdown too, the timeline of one cold visit of each.
// The first frame's time is the presentation time that requestVideoFrameCallback reports
// for it, from navigation start.
// Usage: node pages-first-frame.mjs BASE_URL PASSWORD TITLE_PATH[,TITLE_PATH...] [RUNS]
//          [--breakdown | --slow-link | --frames-only]   (--frames-only: the first-frame times alone)
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

const args = process.argv.slice(2);
const breakdown = args.includes('--breakdown');
const slowLink = args.includes('--slow-link');
const framesOnly = args.includes('--frames-only');
const [base, password, titlePaths, runsText] = args.filter((a) => !a.startsWith('--'));
const titlePath = titlePaths.split(',')[0];
const runs = Number(runsText || 5);
const LINK = { offline: false, latency: 50, downloadThroughput: 20e6 / 8, uploadThroughput: 20e6 / 8 };
const SLOW_LINK = { offline: false, latency: 80, downloadThroughput: 3e6 / 8, uploadThroughput: 3e6 / 8 };
// Segments are named "vidorra_" + a number of at least three digits + the segment extension.
const SEGMENT = /\/vidorra_\d{3,}\.[^/?]+(\?|$)/;
const MEDIA_EVENTS = ['loadstart', 'loadedmetadata', 'loadeddata', 'canplay', 'play', 'playing', 'waiting'];

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required'],
});

// A logged-in browser context whose pages record the time of their first presented video
// frame (relative to navigation start) and the player's media events.
async function loggedInContext() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const login = await context.request.post(base + '/api/v1/user/login', { data: { password } });
  if ((await login.json()).code !== 0) throw new Error('login failed');
  await context.addInitScript((events) => {
    window.__events = [];
    window.__firstFrame = new Promise((resolve) => {
      const watch = () => {
        const video = document.querySelector('#rvk video');
        if (!video) return requestAnimationFrame(watch);
        for (const name of events) {
          video.addEventListener(name, () => window.__events.push([name, performance.now()]));
        }
        video.requestVideoFrameCallback((now, frame) => {
          window.__firstFrameHeight = frame.height;
          resolve(frame.presentationTime);
        });
      };
      watch();
    });
  }, MEDIA_EVENTS);
  return context;
}

// Opens url in a new page of context, counting the bytes of every response; returns the page,
// a function that sums them up and one that lists them.
async function open(context, url, { link = null, ready }) {
  const page = await context.newPage();
  page.setDefaultTimeout(60000);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  if (link) await cdp.send('Network.emulateNetworkConditions', link);
  const urls = new Map();
  const lengths = new Map();
  cdp.on('Network.requestWillBeSent', (e) => urls.set(e.requestId, e.request.url));
  cdp.on('Network.loadingFinished', (e) => {
    // data: addresses (a font inside a stylesheet) never reach the network.
    if (!(urls.get(e.requestId) || '').startsWith('data:')) lengths.set(e.requestId, e.encodedDataLength);
  });
  await page.goto(url);
  const result = await ready(page);
  const bytes = () => {
    const sum = { segments: 0, other: 0, segmentRequests: 0, otherRequests: 0 };
    for (const [id, length] of lengths) {
      if (!length) continue;  // answered from the memory or disk cache without the network
      if (SEGMENT.test(urls.get(id) || '')) {
        sum.segments += length;
        sum.segmentRequests += 1;
      } else {
        sum.other += length;
        sum.otherRequests += 1;
      }
    }
    return sum;
  };
  const requests = () => [...lengths].filter(([, length]) => length > 0).map(([id, length]) =>
    `${String(length).padStart(8)} B  ${(urls.get(id) || '').replace(base, '')}`);
  return { page, result, bytes, requests };
}

const firstFrame = (page) => page.evaluate(() => window.__firstFrame);

async function timePlayer(context, link) {
  const { page, result } = await open(context, base + titlePath, { link, ready: firstFrame });
  await page.close();
  return result;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => values.map((t) => t.toFixed(0)).join(', ');

async function firstFrames() {
  const loop = [];
  const cold = [];
  const warm = [];
  for (let i = 0; i < runs; i += 1) {
    let context = await loggedInContext();
    loop.push(await timePlayer(context, null));
    await context.close();
    context = await loggedInContext();
    cold.push(await timePlayer(context, LINK));
    warm.push(await timePlayer(context, LINK));
    await context.close();
  }
  console.log(`navigation -> first frame, median of ${runs} (ms):`);
  console.log(`  loopback, cold cache          ${median(loop).toFixed(0).padStart(6)}   (${list(loop)})`);
  console.log(`  20 Mbit/s + 50 ms, cold cache ${median(cold).toFixed(0).padStart(6)}   (${list(cold)})`);
  console.log(`  20 Mbit/s + 50 ms, warm cache ${median(warm).toFixed(0).padStart(6)}   (${list(warm)})`);
}

// The home page has loaded when its posters in view have; the player page one second after
// its first frame (the player goes on buffering segments meanwhile, counted apart).
const homeReady = async (page) => {
  await page.locator('.video-card').first().waitFor();
  await page.waitForLoadState('networkidle');
};
const playerReady = async (page) => {
  await firstFrame(page);
  await page.waitForTimeout(1000);
};

async function transfers() {
  const kb = (n) => (n / 1024).toFixed(1);
  console.log('bytes transferred (KB; headers and bodies; requests in brackets):');
  for (const [name, url, ready] of [['home page (/ and /djs)', base + '/', homeReady],
    ['player page', base + titlePath, playerReady]]) {
    const context = await loggedInContext();
    for (const visit of ['cold', 'warm']) {
      const { page, bytes, requests } = await open(context, url, { ready });
      const sum = bytes();
      await page.close();
      const segments = sum.segmentRequests ? `, segments ${kb(sum.segments)} [${sum.segmentRequests}]` : '';
      console.log(`  ${`${name}, ${visit}`.padEnd(30)} ${kb(sum.other).padStart(8)} [${sum.otherRequests}] besides segments${segments}`);
      if (breakdown && visit === 'warm') for (const line of requests()) console.log(`      ${line}`);
    }
    await context.close();
  }
}

// A cold and then a warm visit on the emulated link: resource timings and media events in
// time order.
async function showBreakdown(path = titlePath, link = LINK, visits = ['cold', 'warm']) {
  const context = await loggedInContext();
  for (const visit of visits) {
    const { page, result } = await open(context, base + path, { link, ready: firstFrame });
    const rows = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0];
      const out = [[nav.responseEnd, `document ${nav.responseStart.toFixed(0)} .. ${nav.responseEnd.toFixed(0)}`],
        [nav.domContentLoadedEventStart, 'DOMContentLoaded']];
      for (const r of performance.getEntriesByType('resource')) {
        const name = r.name.replace(location.origin, '');
        out.push([r.startTime, `${name} ${r.startTime.toFixed(0)} .. ${r.responseEnd.toFixed(0)} (${r.initiatorType}, ${r.transferSize} B)`]);
      }
      for (const [name, t] of window.__events) out.push([t, `video: ${name}`]);
      return out;
    });
    rows.push([result, 'first frame presented']);
    rows.sort((a, b) => a[0] - b[0]);
    console.log(`one ${visit} visit of ${decodeURIComponent(path)} on the emulated link (ms from navigation start):`);
    for (const [t, text] of rows) console.log(`  ${t.toFixed(0).padStart(6)}  ${text}`);
    await page.close();
  }
  await context.close();
}

// Each title cold on the slow link: the first frame's time and height.
async function slowLinkFrames() {
  console.log(`navigation -> first frame, 3 Mbit/s + 80 ms, cold cache, median of ${runs} (ms):`);
  for (const path of titlePaths.split(',')) {
    const times = [];
    const heights = [];
    for (let i = 0; i < runs; i += 1) {
      const context = await loggedInContext();
      const { page, result } = await open(context, base + path, { link: SLOW_LINK, ready: firstFrame });
      times.push(result);
      heights.push(await page.evaluate(() => window.__firstFrameHeight));
      await context.close();
    }
    console.log(`  ${decodeURIComponent(path).padEnd(40)} ${median(times).toFixed(0).padStart(6)}   (${list(times)}); first frame ${heights.join(', ')} px high`);
  }
}

try {
  if (slowLink) {
    await slowLinkFrames();
    if (breakdown) for (const path of titlePaths.split(',')) await showBreakdown(path, SLOW_LINK, ['cold']);
  } else {
    await firstFrames();
    if (!framesOnly) {
      await transfers();
      if (breakdown) await showBreakdown();
    }
  }
} finally {
  await browser.close();
}
