// The web library through the real relay in Chromium: the relay and reelwick on loopback,
// the control connection over TLS with a test CA handed over through SSL_CERT_FILE and the
// node enrolled with its token, and the visitor at the node's own origin
// https://<id>.nodes.localhost:<port>/ (a wildcard certificate made at test time, pinned in
// Chromium by its key). A second node behind the same relay, a fixture that serves a page of
// its owner's making, tries to reach the visitor's library on the first.
// Usage: node run.mjs REELWICK_BINARY RELAY_BINARY ARTIFACTS_DIR
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { request } from 'node:http';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

import { LIBRARY, PASSWORD, SECRET, SUBS, freePort, playPast, startWorld, waitFor } from '../fixture.mjs';
import { startFixtureNode } from './fixture_node.mjs';
import { makePki, publicId, spkiHash, startRelay } from './relay_world.mjs';

const binary = resolve(process.argv[2] || '');
const relayBinary = resolve(process.argv[3] || '');
const artifacts = resolve(process.argv[4] || 'e2e-relay-artifacts');
const NEWEST_FIRST = [...LIBRARY].reverse();
const STEP_MS = 30000;
const DOMAIN = 'nodes.localhost';

let pki;
let relay;
let world;
let browser;
let context;
let id;
let relayPort;
let node;  // https://<id>.nodes.localhost:<relay>
let other;  // the fixture node B
let otherNode;  // https://<B's id>.nodes.localhost:<relay>

// What a page of another node tries against node a (its origin) while the visitor is logged
// in there: read an API answer and a key file, and create a share link. Each attempt says
// "read <status>: <answer>" or "blocked" (the browser would not let the page see it).
async function attack({ a, key, title }) {
  const out = {};
  const tryRead = async (name, url, init = {}) => {
    try {
      const res = await fetch(url, { credentials: 'include', ...init });
      out[name] = `read ${res.status}: ${(await res.text()).slice(0, 200)}`;
    } catch {
      out[name] = 'blocked';
    }
  };
  const json = { 'Content-Type': 'application/json' };
  await tryRead('random', a + '/api/v1/video/random', { method: 'POST', headers: json, body: '{}' });
  await tryRead('key', a + key);
  const share = JSON.stringify({ path: title, expires: 2 });
  await tryRead('share', a + '/api/v1/video/share', { method: 'POST', headers: json, body: share });
  // Without CORS the answer is opaque, but the request itself goes out with the cookie.
  try {
    await fetch(a + '/api/v1/video/share', { method: 'POST', mode: 'no-cors', credentials: 'include',
      headers: { 'Content-Type': 'text/plain' }, body: share });
    out.blindShare = 'sent';
  } catch {
    out.blindShare = 'blocked';
  }
  return out;
}

