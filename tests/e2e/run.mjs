// Browser tests of the web library: the real reelwick program with a library made by its
// own conversion command, driven through Debian's Chromium.
// Usage: node run.mjs REELWICK_BINARY ARTIFACTS_DIR
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

import { createServer } from 'node:http';

import {
  FILLERS, LIBRARY, NAMED, ODD_NAMES, PASSWORD, SECRET, SUBS, SUBTITLE_TEXT, apiLogin, playPast,
  startWorld,
} from './fixture.mjs';

const binary = resolve(process.argv[2] || '');
const artifacts = resolve(process.argv[3] || 'e2e-artifacts');
const NEWEST_FIRST = [...LIBRARY].reverse();
const SHARE_LINK = /^http:\/\/127\.0\.0\.1:\d+\/share\/[0-9a-f]{118}\/$/;
const STEP_MS = 30000;

let world;
let browser;
let context;  // the logged-in visitor's browser profile

async function newPage(ctx = context) {
  const page = await ctx.newPage();
  page.setDefaultTimeout(STEP_MS);
  return page;
}

async function cardTitles(page, selector = '.video-card .v-card-title') {
  return page.locator(selector).allInnerTexts();
}

async function alertText(page) {
  const bar = page.locator('.v-snackbar__content').last();
  await bar.waitFor({ state: 'visible' });
  return (await bar.innerText()).replace(/\s*关闭\s*$/, '').trim();
}

before(async () => {
  world = await startWorld(binary, artifacts);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
});

after(async () => {
  if (browser) await browser.close();
  if (world) await world.stop();
});

