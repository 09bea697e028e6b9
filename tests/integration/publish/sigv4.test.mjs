// The signature checks of the publishing tests' S3 gate, against the signing examples that
// AWS publishes for S3 (the example key pair, bucket "examplebucket", 24 May 2013), and
// against requests spoiled one part at a time.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';

import { verify } from './sigv4.mjs';

const keys = { id: 'AKIAIOSFODNN7EXAMPLE', secret: 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY' };
const signedAt = Date.UTC(2013, 4, 24);
const EMPTY = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855';
const host = 'examplebucket.s3.amazonaws.com';
const scope = 'AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request';
const authorization = (signed, signature) =>
  `AWS4-HMAC-SHA256 Credential=${scope},SignedHeaders=${signed},Signature=${signature}`;

// AWS's examples, as requests the gate receives.
const examples = {
  'GET Object': {
    method: 'GET', path: '/test.txt', query: '', body: Buffer.alloc(0),
    headers: {
      host, range: 'bytes=0-9', 'x-amz-content-sha256': EMPTY, 'x-amz-date': '20130524T000000Z',
      authorization: authorization('host;range;x-amz-content-sha256;x-amz-date',
        'f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41'),
    },
  },
  'PUT Object': {
    method: 'PUT', path: '/test%24file.text', query: '', body: Buffer.from('Welcome to Amazon S3.'),
    headers: {
      host, date: 'Fri, 24 May 2013 00:00:00 GMT', 'x-amz-date': '20130524T000000Z',
      'x-amz-storage-class': 'REDUCED_REDUNDANCY',
      'x-amz-content-sha256': '44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072',
      authorization: authorization('date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class',
        '98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd'),
    },
  },
  'GET Bucket Lifecycle': {
    method: 'GET', path: '/', query: 'lifecycle', body: Buffer.alloc(0),
    headers: {
      host, 'x-amz-content-sha256': EMPTY, 'x-amz-date': '20130524T000000Z',
      authorization: authorization('host;x-amz-content-sha256;x-amz-date',
        'fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543'),
    },
  },
  'GET Bucket (list objects)': {
    method: 'GET', path: '/', query: 'max-keys=2&prefix=J', body: Buffer.alloc(0),
    headers: {
      host, 'x-amz-content-sha256': EMPTY, 'x-amz-date': '20130524T000000Z',
      authorization: authorization('host;x-amz-content-sha256;x-amz-date',
        '34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7'),
    },
  },
  'presigned GET Object': {
    method: 'GET', path: '/test.txt', body: Buffer.alloc(0), headers: { host },
    query: 'X-Amz-Algorithm=AWS4-HMAC-SHA256' +
      '&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request' +
      '&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host' +
      '&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404',
  },
};

const copy = (r) => ({ ...r, headers: { ...r.headers } });

describe('S3 signature gate', () => {
  it('accepts each of AWS\'s signing examples', () => {
    for (const [name, request] of Object.entries(examples)) {
      assert.deepEqual(verify(request, keys, signedAt + 60000), { ok: true }, name);
    }
  });

  it('refuses a request spoiled in any one part', () => {
    const get = examples['GET Object'];
    const put = examples['PUT Object'];
    const presigned = examples['presigned GET Object'];
    const cases = [
      ['wrong secret', get, (r) => r, 'SignatureDoesNotMatch', { secret: 'x' }],
      ['unknown key id', get, (r) => r, 'InvalidAccessKeyId', { id: 'AKIDOTHER' }],
      ['changed path', get, (r) => ({ ...r, path: '/test2.txt' }), 'SignatureDoesNotMatch'],
      ['changed signed header', get, (r) => { r.headers.range = 'bytes=0-99'; return r; }, 'SignatureDoesNotMatch'],
      ['unsigned x-amz header', get, (r) => { r.headers['x-amz-meta-a'] = '1'; return r; }, 'AccessDenied'],
      ['no signature at all', get, (r) => { delete r.headers.authorization; return r; }, 'AccessDenied'],
      ['body not matching its hash', put, (r) => ({ ...r, body: Buffer.from('Welcome to Amazon S4.') }),
        'XAmzContentSHA256Mismatch'],
      ['too old a request', get, (r) => r, 'RequestTimeTooSkewed', {}, signedAt + 3600000],
      ['token demanded, none sent', get, (r) => r, 'InvalidToken', { token: 'T' }],
      ['chunked upload', put, (r) => {
        r.headers['x-amz-content-sha256'] = 'STREAMING-AWS4-HMAC-SHA256-PAYLOAD'; return r;
      }, 'NotImplemented'],
      ['presigned, changed query', presigned, (r) => ({ ...r, query: r.query.replace('86400', '86401') }),
        'SignatureDoesNotMatch'],
      ['presigned, wrong secret', presigned, (r) => r, 'SignatureDoesNotMatch', { secret: 'x' }],
      ['presigned, expired', presigned, (r) => r, 'AccessDenied', {}, signedAt + 86401000],
      ['presigned, other object', presigned, (r) => ({ ...r, path: '/other.txt' }), 'SignatureDoesNotMatch'],
      ['presigned, token demanded', presigned, (r) => r, 'InvalidToken', { token: 'T' }],
    ];
    for (const [name, base, spoil, code, keyChange = {}, now = signedAt + 60000] of cases) {
      const outcome = verify(spoil(copy(base)), { ...keys, ...keyChange }, now);
      assert.equal(outcome.ok, false, name);
      assert.equal(outcome.code, code, `${name}: ${outcome.message}`);
    }
  });
});