// Node B's pages: /attack runs attack() with the parameters of its query.
function otherNodePages(req, res) {
  if (!req.url.startsWith('/attack')) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not here');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(`<!DOCTYPE html><title>node B</title><script>${attack.toString()}
window.attack = attack(Object.fromEntries(new URLSearchParams(location.search)));</script>`);
}

async function newPage() {
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  return page;
}

// The status of a plain GET through the relay at 127.0.0.1 with the given Host header.
function statusVia(host, path) {
  return new Promise((resolveStatus) => {
    const req = request({ host: '127.0.0.1', port: relayPort, path, headers: { Host: host } },
      (res) => { res.resume(); resolveStatus(res.statusCode); });
    req.on('error', () => resolveStatus(0));
    req.end();
  });
}

before(async () => {
  await mkdir(artifacts, { recursive: true });
  pki = await makePki(DOMAIN);
  relayPort = await freePort();
  // The node's owner puts the token into GatewayToken; the relay's admin enrols the node's
  // ID with it once the node has told its ID.
  const token = randomBytes(16).toString('hex');
  const otherId = randomBytes(16).toString('hex');
  const otherToken = randomBytes(16).toString('hex');
  world = await startWorld(binary, artifacts, {
    gateway: `127.0.0.1:${relayPort}`,
    gatewayToken: token,
    env: { SSL_CERT_FILE: pki.ca },
  });
  id = await publicId(join(artifacts, 'reelwick.log'));
  const nodes = join(pki.dir, 'nodes');
  await writeFile(nodes, `${id} ${token}\n${otherId} ${otherToken}\n`, { mode: 0o600 });
  relay = await startRelay(relayBinary, pki, join(artifacts, 'relay.log'), '32000-32999',
    { port: relayPort, nodes, nodeDomain: DOMAIN });
  node = `https://${id}.${DOMAIN}:${relayPort}`;
  // The node is up once the relay answers its login page through a tunnel.
  await waitFor('the node behind the relay',
    async () => (await statusVia(`${id}.${DOMAIN}:${relayPort}`, '/login')) === 200, 60000);
  other = await startFixtureNode({ relayPort, ca: pki.ca, id: otherId, token: otherToken,
    handler: otherNodePages });
  otherNode = `https://${otherId}.${DOMAIN}:${relayPort}`;
  await waitFor('node B behind the relay',
    async () => (await statusVia(`${otherId}.${DOMAIN}:${relayPort}`, '/attack')) === 200, 30000);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--host-resolver-rules=MAP *.${DOMAIN} 127.0.0.1`,
      `--ignore-certificate-errors-spki-list=${await spkiHash(pki.cert)}`],
  });
  context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
});

after(async () => {
  if (browser) await browser.close();
  if (other) other.stop();
  if (world) await world.stop();
  if (relay) await relay.stop();
  if (pki) await pki.remove();
});

describe('web library through the relay', () => {
  it('logs the address under the relay and the relay logs the enrolled client', async () => {
    const log = await readFile(join(artifacts, 'reelwick.log'), 'utf8');
    assert.match(log, new RegExp(`\\[http://127\\.0\\.0\\.1:${relayPort}/node/${id}/\\]`));
    assert.doesNotMatch(log, /refused this node/);
    assert.match(relay.log(), new RegExp(`client ${id} connected from 127\\.0\\.0\\.1, tunnel port \\d+`));
  });

  it('sends the logged address on to the node\'s own origin', async () => {
    const page = await newPage();
    await page.goto(`http://127.0.0.1:${relayPort}/node/${id}/`);
    assert.equal(page.url(), `http://${id}.${DOMAIN}:${relayPort}/login`);
    await page.close();
  });

  it('logs in at the root of the node\'s origin with a cookie for HTTPS only', async () => {
    const page = await newPage();
    await page.goto(node + '/');
    assert.equal(page.url(), node + '/login');
    await page.locator('input[type="password"]').fill(PASSWORD);
    await page.getByRole('button', { name: '身份验证' }).click();
    await page.waitForURL(node + '/');
    await page.locator('.video-card').first().waitFor();
    assert.deepEqual(await page.locator('.video-card .v-card-title').allInnerTexts(),
      NEWEST_FIRST.slice(0, 12));
    await page.waitForFunction(() => {
      const posters = [...document.querySelectorAll('.video-card img')];
      return posters.length >= 4 && posters.every((img) => img.complete && img.naturalWidth > 0);
    });
    const cookies = await context.cookies(node);
    const auth = cookies.find((c) => c.name === 'auth_rvk');
    assert.ok(auth, JSON.stringify(cookies));
    assert.equal(auth.secure, true);
    assert.equal(auth.domain, `${id}.${DOMAIN}`);
    await page.screenshot({ path: join(artifacts, 'relay-home.png') });
    await page.close();
  });

  it('plays a plain title at the node\'s origin with its links and suggestions there', async () => {
    const page = await newPage();
    const suggestions = page.waitForRequest((r) => r.url().endsWith('/api/v1/video/random'));
    await page.goto(`${node}/hls/${world.month}/${encodeURIComponent(SUBS)}/`);
    assert.equal((await suggestions).url(), `${node}/api/v1/video/random`);
    await playPast(page, 3);
    const home = page.locator('header a', { hasText: '首页' }).first();
    assert.equal(await home.evaluate((a) => a.href), `${node}/`);
    const links = page.locator('a[href^="/hls/"]');
    await links.first().waitFor({ state: 'attached' });
    await page.screenshot({ path: join(artifacts, 'relay-player.png') });
    await page.close();
  });

  it('plays an encrypted title through the relay', async () => {
    const page = await newPage();
    const key = page.waitForResponse((r) => r.url().endsWith('/vidorra.key'));
    await page.goto(`${node}/hls/${world.month}/${encodeURIComponent(SECRET)}/`);
    assert.equal((await key).status(), 200);
    await playPast(page, 3);
    await page.screenshot({ path: join(artifacts, 'relay-player-encrypted.png') });
    await page.close();
  });

  it('keeps the visitor\'s library on node A out of reach of node B\'s pages', async () => {
    const auth = (await context.cookies(node)).find((c) => c.name === 'auth_rvk');
    assert.ok(auth, 'the visitor is logged in at node A');
    const params = {
      a: node,
      key: `/hls/${world.month}/${encodeURIComponent(SECRET)}/vidorra.key`,
      title: `/hls/${world.month}/${encodeURIComponent(SUBS)}/`,
    };
    // The same attempts from node A's own page succeed: the page of B fails for its origin.
    const own = await newPage();
    await own.goto(node + '/');
    const fromA = await own.evaluate(attack, params);
    assert.match(fromA.random, /^read 200: /);
    assert.match(fromA.key, /^read 200: /);
    assert.match(fromA.share, /^read 200: .*\/share\//);
    await own.close();

    const page = await newPage();
    const answersOfA = [];
    page.on('response', (r) => {
      if (r.url().startsWith(node)) answersOfA.push(`${r.request().method()} ${r.url()} ${r.status()}`);
    });
    const query = new URLSearchParams(params).toString();
    await page.goto(`${otherNode}/attack?${query}`);
    const fromB = await page.evaluate(() => window.attack);
    assert.deepEqual(fromB, { random: 'blocked', key: 'blocked', share: 'blocked', blindShare: 'sent' },
      JSON.stringify(fromB));
    // The blind attempt reached node A, and was refused there.
    const shares = answersOfA.filter((line) => line.startsWith('POST ') && line.includes('/video/share'));
    assert.ok(shares.length > 0, answersOfA.join('\n'));
    for (const line of shares) assert.match(line, / 403$/, answersOfA.join('\n'));
    await page.screenshot({ path: join(artifacts, 'relay-other-node.png') });
    await page.close();

    // Node B's service saw the visitor's requests, and never node A's cookie.
    assert.ok(other.requests.some((r) => r.url.startsWith('/attack')));
    for (const r of other.requests) {
      assert.doesNotMatch(r.headers.cookie || '', /auth_rvk/, JSON.stringify(r));
    }
  });
});