describe('web library', () => {
  it('logs in with the password and shows the newest titles', async () => {
    const page = await newPage();
    await page.goto(world.base + '/');
    assert.equal(new URL(page.url()).pathname, '/login');
    await page.locator('input[type="password"]').fill(PASSWORD);
    await page.getByRole('button', { name: '身份验证' }).click();
    assert.equal(await alertText(page), '登录成功!');
    await page.waitForURL(world.base + '/');
    await page.locator('.video-card').first().waitFor();
    assert.deepEqual(await cardTitles(page), NEWEST_FIRST.slice(0, 12));
    // The posters in view (the cards load theirs as they scroll into view) show a picture.
    await page.waitForFunction(() => {
      const posters = [...document.querySelectorAll('.video-card img')];
      return posters.length >= 4 && posters.every((img) => img.complete && img.naturalWidth > 0);
    });
    await page.screenshot({ path: join(artifacts, 'home.png') });
    await page.close();
  });

  it('refuses a wrong password', async () => {
    const visitor = await browser.newContext();
    const page = await newPage(visitor);
    await page.goto(world.base + '/login');
    await page.locator('input[type="password"]').fill('not the password');
    await page.locator('input[type="password"]').press('Enter');
    assert.equal(await alertText(page), '登录失败: 身份验证失败');
    assert.equal(new URL(page.url()).pathname, '/login');
    await visitor.close();
  });

  it('shows the one remaining title on page 2', async () => {
    const page = await newPage();
    await page.goto(world.base + '/p/2');
    await page.locator('.video-card').first().waitFor();
    assert.deepEqual(await cardTitles(page), [FILLERS[0]]);
    await page.close();
  });

  it('searches by words and refuses an over-long text without a request', async () => {
    const page = await newPage();
    let searches = 0;
    page.on('request', (r) => { if (r.url().endsWith('/api/v1/video/search')) searches += 1; });
    await page.goto(world.base + '/');
    const box = page.locator('header input[placeholder="搜索"]');
    await box.fill('Film 2');
    await box.press('Enter');
    assert.equal(await alertText(page), '检索到 1 条视频');
    assert.deepEqual(await cardTitles(page), ['My Film 2025']);
    assert.equal(searches, 1);

    await page.locator('.v-snackbar button', { hasText: '关闭' }).click();
    await box.fill('x'.repeat(101));
    await box.press('Enter');
    assert.equal(await alertText(page), '搜索词过长');
    assert.equal(searches, 1);
    await page.close();
  });

  it('makes a share link in the share dialog', async () => {
    const page = await newPage();
    await page.goto(world.base + '/');
    const card = page.locator('.video-card').filter({ hasText: "It's Here" });
    await card.getByRole('button', { name: '分享' }).click();
    const dialog = page.locator('.v-dialog .v-card');
    await dialog.getByText("分享 - It's Here").waitFor();
    await dialog.getByRole('button', { name: '获取分享链接' }).click();
    const link = dialog.locator('input[readonly]').last();
    await dialog.getByRole('button', { name: '点击复制分享链接' }).waitFor();
    assert.match(await link.inputValue(), SHARE_LINK);
    await page.close();
  });

  it('plays a plain title with its subtitles and an encrypted one', async () => {
    const page = await newPage();
    // The page's head fetches the first segment ahead and the player is handed that answer:
    // the segment crosses the network once.
    let firstSegment = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/vidorra_000.ts')) firstSegment.push(r.resourceType());
    });
    await page.goto(world.base + world.titleUrl(SUBS));
    await playPast(page, 3);
    assert.deepEqual(firstSegment, ['other'], 'the preloaded first segment');
    const cue = page.locator('.vjs-text-track-display', { hasText: SUBTITLE_TEXT });
    await cue.waitFor({ state: 'visible' });
    assert.equal(await page.locator('.vjs-subs-caps-button').count(), 0);
    assert.equal(await page.locator('h1').innerText(), SUBS);
    await page.screenshot({ path: join(artifacts, 'player.png') });
    // The drawer's suggestions come once the video has started.
    await page.locator('header .v-app-bar-nav-icon').click();
    await page.locator('.v-navigation-drawer .v-card .v-card-title').first().waitFor();
    await page.waitForFunction(() => document.querySelector('.v-navigation-drawer').getBoundingClientRect().left >= 0);
    await page.screenshot({ path: join(artifacts, 'player-drawer.png') });

    firstSegment = [];
    await page.goto(world.base + world.titleUrl(SECRET));
    await playPast(page, 3);
    assert.deepEqual(firstSegment, ['other'], 'the preloaded first segment, encrypted');
    await page.screenshot({ path: join(artifacts, 'player-encrypted.png') });
    await page.close();
  });

  it('starts the player before the rest of the page, which then works around it unmoved', async () => {
    const page = await newPage();
    // The first presented frame's time, and where the player stood then: the callback is
    // asked for as the video element starts loading.
    await page.addInitScript(() => {
      window.pauses = 0;
      document.addEventListener('pause', () => { window.pauses += 1; }, true);
      window.firstFrame = new Promise((resolve) => {
        document.addEventListener('loadstart', (event) => {
          event.target.requestVideoFrameCallback((now, frame) => {
            const { x, y, width, height } = document.querySelector('#rvk').getBoundingClientRect();
            resolve({ at: frame.presentationTime, box: { x, y, width, height } });
          });
        }, { capture: true, once: true });
      });
    });
    await page.goto(world.base + world.titleUrl(SUBS));
    const first = await page.evaluate(() => Promise.race([window.firstFrame,
      new Promise((resolve, reject) => setTimeout(() => reject(new Error('no first frame')), 30000))]));
    // Before the page around it: the heading, but no app bar yet.
    assert.equal(await page.locator('h1').innerText(), SUBS);
    await page.locator('header .v-app-bar-nav-icon').waitFor();
    const timing = await page.evaluate(() => {
      const at = (pattern) => performance.getEntriesByType('resource')
        .filter((r) => pattern.test(r.name)).map((r) => r.startTime);
      return { chrome: at(/\/z\/js\/vidorra-chrome\.js$/), playlist: at(/\/vidorra\.m3u8$/) };
    });
    assert.equal(timing.chrome.length, 1, 'the rest of the page is one chunk, loaded once');
    assert.ok(timing.chrome[0] >= first.at, `chunk at ${timing.chrome[0]} ms, first frame at ${first.at} ms`);
    assert.ok(timing.playlist[0] < first.at);
    // The application took over the frame: one heading, the player in its card, in place.
    assert.equal(await page.locator('h1').count(), 1);
    assert.equal(await page.locator('.v-main .v-card #rvk video').count(), 1);
    const box = await page.locator('#rvk').evaluate((el) => {
      const { x, y, width, height } = el.getBoundingClientRect();
      return { x, y, width, height };
    });
    for (const side of ['x', 'y', 'width', 'height']) {
      assert.ok(Math.abs(box[side] - first.box[side]) <= 1, `${side}: ${JSON.stringify([first.box, box])}`);
    }
    // Moved while playing, it went on playing: nothing paused it.
    await playPast(page, 3);
    assert.equal(await page.evaluate(() => window.pauses), 0);

    // The drawer: its suggestions, and its button asking for new ones.
    await page.locator('header .v-app-bar-nav-icon').click();
    const drawer = page.locator('.v-navigation-drawer');
    await drawer.locator('.v-card .v-card-title').first().waitFor();
    const asked = page.waitForResponse((r) => r.url().endsWith('/api/v1/video/random'));
    await drawer.getByRole('button', { name: '随机推荐' }).click();
    assert.equal((await asked).status(), 200);
    const cards = await drawer.locator('.v-card .v-card-title').allInnerTexts();
    assert.ok(cards.length > 0 && cards.every((t) => LIBRARY.includes(t)), JSON.stringify(cards));
    await page.locator('.v-navigation-drawer__scrim').click();
    await page.waitForFunction(() => document.querySelector('.v-navigation-drawer').getBoundingClientRect().right <= 0);

    // The app bar's home link and theme button, and the player's own playback-rate menu.
    assert.equal(await page.locator('header a', { hasText: '首页' }).first().getAttribute('href'), '/');
    const app = page.locator('.v-application');
    const light = (await app.getAttribute('class')).includes('v-theme--light');
    await page.locator('header button:has(.mdi-theme-light-dark)').click();
    await page.waitForFunction((l) => document.querySelector('.v-application').classList
      .contains(l ? 'v-theme--dark' : 'v-theme--light'), light);
    await page.locator('header button:has(.mdi-theme-light-dark)').click();
    // The skip buttons, right after the play button, move playback by 10 s.
    const controls = await page.locator('.vjs-control-bar > *').evaluateAll((els) =>
      els.filter((el) => getComputedStyle(el).display !== 'none').slice(0, 3).map((el) => el.classList[0]));
    assert.deepEqual(controls, ['vjs-play-control', 'vjs-skip-backward-10', 'vjs-skip-forward-10']);
    const video = page.locator('#rvk video');
    await video.evaluate((v) => { v.pause(); v.currentTime = 2; });
    await page.waitForFunction(() => document.querySelector('#rvk video').currentTime < 3);
    await page.locator('.vjs-control-bar .vjs-skip-forward-10').click();
    await page.waitForFunction(() => document.querySelector('#rvk video').currentTime >= 11.5);
    const rates = page.locator('.vjs-control-bar div.vjs-playback-rate');
    await rates.hover();
    await rates.locator('.vjs-menu-item', { hasText: '1.5x' }).click();
    assert.equal(await page.locator('#rvk video').evaluate((v) => v.playbackRate), 1.5);

    // The history names this title first, as the library pages' drawer shows it.
    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('history')));
    assert.equal(history[0].title, SUBS);
    await page.goto(world.base + '/');
    await page.locator('header .v-app-bar-nav-icon').click();
    await page.locator('.v-navigation-drawer .v-card .v-card-title', { hasText: SUBS }).first().waitFor();
    await page.close();
  });

  it('loads the rest of the player page at the first use when the first frame is slow', async () => {
    const page = await newPage();
    // The segments are held back until the page around the player has come.
    const held = [];
    await page.route(/\/vidorra_\d+\.ts$/, (route) => { held.push(route); });
    await page.goto(world.base + world.titleUrl(SUBS));
    await page.locator('#rvk video').waitFor({ state: 'attached' });
    assert.equal(await page.locator('header').count(), 0);
    await page.mouse.click(5, 5);
    await page.locator('header .v-app-bar-nav-icon').waitFor();
    const frames = await page.evaluate(() => document.querySelector('#rvk video').readyState);
    assert.ok(frames < 2, `the video had its first frame already (readyState ${frames})`);
    await page.unroute(/\/vidorra_\d+\.ts$/);
    // Held requests that the unrouting has not already let go.
    for (const route of held) await route.continue().catch(() => {});
    await playPast(page, 1);
    await page.close();
  });

  it('sends the player module compressed and on a reload asks only whether it changed', async () => {
    const fresh = await browser.newContext();
    await fresh.request.post(world.base + '/api/v1/user/login', { data: { password: PASSWORD } });
    const page = await newPage(fresh);
    const isModule = (r) => new URL(r.url()).pathname === '/z/js/vidorra.js';
    const first = page.waitForResponse(isModule);
    await page.goto(world.base + world.titleUrl(SUBS));
    const module = await first;
    assert.equal(module.headers()['content-encoding'], 'br');
    assert.equal(module.headers()['vary'], 'Accept-Encoding');
    const etag = module.headers()['etag'];
    assert.match(etag, /^"[0-9a-f]{32}"$/);

    const again = page.waitForResponse(isModule);
    await page.reload();
    const revalidated = await again;
    assert.equal((await revalidated.request().allHeaders())['if-none-match'], etag);
    assert.equal(revalidated.status(), 304);
    await playPast(page, 1);
    await fresh.close();
  });

  it('resumes at the stored position and skips 10 s with the arrow key', async () => {
    const page = await newPage();
    await page.goto(world.base + '/');
    await page.evaluate((title) => localStorage.setItem(title, '12'), NAMED[1]);
    await page.goto(world.base + world.titleUrl(NAMED[1]));
    await playPast(page, 0);
    // Playback starts at the stored second, not at the beginning.
    const video = page.locator('#rvk video');
    assert.ok((await video.evaluate((v) => v.currentTime)) >= 11.9);
    await video.evaluate((v) => { v.pause(); v.currentTime = 2; });
    await page.waitForFunction(() => document.querySelector('#rvk video').currentTime < 3);
    await page.locator('#rvk').focus();
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('#rvk video').currentTime >= 11.5);
    await page.close();
  });

  it('admits a share link five times; the sixth page load gets no playlist', async () => {
    const cookie = await apiLogin(world.base);
    const res = await fetch(world.base + '/api/v1/video/share', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Cookie: cookie },
      // The path as the pages send it: the title's url, percent-encoded.
      body: JSON.stringify({ path: world.titleUrl(NAMED[3]), expires: 2 }),
    });
    const body = await res.json();
    assert.equal(body.code, 0, JSON.stringify(body));
    const link = world.base + body.data.link;

    // Each opening comes from a fresh browser, so no cached playlist can stand in for the
    // server's answer.
    for (let visit = 1; visit <= 6; visit += 1) {
      const stranger = await browser.newContext();
      const page = await newPage(stranger);
      const playlist = page.waitForResponse((r) => r.url().endsWith('/vidorra.m3u8'));
      playlist.catch(() => {});  // awaited below; a failed step must not leave it unhandled
      const doc = await page.goto(link);
      assert.equal(doc.status(), 200, `visit ${visit}: page`);
      assert.equal((await playlist).status(), visit <= 5 ? 200 : 404, `visit ${visit}: playlist`);
      if (visit === 1) await playPast(page, 1);
      await stranger.close();
    }
    const stranger = await browser.newContext();
    const page = await newPage(stranger);
    const gone = await page.goto(link);
    assert.equal(gone.status(), 404);
    await page.getByText('404 Not Found').waitFor();
    await stranger.close();
  });

  it('keeps the five most recent titles in the history, newest first', async () => {
    const page = await newPage();
    const opened = [...NAMED, SECRET, SUBS];  // six titles
    for (const name of opened) {
      await page.goto(world.base + world.titleUrl(name));
      await page.locator('h1', { hasText: name }).waitFor();
    }
    // Reopening a title already in the list moves it to the front.
    await page.goto(world.base + world.titleUrl(NAMED[2]));
    await page.locator('h1', { hasText: NAMED[2] }).waitFor();
    const expected = [NAMED[2], SUBS, SECRET, NAMED[3], NAMED[1]];

    await page.goto(world.base + '/');
    await page.locator('header .v-app-bar-nav-icon').click();
    const drawerCards = page.locator('.v-navigation-drawer .v-card .v-card-title');
    await drawerCards.first().waitFor();
    assert.deepEqual(await drawerCards.allInnerTexts(), expected);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('history')));
    assert.deepEqual(stored.map((h) => h.title), expected);
    assert.equal(stored[0].url, world.titleUrl(NAMED[2]));
    assert.equal(stored[0].poster, world.titleUrl(NAMED[2]) + 'vidorra.webp');
    await page.close();
  });

  it('keeps the chosen theme across a reload', async () => {
    const page = await newPage();
    await page.goto(world.base + '/');
    const app = page.locator('.v-application');
    await app.waitFor();
    const before = (await app.getAttribute('class')).includes('v-theme--light');
    await page.locator('header button:has(.mdi-theme-light-dark)').click();
    const flipped = before ? 'v-theme--dark' : 'v-theme--light';
    await page.waitForFunction((c) => document.querySelector('.v-application').classList.contains(c), flipped);
    await page.reload();
    await page.waitForFunction((c) => document.querySelector('.v-application').classList.contains(c), flipped);
    await page.close();
  });

  it('opens titles whose names mean something in a URL, from the home page and from search', async () => {
    const page = await newPage();
    for (const name of ODD_NAMES) {
      for (const from of ['home', 'search']) {
        await page.goto(world.base + '/');
        await page.locator('.video-card').first().waitFor();
        if (from === 'search') {
          const box = page.locator('header input[placeholder="搜索"]');
          await box.fill(name);
          await box.press('Enter');
          await page.waitForFunction(
            (n) => [...document.querySelectorAll('.video-card .v-card-title')].some((t) => t.innerText === n) &&
              document.querySelectorAll('.video-card').length < 12, name);
        }
        const card = page.locator('.video-card').filter({
          has: page.locator('.v-card-title').getByText(name, { exact: true }),
        });
        const [answer] = await Promise.all([
          page.waitForNavigation(),
          card.getByRole('link', { name: '播放' }).click(),
        ]);
        assert.equal(answer.status(), 200, `${name} from ${from}: ${page.url()}`);
        assert.equal(await page.locator('h1').innerText(), name, `${name} from ${from}`);
        // The poster of the card loads too.
        const poster = await fetch(new URL('vidorra.webp', page.url()), {
          headers: { Cookie: (await context.cookies()).map((c) => `${c.name}=${c.value}`).join('; ') },
        });
        assert.equal(poster.status, 200, `${name} poster`);
      }
    }
    await page.close();
  });

  it('lets no page of another origin read a key or make a share link', async () => {
    // A second local origin: another port of the same host, whose pages the browser sends the
    // visitor's cookie along with (same site), as an attacker's page on that host would be.
    const target = world.base;
    const keyUrl = target + world.titleUrl(SECRET) + 'vidorra.key';
    const attacker = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>elsewhere</title>');
    });
    await new Promise((r) => attacker.listen(0, '127.0.0.1', r));
    const origin = `http://127.0.0.1:${attacker.address().port}`;
    try {
      const page = await newPage();  // the logged-in visitor
      // The own pages carry the browser protections.
      const home = await page.goto(target + '/');
      assert.equal(home.headers()['x-content-type-options'], 'nosniff');
      assert.equal(home.headers()['content-security-policy'], "frame-ancestors 'self'");
      assert.equal(home.headers()['referrer-policy'], 'same-origin');

      await page.goto(origin + '/');
      const outcome = await page.evaluate(async ({ keyUrl, shareUrl, path }) => {
        const attempt = async (f) => {
          try {
            const res = await f();
            return `read ${res.status}: ${await res.text()}`;
          } catch (err) {
            return 'refused';
          }
        };
        return {
          key: await attempt(() => fetch(keyUrl, { credentials: 'include' })),
          // A form-like body needs no preflight: the server must refuse it itself.
          plain: await attempt(() => fetch(shareUrl, {
            method: 'POST', credentials: 'include', headers: { 'Content-Type': 'text/plain' },
            body: JSON.stringify({ path, expires: 24 }),
          })),
          json: await attempt(() => fetch(shareUrl, {
            method: 'POST', credentials: 'include', headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ path, expires: 24 }),
          })),
        };
      }, { keyUrl, shareUrl: target + '/api/v1/video/share', path: world.titleUrl(SECRET) });
      assert.deepEqual(outcome, { key: 'refused', plain: 'refused', json: 'refused' });

      // What reached the service, seen through requests whose answers the page may not read
      // (no-cors): the key is answered without a cross-origin grant, and the form-like share
      // request is refused by the service itself.
      const key = page.waitForResponse((r) => r.url() === keyUrl);
      const share = page.waitForResponse(
        (r) => r.url().endsWith('/api/v1/video/share') && r.request().method() === 'POST');
      await page.evaluate(async ({ keyUrl, shareUrl, path }) => {
        await fetch(keyUrl, { mode: 'no-cors', credentials: 'include', cache: 'no-store' });
        await fetch(shareUrl, {
          method: 'POST', mode: 'no-cors', credentials: 'include',
          headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify({ path, expires: 24 }),
        });
      }, { keyUrl, shareUrl: target + '/api/v1/video/share', path: world.titleUrl(SECRET) });
      // Answered: the browser sent the visitor's cookie along, only the missing grant protects.
      assert.equal((await key).status(), 200);
      // The headers as they came over the network (the page itself sees none of them).
      const keyHeaders = await (await key).allHeaders();
      assert.equal(keyHeaders['x-content-type-options'], 'nosniff');
      assert.equal(keyHeaders['access-control-allow-origin'], undefined);
      assert.equal((await share).status(), 403);
      await page.close();
    } finally {
      attacker.close();
    }
  });
});
