// The page's server as scripts/serve-web.sh starts it (node web/serve.mjs
// SITE PORT): on a port that another program holds it says so in words,
// with how to choose another, and ends with status 1, no stack trace; on a
// free port it serves the site.
// Usage: node serve_test.mjs   Settings: SITE (a folder to serve).
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { fileURLToPath } from 'node:url';

const SERVER = fileURLToPath(new URL('../../web/serve.mjs', import.meta.url));
const failures = [];
function check(condition, message) {
  if (!condition) failures.push(message);
}

// The server's run until it ends, or until its first line of output when
// `untilListening`: its status, its standard output and error.
function runServer(port, untilListening = false) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [SERVER, process.env.SITE, String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (untilListening && out.includes('\n')) child.kill();
    });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('exit', (status) => resolve({ status, out, err }));
  });
}

const holder = createServer();
await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
const { port } = holder.address();
const busy = await runServer(port);
holder.close();
check(busy.status === 1, `on a busy port: status ${busy.status}`);
check(busy.err.includes(`port ${port} on 127.0.0.1 is in use`) && busy.err.includes('scripts/serve-web.sh PORT'),
  `on a busy port it says ${JSON.stringify(busy.err)}`);
check(!/^\s+at /m.test(busy.err) && busy.err.trim().split('\n').length === 1, `on a busy port, more than its one line: ${JSON.stringify(busy.err)}`);

const free = await runServer(0, true);
const address = /The page: (http:\/\/127\.0\.0\.1:\d+\/)/.exec(free.out);
check(address !== null, `on a free port it says ${JSON.stringify(free.out)} ${JSON.stringify(free.err)}`);

for (const failure of failures) console.log(`FAILED: ${failure}`);
if (failures.length) process.exit(1);
console.log('the server says when its port is busy');
