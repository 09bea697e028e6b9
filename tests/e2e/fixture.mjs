// The world the browser tests run in: a temporary home with a library made by the real
// conversion command, a temporary bundle with its configuration, and the real reelwick
// program serving it on a free loopback port.
import { spawn, execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createWriteStream } from 'node:fs';
import { copyFile, mkdir, mkdtemp, readdir, rm, utimes, writeFile } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const PASSWORD = 'e2e-' + randomBytes(6).toString('hex');

// The library, oldest first: seven fillers, then the titles the scenarios use. "Plain Subs"
// carries a Chinese subtitle stream; "Secret Film" is converted with encryption on. Six
// fillers are named with what a URL path gives a meaning of its own.
export const ODD_NAMES = ['a#b', 'c?d', 'e%20f', 'g%h', '[x]', '&amp;'];
export const FILLERS = ['Filler 01', ...ODD_NAMES];
export const NAMED = ['my film 2025', 'My Film 2025', "It's Here", 'Clip Six'];
export const SECRET = 'Secret Film';
export const SUBS = 'Plain Subs';
export const LIBRARY = [...FILLERS, ...NAMED, SECRET, SUBS];
export const SUBTITLE_TEXT = '第一句字幕';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// more: further lines of the [ffmpeg] table.
async function writeBundle(dir, port, encrypt, gateway = '', gatewayToken = '', more = '') {
  await mkdir(join(dir, 'Resources'), { recursive: true });
  await mkdir(join(dir, 'bin'), { recursive: true });
  const authkey = randomBytes(12).toString('base64').replace(/[^A-Za-z0-9]/g, 'x').slice(0, 16);
  await writeFile(
    join(dir, 'Resources', 'vidorra.toml'),
    `[install]\npassword = "${PASSWORD}"\nauthkey = "${authkey}"\n\n` +
      `[vidorra]\nserver = true\nport = ${port}\ngateway = "${gateway}"\n` +
      `gatewaytoken = "${gatewayToken}"\n\n` +
      `[ffmpeg]\nh264 = "libx264"\ncopy = true\nencrypt = ${encrypt}\n${more}`,
  );
}

