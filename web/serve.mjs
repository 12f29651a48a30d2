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
};

// The folder's plain files whose kind the page uses, read once at start.
function siteFiles(folder) {
  const files = new Map();
  for (const name of readdirSync(folder)) {
    const type = TYPES[name.slice(name.lastIndexOf('.'))];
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

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [folder, port] = process.argv.slice(2);
  if (!folder) {
    console.error('usage: node serve.mjs SITE_FOLDER [PORT]');
    process.exit(2);
  }
  const { address } = await serveSite(folder, Number(port || 0));
  console.log(`The page: ${address}  (Ctrl-C ends the server)`);
}
