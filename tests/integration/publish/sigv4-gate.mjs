// The S3 peer's front door in the publishing tests: checks every request's SigV4 signature
// (header or presigned query), payload hash, session token and batch-delete checksum the way
// S3 does (see sigv4.mjs), answers a failing one with S3's XML error, and forwards the rest
// unchanged to s3rver, which checks none of these.
//
//   node sigv4-gate.mjs LISTEN_PORT S3RVER_PORT     environment: KEY, SECRET, TOKEN (optional)
import { request as forward, createServer } from 'node:http';

import { errorXml, verify } from './sigv4.mjs';

const [listenPort, s3rverPort] = process.argv.slice(2).map(Number);
if (!listenPort || !s3rverPort || !process.env.KEY || !process.env.SECRET) {
  console.error('usage: KEY=… SECRET=… [TOKEN=…] node sigv4-gate.mjs LISTEN_PORT S3RVER_PORT');
  process.exit(2);
}
const keys = { id: process.env.KEY, secret: process.env.SECRET, token: process.env.TOKEN || '' };

const server = createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const at = req.url.indexOf('?');
    const checked = verify({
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
