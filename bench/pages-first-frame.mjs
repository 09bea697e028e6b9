// Time from navigation to the first video frame shown of a title's player page in
// Chromium, median of N runs, each in a fresh browser context (cold cache).
// Usage: node pages-first-frame.mjs BASE_URL PASSWORD TITLE_PATH [RUNS]
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../tests/e2e/package.json'));
const { chromium } = require('playwright-core');

const [base, password, titlePath, runsText] = process.argv.slice(2);
const runs = Number(runsText || 5);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required'],
});
const times = [];
try {
  for (let i = 0; i < runs; i += 1) {
    const context = await browser.newContext();
    const login = await context.request.post(base + '/api/v1/user/login', { data: { password } });
    if ((await login.json()).code !== 0) throw new Error('login failed');
    const page = await context.newPage();
    // Resolves with the time of the first presented frame, relative to navigation start.
    await page.addInitScript(() => {
      window.__firstFrame = new Promise((resolve) => {
        const watch = () => {
          const video = document.querySelector('#rvk video');
          if (!video) return requestAnimationFrame(watch);
          video.requestVideoFrameCallback((now) => resolve(now));
        };
        watch();
      });
    });
    await page.goto(base + titlePath);
    const ms = await page.evaluate(() => window.__firstFrame, null);
    times.push(ms);
    await context.close();
  }
} finally {
  await browser.close();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`navigation -> first frame: median ${median.toFixed(0)} ms of ${runs} (${times.map((t) => t.toFixed(0)).join(', ')})`);
