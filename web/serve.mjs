// Serves the page on 127.0.0.1: the files of one folder (the build's site/)
// by their names, nothing below or beside it.
// Usage: node web/serve.mjs SITE_FOLDER [PORT]   (PORT 0 or none: a free one)
import { createServer } from 'node:http';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.gif': 'image/gif',
};

// The folder's plain files whose kind the page uses, read once at start.
function siteFiles(folder) {
  const files = new Map();
  for (const name of readdirSync(folder)) {
    const type = TYPES[name.slice(name.lastIndexOf('.')).toLowerCase()];
    const path = join(folder, name);
    if (type && statSync(path).isFile()) files.set(`/${name}`, { type, body: readFileSync(path) });
  }
  return files;
}

// Resolves with the server and its address once it listens. An isolated
// page (the benchmark's) gets the browser's finer clock.
export function serveSite(folder, port = 0, { isolated = false } = {}) {
  const files = siteFiles(folder);
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    const file = files.get(path === '/' ? '/index.html' : path);
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405).end();
    } else if (!file) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
    } else {
      const headers = { 'Content-Type': file.type, 'Cache-Control': 'no-cache' };
      if (isolated) Object.assign(headers, { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' });
      response.writeHead(200, headers);
      response.end(request.method === 'HEAD' ? undefined : file.body);
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      resolve({ server, address: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

// Why the server cannot listen, in words, with what to do; null for a
// failure it has no words for.
function listenFailure(error, port) {
  const another = 'Give another port: scripts/serve-web.sh PORT (0 takes a free one).';
  if (error.code === 'EADDRINUSE') return `port ${port} on 127.0.0.1 is in use by another program. ${another}`;
  if (error.code === 'EACCES') return `this user may not listen on port ${port}. ${another}`;
  return null;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [folder, portText] = process.argv.slice(2);
  const port = Number(portText || 0);
  if (!folder || !Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('usage: node serve.mjs SITE_FOLDER [PORT]   (PORT from 0 to 65535; 0: a free one)');
    process.exit(2);
  }
  try {
    const { address } = await serveSite(folder, port);
    console.log(`The page: ${address}  (Ctrl-C ends the server)`);
  } catch (error) {
    const words = listenFailure(error, port);
    if (!words) throw error;
    console.error(`The page is not served: ${words}`);
    process.exit(1);
  }
}
