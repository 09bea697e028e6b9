// Browser test of playing from the bucket: the real reelwick program converts and publishes an
// encrypted title to s3rver behind the signature gate (a private bucket with a CORS rule for
// the library's origin and the relay's node origins), and Debian's Chromium plays it with
// presigned segment addresses, at home and through the real relay at the node's own origin.
// Usage: node storage.mjs REELWICK_BINARY ARTIFACTS_DIR S3RVER_JS GATE_MJS RELAY_BINARY
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createWriteStream } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

import { PASSWORD, freePort, playPast, waitFor } from './fixture.mjs';
import { makePki, publicId, spkiHash, startRelay } from './relay/relay_world.mjs';

const [binary, artifacts, s3rverJs, gateJs, relayBinary] =
  process.argv.slice(2).map((p) => resolve(p || ''));
const NODE_DOMAIN = 'nodes.localhost';
const BUCKET = 'reelwick-titles';
const SECRET_TITLE = 'Bucket Film';
const HOME_TITLE = 'Home Film';
const PLAIN_TITLE = 'Plain Bucket Film';

let world;
let browser;

function start(command, args, env, logName) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = createWriteStream(join(artifacts, logName));
  child.stdout.pipe(log);
  child.stderr.pipe(log);
  return child;
}

async function run(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const code = await new Promise((r) => child.on('exit', r));
  if (code !== 0) throw new Error(`${command} ${args.join(' ')} failed (${code}):\n${output}`);
  return output;
}

// gateway: the relay's address and the node's token, for the bundle the service runs with.
async function writeBundle(dir, port, s3, encrypt = true, gateway = { address: '', token: '' }) {
  await mkdir(join(dir, 'Resources'), { recursive: true });
  await mkdir(join(dir, 'bin'), { recursive: true });
  await writeFile(join(dir, 'Resources', 'vidorra.toml'),
    `[install]\npassword = "${PASSWORD}"\nauthkey = "Hv8qLw2nTc6yRb4k"\n\n` +
    `[vidorra]\nserver = true\nport = ${port}\ngateway = "${gateway.address}"\n` +
    `gatewaytoken = "${gateway.token}"\n\n` +
    `[ffmpeg]\nh264 = "libx264"\ncopy = true\nencrypt = ${encrypt}\n\n${s3}`);
}

