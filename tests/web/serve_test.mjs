// The page's server as scripts/serve-web.sh starts it (node web/serve.mjs
// SITE PORT), in its own process.
//   busy:     on a port that another program holds it says so in words,
//             with how to choose another, and ends with status 1, no stack
//             trace; on a free port it serves the site.
//   requests: malformed request targets get 400 and the server goes on;
//             a symbolic link that leads out of the folder is not served,
//             one to a file of the folder is; every answer says nosniff and
//             the page's Content-Security-Policy; a file comes with its
//             ETag and Last-Modified, and a browser's copy that is still
//             the file gets 304 without the body.
// Usage: node serve_test.mjs CASE   Settings: SITE (a folder to serve, busy).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, symlinkSync, writeFileSync, mkdirSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SERVER = fileURLToPath(new URL('../../web/serve.mjs', import.meta.url));
const failures = [];
function check(condition, message) {
  if (!condition) failures.push(message);
  return condition;
}

// The server's run until it ends, or until its first line of output when
// `untilListening`: its status, its standard output and error. `started`,
// if given, is called with the child and its address once it listens.
function runServer(site, port, { untilListening = false, started = null } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [SERVER, site, String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (!out.includes('\n')) return;
      if (untilListening) child.kill();
      const address = /The page: http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (started && address) {
        const call = started;
        started = null;
        call(child, Number(address[1]));
      }
    });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('exit', (status, signal) => resolve({ status, signal, out, err }));
  });
}

// One request written as the bytes given, and the answer as read back: its
// status, headers (lower-case names) and body.
function rawRequest(port, text) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1', () => socket.end(text));
    let got = Buffer.alloc(0);
    socket.on('data', (chunk) => { got = Buffer.concat([got, chunk]); });
    // No answer at all (the server gone) is an answer of its own.
    socket.on('error', (error) => resolve({ status: `no answer (${error.code})`, headers: {}, body: '' }));
    socket.on('close', () => {
      const split = got.indexOf('\r\n\r\n');
      const head = got.subarray(0, split < 0 ? got.length : split).toString('latin1').split('\r\n');
      const status = Number(/^HTTP\/1\.1 (\d+)/.exec(head[0])?.[1]);
      const headers = {};
      for (const line of head.slice(1)) {
        const colon = line.indexOf(':');
        headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
      }
      resolve({ status, headers, body: split < 0 ? '' : got.subarray(split + 4).toString('latin1') });
    });
  });
}

function get(port, target, headers = {}) {
  const lines = Object.entries(headers).map(([name, value]) => `${name}: ${value}\r\n`).join('');
  return rawRequest(port, `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n${lines}\r\n`);
}