async function ffmpeg(args) {
  await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

// Two sources: an H.264/AAC clip, and the same with a Chinese subtitle stream.
async function makeSources(dir) {
  const srt = join(dir, 'subs.srt');
  await writeFile(srt, `1\n00:00:00,000 --> 00:00:19,000\n${SUBTITLE_TEXT}\n`);
  const av = [
    '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100',
  ];
  // 20 s, so that the poster's random second (10 to 16) lies inside the clip.
  const enc = ['-t', '20', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-g', '25', '-c:a', 'aac', '-b:a', '64k'];
  const plain = join(dir, 'plain.mp4');
  await ffmpeg([...av, ...enc, '-map', '0:v', '-map', '1:a', plain]);
  const withSubs = join(dir, 'subs.mkv');
  await ffmpeg([...av, '-i', srt, ...enc, '-c:s', 'srt', '-map', '0:v', '-map', '1:a', '-map', '2:s',
    '-metadata:s:s:0', 'language=chi', withSubs]);
  return { plain, withSubs };
}

async function convert(binary, env, files) {
  const child = spawn(binary, ['convert', ...files], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const code = await new Promise((resolve) => child.on('exit', resolve));
  if (code !== 0) throw new Error(`reelwick convert failed (${code}):\n${output}`);
}

export async function waitFor(what, check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (err) {
      last = err;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
}

// Builds the library and starts the service. Returns { base, home, month, titleUrl(name),
// stop() }. options.gateway and options.gatewayToken set the program's gateway and its token;
// options.env adds to its environment.
export async function startWorld(binary, artifacts, options = {}) {
  const root = await mkdtemp(join(tmpdir(), 'reelwick-e2e-'));
  const home = join(root, 'home');
  const bundle = join(root, 'bundle');
  const bundleEncrypt = join(root, 'bundle-encrypt');
  const sources = join(root, 'sources');
  await mkdir(join(home, 'Movies', 'Vidorra'), { recursive: true });
  await mkdir(sources, { recursive: true });
  const port = await freePort();
  await writeBundle(bundle, port, false, options.gateway, options.gatewayToken);
  await writeBundle(bundleEncrypt, port, true);

  const { plain, withSubs } = await makeSources(sources);
  const named = async (name, from) => {
    const ext = from.endsWith('.mkv') ? '.mkv' : '.mp4';
    const file = join(sources, name + ext);
    await copyFile(from, file);
    return file;
  };
  const plainFiles = [];
  for (const name of [...FILLERS, ...NAMED]) plainFiles.push(await named(name, plain));
  plainFiles.push(await named(SUBS, withSubs));
  const baseEnv = {
    ...process.env,
    REELWICK_HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    QT_QPA_PLATFORM: 'offscreen',
  };
  await convert(binary, { ...baseEnv, REELWICK_BUNDLE: bundle }, plainFiles);
  await convert(binary, { ...baseEnv, REELWICK_BUNDLE: bundleEncrypt }, [await named(SECRET, plain)]);

  // The playlists' times decide the order of the library: LIBRARY is oldest first.
  const library = join(home, 'Movies', 'Vidorra');
  const months = (await readdir(library)).filter((m) => /^\d{4}-\d{2}$/.test(m));
  if (months.length !== 1) throw new Error('expected one month folder, found ' + months.join(','));
  const month = months[0];
  const start = Math.floor(Date.now() / 1000) - 3600;
  for (const [i, name] of LIBRARY.entries()) {
    const t = start + i * 60;
    await utimes(join(library, month, name, 'vidorra.m3u8'), t, t);
  }

  return serve(binary, artifacts, options, { root, home, month, bundle, port, baseEnv });
}

// Starts the program on the library of home and waits until it answers.
async function serve(binary, artifacts, options, { root, home, month, bundle, port, baseEnv }) {
  await mkdir(artifacts, { recursive: true });
  const log = createWriteStream(join(artifacts, 'reelwick.log'));
  const server = spawn(binary, [], {
    env: { ...baseEnv, ...options.env, REELWICK_BUNDLE: bundle },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  server.stdout.pipe(log);
  server.stderr.pipe(log);
  let exited = null;
  server.on('exit', (code, signal) => (exited = { code, signal }));

  const base = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (!exited) {
      server.kill('SIGTERM');
      await waitFor('reelwick to quit', () => exited !== null, 15000).catch(() => server.kill('SIGKILL'));
    }
    await rm(root, { recursive: true, force: true });
  };
  try {
    await waitFor('the web service to listen', async () => {
      if (exited) throw new Error(`reelwick exited early: ${JSON.stringify(exited)}`);
      const res = await fetch(base + '/login');
      return res.status === 200;
    }, 60000);
  } catch (err) {
    await stop();
    throw err;
  }
  const titleUrl = (name) => `/hls/${month}/${encodeURIComponent(name)}/`;
  return { base, home, month, titleUrl, stop };
}

// A title of several renditions, made from RICH_SOURCE's streams with every track kept, a
// ladder and seek previews: a 20 s 320x180 picture at a steady 2 Mbit/s (so that a slow link
// cannot carry it), a Chinese stereo and an English 5.1 track, a Chinese and an English
// subtitle stream.
export const RICH = 'Rich Tracks';
export const RICH_LINES = { chi: '中文第一句', eng: 'English first line' };

async function makeRichSource(dir) {
  const subtitle = async (name, text) => {
    const path = join(dir, name);
    await writeFile(path, `1\n00:00:00,000 --> 00:00:19,000\n${text}\n`);
    return path;
  };
  const chi = await subtitle('chi.srt', RICH_LINES.chi);
  const eng = await subtitle('eng.srt', RICH_LINES.eng);
  const file = join(dir, RICH + '.mkv');
  await ffmpeg([
    '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
    '-f', 'lavfi', '-i', 'sine=frequency=880:sample_rate=48000', '-i', chi, '-i', eng,
    '-map', '0:v', '-map', '1:a', '-map', '2:a', '-map', '3', '-map', '4', '-t', '20',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25',
    '-b:v', '2M', '-minrate', '2M', '-maxrate', '2M', '-bufsize', '1M', '-x264-params', 'nal-hrd=cbr',
    '-c:a', 'aac', '-ac:a:0', '2', '-ac:a:1', '6', '-c:s', 'srt',
    '-metadata:s:a:0', 'language=chi', '-metadata:s:a:1', 'language=eng',
    '-metadata:s:a:1', 'title=English', '-metadata:s:s:0', 'language=chi',
    '-metadata:s:s:1', 'language=eng', file]);
  return file;
}

// A library of the one rich title, served like startWorld's.
export async function startRichWorld(binary, artifacts) {
  const root = await mkdtemp(join(tmpdir(), 'reelwick-e2e-rich-'));
  const home = join(root, 'home');
  const bundle = join(root, 'bundle');
  const sources = join(root, 'sources');
  await mkdir(join(home, 'Movies', 'Vidorra'), { recursive: true });
  await mkdir(sources, { recursive: true });
  const port = await freePort();
  await writeBundle(bundle, port, false, '', '', 'tracks = "all"\nladder = [144]\npreviews = true\n');
  const baseEnv = {
    ...process.env,
    REELWICK_HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    QT_QPA_PLATFORM: 'offscreen',
  };
  await convert(binary, { ...baseEnv, REELWICK_BUNDLE: bundle }, [await makeRichSource(sources)]);
  const month = (await readdir(join(home, 'Movies', 'Vidorra')))[0];
  return serve(binary, artifacts, {}, { root, home, month, bundle, port, baseEnv });
}

// Logs in through the API and returns the cookie header value.
export async function apiLogin(base) {
  const res = await fetch(base + '/api/v1/user/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ password: PASSWORD }),
  });
  const body = await res.json();
  if (body.code !== 0) throw new Error('login failed: ' + JSON.stringify(body));
  const cookie = res.headers.get('set-cookie') || '';
  return cookie.split(';')[0];
}

// Waits until the title has played past `seconds`, pressing the big play button as a
// person would whenever the browser holds playback back (autoplay with sound is blocked).
export async function playPast(page, seconds) {
  const deadline = Date.now() + 60000;
  let state = null;
  while (Date.now() < deadline) {
    state = await page.evaluate(() => {
      const v = document.querySelector('#rvk video');
      return v ? { time: v.currentTime, paused: v.paused, error: v.error && v.error.message } : null;
    });
    if (state && state.time > seconds) return;
    if (state && state.paused) {
      const button = page.locator('.vjs-big-play-button');
      if (await button.isVisible()) await button.click({ timeout: 5000 }).catch(() => {});
    }
    await page.waitForTimeout(250);
  }
  throw new Error(`playback did not pass ${seconds} s: ${JSON.stringify(state)}`);
}
