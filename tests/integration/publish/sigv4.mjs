// Checking of AWS Signature Version 4 on S3 requests, as S3 itself checks them: signatures in
// the Authorization header and in the query string (presigned URLs), the payload hash, the
// session token and the Content-MD5 that a batch delete must carry. Used by the gate that the
// publishing tests put in front of s3rver, which checks no signature at all.
import { createHash, createHmac, timingSafeEqual } from 'node:crypto';

const ALGORITHM = 'AWS4-HMAC-SHA256';
const MAX_SKEW_MS = 15 * 60 * 1000;
const MAX_PRESIGNED_SECONDS = 7 * 24 * 3600;

// S3's encoding of a URI component: unreserved characters stay, every other byte is %XX.
export function awsEncode(text, keepSlash = false) {
  let out = '';
  for (const byte of Buffer.from(text, 'utf8')) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9\-_.~]/.test(c) || (keepSlash && c === '/')) {
      out += c;
    } else {
      out += '%' + byte.toString(16).toUpperCase().padStart(2, '0');
    }
  }
  return out;
}

// Decodes %XX escapes; none (null) when an escape is malformed.
function percentDecode(text) {
  try {
    return decodeURIComponent(text.replace(/\+/g, '%2B'));
  } catch {
    return null;
  }
}

// [name, value] pairs of a raw query string, decoded; null when an escape is malformed.
export function parseQuery(raw) {
  if (!raw) return [];
  const pairs = [];
  for (const part of raw.split('&')) {
    if (part === '') continue;
    const at = part.indexOf('=');
    const name = percentDecode(at < 0 ? part : part.slice(0, at));
    const value = percentDecode(at < 0 ? '' : part.slice(at + 1));
    if (name === null || value === null) return null;
    pairs.push([name, value]);
  }
  return pairs;
}

function canonicalQuery(pairs) {
  return pairs
    .map(([n, v]) => [awsEncode(n), awsEncode(v)])
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([n, v]) => `${n}=${v}`)
    .join('&');
}

function canonicalPath(rawPath) {
  const decoded = percentDecode(rawPath);
  return decoded === null ? null : awsEncode(decoded, true);
}

// headers: object of lower-case name -> value or array of values (as node gives them).
function canonicalHeaders(headers, signed) {
  let out = '';
  for (const name of signed) {
    const value = headers[name];
    if (value === undefined) return null;
    const values = Array.isArray(value) ? value : [value];
    out += `${name}:${values.map((v) => String(v).trim().replace(/\s+/g, ' ')).join(',')}\n`;
  }
  return out;
}

const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const hmac = (key, data) => createHmac('sha256', key).update(data).digest();

export function signingKey(secret, date, region, service) {
  return hmac(hmac(hmac(hmac('AWS4' + secret, date), region), service), 'aws4_request');
}

// Parses "20130524T000000Z"; null when it is not one.
function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  if (!m) return null;
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
}

const refuse = (status, code, message) => ({ ok: false, status, code, message });

function sameSignature(expected, given) {
  const a = Buffer.from(expected, 'utf8');
  const b = Buffer.from(given || '', 'utf8');
  return a.length === b.length && timingSafeEqual(a, b);
}