before(async () => {
  await mkdir(artifacts, { recursive: true });
  const root = await mkdtemp(join(tmpdir(), 'reelwick-e2e-storage-'));
  const home = join(root, 'home');
  await mkdir(join(home, 'Movies', 'Vidorra'), { recursive: true });
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;

  const s3rverPort = await freePort();
  const gatePort = await freePort();
  const relayPort = await freePort();
  const gateLog = join(root, 'gate.log');
  // The bucket's CORS rule names the library's origin and every node origin under the relay.
  await writeFile(join(root, 'cors.xml'),
    `<CORSConfiguration><CORSRule><AllowedOrigin>${base}</AllowedOrigin>` +
    `<AllowedOrigin>https://*.${NODE_DOMAIN}:${relayPort}</AllowedOrigin>` +
    '<AllowedMethod>GET</AllowedMethod><AllowedMethod>HEAD</AllowedMethod>' +
    '<AllowedHeader>*</AllowedHeader></CORSRule></CORSConfiguration>');
  await mkdir(join(root, 's3'), { recursive: true });
  const s3rver = start(process.execPath, [s3rverJs, '-d', join(root, 's3'), '-a', '127.0.0.1', '-p',
    String(s3rverPort), '--configure-bucket', BUCKET, join(root, 'cors.xml')],
  { NODE_OPTIONS: '--openssl-legacy-provider' }, 's3rver.log');
  await waitFor('s3rver', async () => (await fetch(`http://127.0.0.1:${s3rverPort}/`)).status > 0, 30000);
  const startGate = () => start(process.execPath, [gateJs, String(gatePort), String(s3rverPort)],
    { KEY: 'S3RVER', SECRET: 'S3RVER', LOG: gateLog }, 'gate.log.txt');
  let gate = startGate();
  await waitFor('the gate', async () => (await fetch(`http://127.0.0.1:${gatePort}/`)).status > 0, 30000);

  const s3 = `[s3]\nendpoint = "127.0.0.1:${gatePort}"\nid = "S3RVER"\nsecret = "S3RVER"\n` +
    `region = "us-east-1"\nbucket = "${BUCKET}"\ndeliver = "storage"\npresign = 600\n`;
  const bundle = join(root, 'bundle');
  const bundleHome = join(root, 'bundle-home');
  const token = randomBytes(16).toString('hex');
  await writeBundle(bundle, port, s3 + 'publish = true\n', true,
    { address: `127.0.0.1:${relayPort}`, token });
  await writeBundle(bundleHome, port, s3 + 'publish = false\n');
  const bundlePlain = join(root, 'bundle-plain');
  await writeBundle(bundlePlain, port, s3 + 'publish = true\n', false);

  const source = join(root, 'clip.mp4');
  await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=size=320x180:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100',
    '-t', '12', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25',
    '-c:a', 'aac', '-b:a', '64k', source]);
  const env = { REELWICK_HOME: home, XDG_CONFIG_HOME: join(home, '.config'), QT_QPA_PLATFORM: 'offscreen' };
  for (const [title, from] of [[SECRET_TITLE, bundle], [HOME_TITLE, bundleHome], [PLAIN_TITLE, bundlePlain]]) {
    const file = join(root, title + '.mp4');
    await writeFile(file, await readFile(source));
    await run(binary, ['convert', file], { ...env, REELWICK_BUNDLE: from });
  }
  const pki = await makePki(NODE_DOMAIN);
  const server = start(binary, [], { ...env, REELWICK_BUNDLE: bundle, SSL_CERT_FILE: pki.ca },
    'reelwick-storage.log');
  await waitFor('the web service', async () => (await fetch(base + '/login')).status === 200, 60000);
  const month = (await run('ls', [join(home, 'Movies', 'Vidorra')])).trim().split('\n')[0];
  // The node enrolled at the relay with its token, as the relay's admin would.
  const id = await publicId(join(artifacts, 'reelwick-storage.log'));
  await writeFile(join(pki.dir, 'nodes'), `${id} ${token}\n`, { mode: 0o600 });
  const relay = await startRelay(relayBinary, pki, join(artifacts, 'relay-storage.log'),
    '33000-33999', { port: relayPort, nodes: join(pki.dir, 'nodes'), nodeDomain: NODE_DOMAIN });

  world = {
    base, month, gateLog, s3rverPort,
    node: `https://${id}.${NODE_DOMAIN}:${relayPort}`,
    storageOrigin: `http://127.0.0.1:${gatePort}`,
    titleUrl: (name) => `/hls/${month}/${encodeURIComponent(name)}/`,
    stopGate: () => gate.kill('SIGKILL'),
    restartGate: async () => {
      gate = startGate();
      await waitFor('the gate', async () => (await fetch(`http://127.0.0.1:${gatePort}/`)).status > 0, 30000);
    },
    stop: async () => {
      for (const child of [server, gate, s3rver]) child.kill('SIGTERM');
      await relay.stop();
      await new Promise((r) => setTimeout(r, 500));
      await rm(root, { recursive: true, force: true });
      await pki.remove();
    },
  };
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--host-resolver-rules=MAP *.${NODE_DOMAIN} 127.0.0.1`,
      `--ignore-certificate-errors-spki-list=${await spkiHash(pki.cert)}`],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (world) await world.stop();
});

async function loggedInPage() {
  const context = await browser.newContext();
  const login = await context.request.post(world.base + '/api/v1/user/login', { data: { password: PASSWORD } });
  assert.equal((await login.json()).code, 0);
  const page = await context.newPage();
  page.setDefaultTimeout(30000);
  return { context, page };
}

describe('playing from the bucket', () => {
  it('plays an encrypted title with every segment from storage and the key from home', async () => {
    const { context, page } = await loggedInPage();
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(world.base + world.titleUrl(SECRET_TITLE));
    await playPast(page, 5);
    await page.screenshot({ path: join(artifacts, 'player-storage.png') });

    const segments = requests.filter((u) => new URL(u).pathname.endsWith('.ts'));
    assert.ok(segments.length >= 2, JSON.stringify(requests));
    for (const url of segments) {
      assert.equal(new URL(url).origin, world.storageOrigin, url);
      assert.match(url, /X-Amz-Signature=/);
    }
    const keys = requests.filter((u) => new URL(u).pathname.endsWith('/vidorra.key'));
    assert.ok(keys.length >= 1);
    for (const url of keys) assert.equal(new URL(url).origin, world.base, url);
    // The storage saw the segment requests, each from the library's page.
    const log = await readFile(world.gateLog, 'utf8');
    assert.match(log, new RegExp(`GET /${BUCKET}/${world.month}/Bucket%20Film/vidorra_000\\.ts 200 ${world.base}`));
    // The bucket holds no key.
    const stored = await fetch(`http://127.0.0.1:${world.s3rverPort}/${BUCKET}/${world.month}/Bucket%20Film/vidorra.key`);
    assert.equal(stored.status, 404);
    const playlist = await fetch(`http://127.0.0.1:${world.s3rverPort}/${BUCKET}/${world.month}/Bucket%20Film/vidorra.m3u8`);
    assert.equal(playlist.status, 200);
    await context.close();
  });

  it('plays a plain published title from storage', async () => {
    const { context, page } = await loggedInPage();
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(world.base + world.titleUrl(PLAIN_TITLE));
    await playPast(page, 3);
    const segments = requests.filter((u) => new URL(u).pathname.endsWith('.ts'));
    assert.ok(segments.length >= 1);
    for (const url of segments) assert.equal(new URL(url).origin, world.storageOrigin, url);
    await context.close();
  });

  it('plays the title from storage through a share link', async () => {
    const { context } = await loggedInPage();
    const made = await context.request.post(world.base + '/api/v1/video/share',
      { data: { path: world.titleUrl(SECRET_TITLE), expires: 2 } });
    const link = world.base + (await made.json()).data.link;
    await context.close();
    const stranger = await browser.newContext();
    const page = await stranger.newPage();
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(link);
    await playPast(page, 3);
    const segments = requests.filter((u) => new URL(u).pathname.endsWith('.ts'));
    assert.ok(segments.length >= 1);
    for (const url of segments) assert.equal(new URL(url).origin, world.storageOrigin, url);
    assert.ok(requests.some((u) => u.startsWith(link) && u.endsWith('/vidorra.key')));
    await stranger.close();
  });

  it('plays from storage at the node\'s origin through the relay, the key from the node', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    page.setDefaultTimeout(30000);
    await waitFor('the node behind the relay', async () => {
      const answer = await page.goto(world.node + '/login').catch(() => null);
      return answer && answer.status() === 200;
    }, 60000);
    await page.locator('input[type="password"]').fill(PASSWORD);
    await page.getByRole('button', { name: '身份验证' }).click();
    await page.waitForURL(world.node + '/');
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(world.node + world.titleUrl(SECRET_TITLE));
    await playPast(page, 3);
    const segments = requests.filter((u) => new URL(u).pathname.endsWith('.ts'));
    assert.ok(segments.length >= 1, JSON.stringify(requests));
    for (const url of segments) assert.equal(new URL(url).origin, world.storageOrigin, url);
    const keys = requests.filter((u) => new URL(u).pathname.endsWith('/vidorra.key'));
    assert.ok(keys.length >= 1);
    for (const url of keys) assert.equal(new URL(url).origin, world.node, url);
    // The bucket was asked from the node's page, whose origin its CORS rule allows.
    const log = await readFile(world.gateLog, 'utf8');
    assert.match(log, new RegExp(`GET /${BUCKET}/${world.month}/Bucket%20Film/vidorra_\\d+\\.ts 200 ${world.node}`));
    await page.screenshot({ path: join(artifacts, 'player-storage-relay.png') });
    await context.close();
  });

  it('hands a visitor without login no key', async () => {
    const key = await fetch(world.base + world.titleUrl(SECRET_TITLE) + 'vidorra.key', { redirect: 'manual' });
    assert.notEqual(key.status, 200);
    const list = await fetch(world.base + world.titleUrl(SECRET_TITLE) + 'vidorra.m3u8', { redirect: 'manual' });
    assert.notEqual(list.status, 200);
  });

  it('keeps the library answering when storage is unreachable, and a title from home plays', async () => {
    world.stopGate();
    const { context, page } = await loggedInPage();
    const failed = [];
    page.on('requestfailed', (r) => failed.push(r.url()));
    const list = page.waitForResponse((r) => r.url().endsWith('/vidorra.m3u8'));
    await page.goto(world.base + world.titleUrl(SECRET_TITLE));
    assert.equal((await list).status(), 200, 'the playlist is still answered at home');
    // The segment requests fail and the player makes no progress (it keeps retrying with its
    // loading spinner, or shows its error).
    await waitFor('a failed segment request',
      () => failed.some((u) => new URL(u).origin === world.storageOrigin), 30000);
    assert.ok(await page.evaluate(() => document.querySelector('#rvk video').currentTime < 0.5));
    await page.screenshot({ path: join(artifacts, 'player-storage-down.png') });
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(world.base + world.titleUrl(HOME_TITLE));
    await playPast(page, 3);
    const segments = requests.filter((u) => new URL(u).pathname.endsWith('.ts'));
    assert.ok(segments.length >= 1);
    for (const url of segments) assert.equal(new URL(url).origin, world.base, url);
    await context.close();
    await world.restartGate();
  });
});
