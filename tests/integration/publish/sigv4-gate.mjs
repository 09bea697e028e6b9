// The S3 peer's front door in the publishing tests: checks every request's SigV4 signature
// (header or presigned query), payload hash, session token and batch-delete checksum the way
// S3 does (see sigv4.mjs), answers a failing one with S3's XML error, and forwards the rest
// unchanged to s3rver, which checks none of these.
//
//   node sigv4-gate.mjs LISTEN_PORT S3RVER_PORT     environment: KEY, SECRET, TOKEN (optional),
//                                                   PUBLIC_READ, LOG (optional)
//
// PUBLIC_READ=1 lets unsigned GET and HEAD requests through, as a bucket with a public-read
// policy does; CORS preflights (OPTIONS) always pass, as S3 answers them without signature.
// LOG names a file that gets one line per request: "METHOD PATH[?NAMES] STATUS ORIGIN", NAMES
// being the query's parameter names other than X-Amz-* (so "PUT /b/k?partNumber&uploadId").
import { appendFileSync } from 'node:fs';
import { request as forward, createServer } from 'node:http';

import { errorXml, verify } from './sigv4.mjs';

const [listenPort, s3rverPort] = process.argv.slice(2).map(Number);
if (!listenPort || !s3rverPort || !process.env.KEY || !process.env.SECRET) {
  console.error('usage: KEY=… SECRET=… [TOKEN=…] node sigv4-gate.mjs LISTEN_PORT S3RVER_PORT');
  process.exit(2);
}
const keys = { id: process.env.KEY, secret: process.env.SECRET, token: process.env.TOKEN || '' };
const publicRead = process.env.PUBLIC_READ === '1';
const logFile = process.env.LOG || '';

const server = createServer((req, res) => {
  const chunks = [];
  if (logFile) {
    const [path, query = ''] = req.url.split('?');
    const names = query.split('&').map((p) => p.split('=')[0]).filter((n) => n && !n.startsWith('X-Amz-'));
    const target = path + (names.length ? '?' + names.join('&') : '');
    res.on('finish', () => appendFileSync(logFile,
      `${req.method} ${target} ${res.statusCode} ${req.headers.origin || '-'}\n`));
  }
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const at = req.url.indexOf('?');
    const query = at < 0 ? '' : req.url.slice(at + 1);
    const unsigned = !req.headers.authorization && !/(^|&)X-Amz-Signature=/.test(query);
    const anonymous = req.method === 'OPTIONS' ||
      (publicRead && unsigned && (req.method === 'GET' || req.method === 'HEAD'));
    const checked = anonymous ? { ok: true } : verify({
      method: req.method,
      path: at < 0 ? req.url : req.url.slice(0, at),
      query: at < 0 ? '' : req.url.slice(at + 1),
      headers: req.headers,
      body,
    }, keys);
    if (!checked.ok) {
      const xml = errorXml(checked.code, checked.message);
      res.writeHead(checked.status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(xml) });
      res.end(req.method === 'HEAD' ? undefined : xml);
      return;
    }
    const headers = { ...req.headers, 'content-length': String(body.length) };
    delete headers['transfer-encoding'];
    const upstream = forward({ host: '127.0.0.1', port: s3rverPort, method: req.method, path: req.url, headers },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      });
    upstream.on('error', () => res.destroy());
    upstream.end(body);
  });
});
server.keepAliveTimeout = 5000;
server.listen(listenPort, '127.0.0.1');
