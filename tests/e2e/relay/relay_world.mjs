// A test CA and server certificate made by openssl, and the real reelwick-relay serving on a
// free loopback port with them. Shared by the browser test and the relay benchmark.
import { execFile, spawn } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { createWriteStream } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { freePort, waitFor } from '../fixture.mjs';

const run = promisify(execFile);

// Makes ca.pem and server.pem/server.key in a fresh folder: for IP 127.0.0.1 (the relay's
// main host) and, given a node domain, for every host under it (*.DOMAIN).
export async function makePki(nodeDomain = '') {
  const dir = await mkdtemp(join(tmpdir(), 'reelwick-relay-pki-'));
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  await run('openssl', ['req', '-x509', ...ec, '-days', '2', '-subj', '/CN=Reelwick-Test-CA',
    '-keyout', join(dir, 'ca.key'), '-out', join(dir, 'ca.pem')]);
  await run('openssl', ['req', ...ec, '-subj', '/CN=127.0.0.1',
    '-keyout', join(dir, 'server.key'), '-out', join(dir, 'server.csr')]);
  const names = nodeDomain ? `,DNS:${nodeDomain},DNS:*.${nodeDomain}` : '';
  await writeFile(join(dir, 'server.ext'), `subjectAltName=IP:127.0.0.1${names}\n`);
  await run('openssl', ['x509', '-req', '-days', '2', '-in', join(dir, 'server.csr'),
    '-CA', join(dir, 'ca.pem'), '-CAkey', join(dir, 'ca.key'), '-CAcreateserial',
    '-out', join(dir, 'server.pem'), '-extfile', join(dir, 'server.ext')]);
  return {
    dir, ca: join(dir, 'ca.pem'), cert: join(dir, 'server.pem'), key: join(dir, 'server.key'),
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}

// The base64 SHA-256 of the certificate's public key, as Chromium pins keys.
export async function spkiHash(certFile) {
  const cert = new X509Certificate(await readFile(certFile));
  const der = cert.publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(der).digest('base64');
}

// Starts reelwick-relay; returns { port, base, log(), stop() }. options: port (default a free
// one), nodes (the enrolled-nodes file; without it the relay is --open), nodeDomain.
export async function startRelay(relayBinary, pki, logFile, tunnelPorts = '32000-32999',
  options = {}) {
  const port = options.port || await freePort();
  const args = ['--listen', `127.0.0.1:${port}`, '--cert', pki.cert, '--key', pki.key,
    '--tunnel-ports', tunnelPorts];
  args.push(...(options.nodes ? ['--nodes', options.nodes] : ['--open']));
  if (options.nodeDomain) args.push('--node-domain', options.nodeDomain);
  const child = spawn(relayBinary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let text = '';
  const out = createWriteStream(logFile);
  for (const stream of [child.stdout, child.stderr]) {
    stream.on('data', (d) => { text += d; out.write(d); });
  }
  let exited = null;
  child.on('exit', (code, signal) => (exited = { code, signal }));
  await waitFor('the relay to listen', () => {
    if (exited) throw new Error('reelwick-relay exited: ' + JSON.stringify(exited) + '\n' + text);
    return text.includes('relay listening on');
  }, 10000);
  return {
    port,
    base: `http://127.0.0.1:${port}`,
    log: () => text,
    exited: () => exited,
    stop: async () => {
      if (!exited) {
        child.kill('SIGTERM');
        await waitFor('the relay to stop', () => exited !== null, 10000);
      }
      out.end();
      return exited;
    },
  };
}

// The public ID that reelwick wrote to its log in the folder.
export async function publicId(logFile) {
  return waitFor('the public ID in the log', async () => {
    const text = await readFile(logFile, 'utf8').catch(() => '');
    const match = /your permanent ID is: \[([0-9a-f]{32})\]/.exec(text);
    return match && match[1];
  }, 30000);
}
