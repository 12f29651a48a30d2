// Serves the page on 127.0.0.1: the files of one folder (the build's site/)
// by their names, nothing below or beside it.
// Usage: node web/serve.mjs SITE_FOLDER [PORT]   (PORT 0 or none: a free one)
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readdirSync, readFileSync, realpathSync, statSync } from 'node:fs';
import { join, sep } from 'node:path';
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

// What the page may do: its own scripts, styles and files, WebAssembly
// compiled from them, and the blobs it makes of the files it offers;
// nothing from elsewhere, no plug-ins, not framed by another site.
const CONTENT_SECURITY_POLICY = [
  "default-src 'self'", "script-src 'self' 'wasm-unsafe-eval'", "worker-src 'self' blob:", "style-src 'self'",
  "img-src 'self' blob: data:", "connect-src 'self'", "object-src 'none'", "base-uri 'none'",
  "form-action 'none'", "frame-ancestors 'none'",
].join('; ');

// The folder's plain files whose kind the page uses, read once at start,
// each with its validators. A symbolic link is served only where it leads
// to a file of the folder itself: the folder is all that is served.
function siteFiles(folder) {
  const root = realpathSync(folder);
  const files = new Map();
  for (const name of readdirSync(root)) {
    const type = TYPES[name.slice(name.lastIndexOf('.')).toLowerCase()];
    if (!type) continue;
    let real;
    try {
      real = realpathSync(join(root, name));
    } catch {
      continue;  // a link that leads nowhere
    }
    if (!real.startsWith(root + sep) || real.slice(root.length + 1).includes(sep)) continue;
    const stat = statSync(real);
    if (!stat.isFile()) continue;
    const body = readFileSync(real);
    files.set(`/${name}`, {
      type, body,
      etag: `"${createHash('sha256').update(body).digest('base64url').slice(0, 27)}"`,
      modified: new Date(Math.floor(stat.mtimeMs / 1000) * 1000),
    });
  }
  return files;
}

// The path a request's target names, or null where the target is not one
// this server can take: origin-form ("/name?query") or absolute-form
// ("http://host/name"), percent-encoding decoded. A target that starts
// with "//" names a host rather than a path, and is refused too.
export function targetPath(target) {
  let path = target;
  if (/^https?:\/\//i.test(target)) {
    try {
      path = new URL(target).pathname;
    } catch {
      return null;
    }
  }
  if (!path.startsWith('/') || path.startsWith('//')) return null;
  path = path.replace(/[?#].*$/s, '');
  try {
    path = decodeURIComponent(path);
  } catch {
    return null;
  }
  return path.includes('\0') ? null : path;
}

// Whether the browser's copy (its If-None-Match, else its
// If-Modified-Since) is the file as served.
function unchanged(request, file) {
  const tags = request.headers['if-none-match'];
  if (tags !== undefined) return tags.split(',').some((tag) => tag.trim().replace(/^W\//, '') === file.etag || tag.trim() === '*');
  const since = Date.parse(request.headers['if-modified-since'] ?? '');
  return !Number.isNaN(since) && file.modified.getTime() <= since;
}

function answer(request, response, files, isolated) {
  const common = { 'X-Content-Type-Options': 'nosniff', 'Content-Security-Policy': CONTENT_SECURITY_POLICY };
  if (isolated) Object.assign(common, { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' });
  const path = targetPath(request.url);
  if (path === null) {
    response.writeHead(400, { ...common, 'Content-Type': 'text/plain' }).end('bad request target\n');
    return;
  }
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { ...common, Allow: 'GET, HEAD' }).end();
    return;
  }
  const file = files.get(path === '/' ? '/index.html' : path);
  if (!file) {
    response.writeHead(404, { ...common, 'Content-Type': 'text/plain' }).end('not found\n');
    return;
  }
  // Asked again at every visit, and sent again only when it changed.
  const headers = {
    ...common, 'Content-Type': file.type, 'Cache-Control': 'no-cache', ETag: file.etag,
    'Last-Modified': file.modified.toUTCString(),
  };
  if (unchanged(request, file)) {
    response.writeHead(304, headers).end();
    return;
  }
  headers['Content-Length'] = file.body.length;
  response.writeHead(200, headers);
  response.end(request.method === 'HEAD' ? undefined : file.body);
}

// Resolves with the server and its address once it listens. An isolated
// page (the benchmark's) gets the browser's finer clock.
export function serveSite(folder, port = 0, { isolated = false } = {}) {
  const files = siteFiles(folder);
  const server = createServer((request, response) => {
    try {
      answer(request, response, files, isolated);
    } catch (error) {
      // No request ends the server; this one gets its 500.
      if (!response.headersSent) response.writeHead(500, { 'Content-Type': 'text/plain' });
      response.end();
      console.error(`serve.mjs: ${request.method} ${JSON.stringify(request.url)}: ${error.message}`);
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