// Checks one request. request: { method, path (raw, before "?"), query (raw, after "?"),
// headers (lower-case names), body (Buffer) }; keys: { id, secret, token (optional) };
// now: milliseconds since the epoch. Returns { ok: true } or { ok: false, status, code,
// message } with S3's error code.
export function verify(request, keys, now = Date.now()) {
  const query = parseQuery(request.query);
  if (query === null) return refuse(400, 'InvalidArgument', 'malformed query string');
  const fromQuery = query.some(([n]) => n === 'X-Amz-Signature');
  const auth = request.headers.authorization;
  if (fromQuery && auth) return refuse(400, 'InvalidArgument', 'two kinds of authentication');
  if (!fromQuery && !auth) return refuse(403, 'AccessDenied', 'the request is not signed');

  let credential, signedList, signature, amzDate, payloadHash, token;
  let signedQuery = query;
  if (fromQuery) {
    const get = (name) => query.find(([n]) => n === name)?.[1];
    if (get('X-Amz-Algorithm') !== ALGORITHM) {
      return refuse(400, 'AuthorizationQueryParametersError', 'X-Amz-Algorithm must be ' + ALGORITHM);
    }
    credential = get('X-Amz-Credential');
    signedList = get('X-Amz-SignedHeaders');
    signature = get('X-Amz-Signature');
    amzDate = get('X-Amz-Date');
    token = get('X-Amz-Security-Token');
    payloadHash = get('X-Amz-Content-Sha256') || request.headers['x-amz-content-sha256'] ||
      'UNSIGNED-PAYLOAD';
    const expires = Number(get('X-Amz-Expires'));
    if (!Number.isInteger(expires) || expires < 1 || expires > MAX_PRESIGNED_SECONDS) {
      return refuse(400, 'AuthorizationQueryParametersError', 'X-Amz-Expires is out of range');
    }
    const signedAt = parseAmzDate(amzDate);
    if (signedAt === null) return refuse(400, 'AuthorizationQueryParametersError', 'bad X-Amz-Date');
    if (now > signedAt + expires * 1000) return refuse(403, 'AccessDenied', 'Request has expired');
    if (now < signedAt - MAX_SKEW_MS) return refuse(403, 'RequestTimeTooSkewed', 'signed in the future');
    signedQuery = query.filter(([n]) => n !== 'X-Amz-Signature');
  } else {
    const m = /^AWS4-HMAC-SHA256 (.*)$/.exec(auth);
    if (!m) return refuse(400, 'InvalidArgument', 'unsupported authorization type');
    const fields = Object.fromEntries(
      m[1].split(',').map((f) => f.trim().split('=')).map(([k, ...v]) => [k, v.join('=')]));
    credential = fields.Credential;
    signedList = fields.SignedHeaders;
    signature = fields.Signature;
    amzDate = request.headers['x-amz-date'];
    token = request.headers['x-amz-security-token'];
    payloadHash = request.headers['x-amz-content-sha256'];
    const signedAt = parseAmzDate(amzDate);
    if (signedAt === null) return refuse(403, 'AccessDenied', 'x-amz-date is missing or malformed');
    if (Math.abs(now - signedAt) > MAX_SKEW_MS) {
      return refuse(403, 'RequestTimeTooSkewed', 'the request time is too far from the server time');
    }
    if (!payloadHash) return refuse(400, 'InvalidRequest', 'x-amz-content-sha256 is missing');
  }

  const scope = (credential || '').split('/');
  if (scope.length !== 5 || scope[3] !== 's3' || scope[4] !== 'aws4_request') {
    return refuse(400, 'AuthorizationHeaderMalformed', 'malformed credential scope');
  }
  const [id, date, region] = scope;
  if (id !== keys.id) return refuse(403, 'InvalidAccessKeyId', 'unknown access key id');
  if (!amzDate.startsWith(date)) {
    return refuse(400, 'AuthorizationHeaderMalformed', 'credential date differs from the request date');
  }
  const signed = (signedList || '').split(';');
  if (!signed.includes('host') || signed.some((h) => h !== h.toLowerCase()) ||
      [...signed].sort().join(';') !== signed.join(';')) {
    return refuse(400, 'AuthorizationHeaderMalformed', 'signed headers must be sorted and include host');
  }
  for (const name of Object.keys(request.headers)) {
    if (name.startsWith('x-amz-') && !signed.includes(name)) {
      return refuse(403, 'AccessDenied', `header ${name} is not signed`);
    }
  }
  if (keys.token && token !== keys.token) {
    return refuse(403, 'InvalidToken', 'the provided session token is missing or invalid');
  }
  if (!keys.token && token !== undefined) {
    return refuse(403, 'InvalidToken', 'a session token was given where none is valid');
  }
  if (/^STREAMING-/.test(payloadHash)) {
    return refuse(501, 'NotImplemented', 'aws-chunked bodies are not accepted here');
  }
  if (payloadHash !== 'UNSIGNED-PAYLOAD' && payloadHash !== sha256(request.body)) {
    return refuse(400, 'XAmzContentSHA256Mismatch', 'the body does not match x-amz-content-sha256');
  }

  const path = canonicalPath(request.path);
  const headerText = canonicalHeaders(request.headers, signed);
  if (path === null || headerText === null) {
    return refuse(400, 'InvalidRequest', 'a signed header is missing or the path is malformed');
  }
  const canonical = [request.method, path, canonicalQuery(signedQuery), headerText, signed.join(';'),
    payloadHash].join('\n');
  const stringToSign = [ALGORITHM, amzDate, `${date}/${region}/s3/aws4_request`, sha256(canonical)]
    .join('\n');
  const expected = hmac(signingKey(keys.secret, date, region, 's3'), stringToSign).toString('hex');
  if (!sameSignature(expected, signature)) {
    return refuse(403, 'SignatureDoesNotMatch',
      'signature mismatch: the request signature we calculated does not match the signature you provided');
  }

  // S3 demands an integrity check on a batch delete.
  if (request.method === 'POST' && query.some(([n]) => n === 'delete')) {
    const md5 = request.headers['content-md5'];
    const sha = request.headers['x-amz-checksum-sha256'];
    const bodyMd5 = createHash('md5').update(request.body).digest('base64');
    const bodySha = createHash('sha256').update(request.body).digest('base64');
    if (!md5 && !sha) {
      return refuse(400, 'InvalidRequest', 'Missing required header for this request: Content-MD5');
    }
    if ((md5 && md5 !== bodyMd5) || (sha && sha !== bodySha)) {
      return refuse(400, 'BadDigest', 'the Content-MD5 or checksum you specified did not match the body');
    }
  }
  return { ok: true };
}

// S3's XML error document.
export function errorXml(code, message) {
  const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code>` +
    `<Message>${escape(message)}</Message></Error>`;
}
