// A node behind the relay that is not a Reelwick: it enrols with its own ID and token the way
// a Reelwick does (a WebSocket control connection over TLS, the ID announced, tunnels that
// open with the tunnel secret) and serves whatever its handler answers. The cross-node tests
// use it as the page of another node's owner; it notes every request that reaches it.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect as connectTcp } from 'node:net';
import { connect as connectTls } from 'node:tls';

const IDLE_TUNNELS = 3;

// A masked client frame (RFC 6455) of the opcode with a short payload.
function frame(opcode, payload) {
  const mask = randomBytes(4);
  const data = Buffer.from(payload);
  if (data.length > 125) throw new Error('control payload too long');
  const masked = Buffer.alloc(data.length);
  for (let i = 0; i < data.length; ++i) masked[i] = data[i] ^ mask[i % 4];
  return Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | data.length]), mask, masked]);
}

// Takes the complete server frames off the front of buffer: [{ opcode, payload }], rest.
function takeFrames(buffer) {
  const frames = [];
  for (;;) {
    if (buffer.length < 2) break;
    let length = buffer[1] & 0x7f;
    let offset = 2;
    if (length === 126) {
      if (buffer.length < 4) break;
      length = buffer.readUInt16BE(2);
      offset = 4;
    } else if (length === 127) {
      throw new Error('the relay sent a huge control frame');
    }
    if (buffer.length < offset + length) break;
    frames.push({ opcode: buffer[0] & 0x0f, payload: buffer.subarray(offset, offset + length) });
    buffer = buffer.subarray(offset + length);
  }
  return { frames, rest: buffer };
}

// Connects to the relay at 127.0.0.1:relayPort (trusting the CA file) as node id with the
// token, and serves each request with handler(req, res). Returns { requests, stop() }: the
// requests as { method, url, headers } in order of arrival.
export async function startFixtureNode({ relayPort, ca, id, token, handler }) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: { ...req.headers } });
    handler(req, res);
  });
  let stopped = false;
  const tunnels = new Map();  // socket -> replace(), for the tunnels of this node
  // A request has arrived on a tunnel: it is taken, and a fresh one takes its place.
  server.on('request', (req) => tunnels.get(req.socket)?.());

  const control = connectTls({ host: '127.0.0.1', port: relayPort, ca: readFileSync(ca) });
  const upgrade = await new Promise((resolve, reject) => {
    let head = Buffer.alloc(0);
    control.once('error', reject);
    control.on('secureConnect', () => {
      control.write(`GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${relayPort}\r\n` +
        'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n' +
        `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\n` +
        `Authorization: Bearer ${token}\r\n\r\n`);
    });
    const onData = (data) => {
      head = Buffer.concat([head, data]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      control.off('data', onData);
      const text = head.subarray(0, end).toString('latin1');
      if (!text.startsWith('HTTP/1.1 101')) {
        reject(new Error('the relay refused the fixture node: ' + text.split('\r\n')[0]));
        return;
      }
      const secret = /^x-reelwick-tunnel-secret: *(.+)$/im.exec(text);
      resolve({ secret: secret && secret[1].trim(), rest: head.subarray(end + 4) });
    };
    control.on('data', onData);
  });
  if (!upgrade.secret) throw new Error('the relay handed out no tunnel secret');

  // Announces the ID and learns the port; pongs keep the relay from taking the node for dead.
  const port = await new Promise((resolve, reject) => {
    let pending = upgrade.rest;
    const onFrames = (data) => {
      const { frames, rest } = takeFrames(Buffer.concat([pending, data]));
      pending = rest;
      for (const f of frames) {
        if (f.opcode === 0x9) control.write(frame(0xa, f.payload));
        if (f.opcode === 0x1) {
          const number = Number(f.payload.toString());
          if (number > 0) resolve(number);
          else reject(new Error('the relay gave the fixture node no port'));
        }
      }
    };
    control.on('data', onFrames);
    control.write(frame(0x1, JSON.stringify({ HashID: id })));
    onFrames(Buffer.alloc(0));
  });

  // Keeps IDLE_TUNNELS tunnels open: each carries one request, then a new one replaces it.
  const openTunnel = () => {
    if (stopped) return;
    const socket = connectTcp({ host: '127.0.0.1', port });
    const replace = () => {
      if (!tunnels.delete(socket)) return;
      setTimeout(openTunnel, 50);
    };
    tunnels.set(socket, replace);
    socket.once('connect', () => {
      socket.write(upgrade.secret);
      server.emit('connection', socket);
    });
    socket.once('close', replace);
    socket.on('error', () => {});
  };
  for (let i = 0; i < IDLE_TUNNELS; ++i) openTunnel();

  return {
    requests,
    stop: () => {
      stopped = true;
      control.destroy();
      for (const socket of tunnels.keys()) socket.destroy();
      server.close();
    },
  };
}