async function busy() {
  const holder = createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  const { port } = holder.address();
  const ran = await runServer(process.env.SITE, port);
  holder.close();
  check(ran.status === 1, `on a busy port: status ${ran.status}`);
  check(ran.err.includes(`port ${port} on 127.0.0.1 is in use`) && ran.err.includes('scripts/serve-web.sh PORT'),
    `on a busy port it says ${JSON.stringify(ran.err)}`);
  check(!/^\s+at /m.test(ran.err) && ran.err.trim().split('\n').length === 1, `on a busy port, more than its one line: ${JSON.stringify(ran.err)}`);

  const free = await runServer(process.env.SITE, 0, { untilListening: true });
  check(/The page: http:\/\/127\.0\.0\.1:\d+\//.test(free.out), `on a free port it says ${JSON.stringify(free.out)} ${JSON.stringify(free.err)}`);
}

// Targets that name no path of this server, as a page in the browser (or
// curl) can send them.
const MALFORMED = ['//', '//index.html', '//evil.example/x', '/%', '/%zz', '/index%00.html', 'index.html', '*',
  'http://[::1/', 'ftp://127.0.0.1/index.html'];

async function requests() {
  const folder = mkdtempSync(join(tmpdir(), 'serve-test-'));
  const site = join(folder, 'site');
  mkdirSync(site);
  writeFileSync(join(site, 'index.html'), '<!DOCTYPE html><title>t</title>');
  writeFileSync(join(site, 'page.js'), 'export {};\n');
  writeFileSync(join(folder, 'secret.js'), 'the secret\n');
  symlinkSync(join(folder, 'secret.js'), join(site, 'outside.js'));
  symlinkSync('../secret.js', join(site, 'relative.js'));
  symlinkSync(join(site, 'page.js'), join(site, 'inside.js'));
  try {
    let server = null;
    const ended = runServer(site, 0, {
      started: async (child, port) => {
        server = { child, port };
      },
    });
    for (let tries = 0; !server && tries < 200; ++tries) await new Promise((resolve) => setTimeout(resolve, 25));
    if (!check(server !== null, 'the server did not start')) return;
    const { child, port } = server;
    for (const target of MALFORMED) {
      const answer = await get(port, target);
      check(answer.status === 400, `${target}: ${answer.status}, not 400`);
      const after = await get(port, '/');
      check(after.status === 200, `after ${target} the page's address answers ${after.status}`);
    }
    // A well-formed target in absolute form, and one with a query.
    for (const target of [`http://127.0.0.1:${port}/page.js`, '/page.js?attempt=1', '/pa%67e.js'])
      check((await get(port, target)).body === 'export {};\n', `${target} is not page.js`);

    for (const [target, wanted] of [['/outside.js', 404], ['/relative.js', 404], ['/inside.js', 200], ['/secret.js', 404], ['/../secret.js', 404]]) {
      const answer = await get(port, target);
      check(answer.status === wanted && !answer.body.includes('the secret'), `${target}: ${answer.status}, wanted ${wanted}`);
    }

    const first = await get(port, '/index.html');
    const { etag, 'last-modified': modified } = first.headers;
    for (const [target, answer] of [['/index.html', first], ['/nothing.js', await get(port, '/nothing.js')], ['//', await get(port, '//')]]) {
      check(answer.headers['x-content-type-options'] === 'nosniff', `${target}: X-Content-Type-Options ${answer.headers['x-content-type-options']}`);
      const policy = answer.headers['content-security-policy'] ?? '';
      check(/(^|; )default-src 'self'/.test(policy) && /script-src 'self' 'wasm-unsafe-eval'/.test(policy) && policy.includes("object-src 'none'"),
        `${target}: Content-Security-Policy ${JSON.stringify(policy)}`);
    }
    check(first.headers['cache-control'] === 'no-cache' && /^"[^"]+"$/.test(etag ?? '') && !Number.isNaN(Date.parse(modified ?? '')),
      `index.html: Cache-Control ${first.headers['cache-control']}, ETag ${etag}, Last-Modified ${modified}`);
    const other = await get(port, '/page.js');
    check(other.headers.etag !== etag, 'page.js and index.html have the same ETag');
    const revalidations = [
      ['its ETag', { 'If-None-Match': etag }, 304],
      ['its ETag among others', { 'If-None-Match': `"other", ${etag}` }, 304],
      ['another ETag', { 'If-None-Match': '"other"' }, 200],
      ['its Last-Modified', { 'If-Modified-Since': modified }, 304],
      ['a time before it', { 'If-Modified-Since': new Date(Date.parse(modified) - 1000).toUTCString() }, 200],
      ['another ETag and its Last-Modified', { 'If-None-Match': '"other"', 'If-Modified-Since': modified }, 200],
    ];
    for (const [what, headers, wanted] of revalidations) {
      const answer = await get(port, '/index.html', headers);
      check(answer.status === wanted, `index.html with ${what}: ${answer.status}, wanted ${wanted}`);
      if (wanted === 304) check(answer.body === '' && answer.headers.etag === etag, `index.html with ${what}: a body or no ETag`);
      else check(answer.body === first.body, `index.html with ${what}: not the file`);
    }
    child.kill();
    const end = await ended;
    check(end.signal === 'SIGTERM', `the server ended by itself: status ${end.status}, ${end.err}`);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const CASES = { busy, requests };
const name = process.argv[2];
if (!CASES[name]) {
  console.error(`usage: node serve_test.mjs ${Object.keys(CASES).join('|')}`);
  process.exit(2);
}
await CASES[name]();
for (const failure of failures) console.log(`FAILED: ${failure}`);
if (failures.length) process.exit(1);
console.log(`${name}: the server answers as it should`);
