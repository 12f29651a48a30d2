// The page's decode-and-draw pass against the native one, on the same
// pictures: bench/draw_timer.cpp built twice, natively (build/draw_timer_*)
// and by Emscripten as the page runs its programs (build-web/bench/), the
// latter run in headless Chromium. Prints each pass's median time and the
// page's time over the native one. Then the whole run: on the page itself
// (build-web/site/), from the file given to the picture drawn at the key
// wait, against the whole native process from its start to its end at that
// wait (a key on standard input ends it). The native and the page's
// timings take turns, ROUNDS times, so that both meet the same load of the
// machine; each ratio is the median of the rounds' own ratios. Beside
// each pass, Wuffs's GIF decoder (bench/wuffs_timer.cpp, built natively and
// by Emscripten with the page's flags) on the same picture in the same
// rounds: its page/native is what WebAssembly costs a decoder that is not
// ours, the floor the page's ratio is set against. Without the anchors
// folder at build time there are no Wuffs timers, and the columns say so.
// The tables are printed in Markdown. Not a test: nothing is asserted.
//
// Usage: node bench/web_bench.mjs [RUNS [ROUNDS]]   (default 21 and 5;
// scripts/bench-web.sh builds what it needs first). Settings: NATIVE_BUILD (default build), WEB_BUILD
// (default build-web), CHROMIUM.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Browser, findChromium } from '../tests/web/browser.mjs';
import { serveSite } from '../web/serve.mjs';

const runs = Math.max(1, Number(process.argv[2] || 21));
const rounds = Math.max(1, Number(process.argv[3] || 5));
const nativeBuild = resolve(process.env.NATIVE_BUILD || 'build');
const webBuild = resolve(process.env.WEB_BUILD || 'build-web');

// name, ImageMagick's arguments, the timers that take it.
const PICTURES = [
  ['logo-640x480-256', ['logo:', '-resize', '640x480!', '-colors', '256'], [640]],
  ['plasma-640x480-256', ['-size', '640x480', 'plasma:fractal', '-seed', '5', '-colors', '256'], [640]],
  ['plasma-640x480-16', ['-size', '640x480', 'plasma:fractal', '-seed', '5', '-colors', '16'], [640]],
  ['plasma-4096x4096-256', ['-size', '4096x4096', 'plasma:fractal', '-seed', '5', '-colors', '256'], [640]],
  ['plasma-320x240-256', ['-size', '320x240', 'plasma:fractal', '-seed', '5', '-colors', '256'], [320, 640]],
];

// The whole native process, from its start to its end at the key wait, in
// seconds: RUNS processes started one after another by a shell, as at a
// prompt, each with its key from a file; the time of them all over RUNS.
// (Each start from node itself would cost more than the process.)
function nativeProcessSeconds(program, folder, name) {
  writeFileSync(join(folder, 'key'), ' ');
  const loop = `i=0; while [ $i -lt ${runs} ]; do "$0" "$1" I < key > /dev/null || exit 1; i=$((i+1)); done`;
  const start = process.hrtime.bigint();
  const ran = spawnSync('sh', ['-c', loop, join(nativeBuild, program), name], {
    cwd: folder, env: { ...process.env, Z100_WINDOW: '0' } });
  const end = process.hrtime.bigint();
  if (ran.status !== 0) throw new Error(`${program}: status ${ran.status} ${ran.stderr}`);
  return Number(end - start) / 1e9 / runs;
}

// On the page: the file given through its chooser, until the screen is
// drawn at the key wait; a key then ends the run. The first run (which
// fetches and compiles the program) is not counted.
async function pageRunSeconds(page, program, path) {
  const { root } = await page.send('DOM.getDocument');
  const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
  await page.evaluate(`(() => {
    const program = document.getElementById('program');
    program.value = '${program}';
    program.dispatchEvent(new Event('change'));
    document.getElementById('mode').value = 'I';
  })()`);
  const times = [];
  for (let run = 0; run <= runs; ++run) {
    const before = await page.evaluate('z100Page.runs');
    await page.send('DOM.setFileInputFiles', { nodeId, files: [path] });
    await page.waitFor(`z100Page.runs > ${before} && z100Page.state === 'waiting'`, `${program} to wait`);
    if (run > 0) times.push(await page.evaluate('(z100Page.waitShownAt - z100Page.askedAt) / 1000'));
    await page.evaluate(`document.getElementById('monitor').dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }))`);
    await page.waitFor("z100Page.state === 'ended'", `${program} to end`);
  }
  return median(times);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function nativeSeconds(width, folder, name) {
  const result = join(folder, `native-${width}.txt`);
  const ran = spawnSync(join(nativeBuild, `draw_timer_${width}`), [String(runs), join(folder, name), result],
    { encoding: 'utf8', env: { ...process.env, Z100_WINDOW: '0' } });
  if (ran.status !== 0) throw new Error(`draw_timer_${width}: ${ran.stderr}`);
  return Number(readFileSync(result, 'utf8'));
}

async function pageSeconds(page, width, bytes) {
  return page.evaluate(`(async () => {
    const make = (await import('./draw_timer_${width}.mjs')).default;
    const { browserTurn, drawPlanes } = await import('./frame.js');
    // Every frame's time the pass shows the planes and gives the browser a
    // turn, as the page's programs do; it has ended once its result is there.
    const screen = document.createElement('canvas').getContext('2d');
    let away = false;
    const timer = await make({
      noInitialRun: true, thisProgram: 'draw_timer_${width}',
      stdin: () => null, nextKeyCode: async () => 0, followTiming: () => {},
      showFrame: async () => {
        away = true;
        await null;
        drawPlanes(screen, timer);
        await browserTurn();
        away = false;
      },
      quit: (status, toThrow) => {
        if (status && !away) throw new Error('draw_timer_${width} ended with ' + status);
        throw toThrow;
      },
    });
    timer.FS.writeFile('/picture.GIF', Uint8Array.from(atob(${JSON.stringify(bytes.toString('base64'))}), (c) => c.charCodeAt(0)));
    timer.callMain(['${runs}', '/picture', '/result']);
    while (!timer.FS.analyzePath('/result').exists) await new Promise((resolve) => setTimeout(resolve, 1));
    return Number(timer.FS.readFile('/result', { encoding: 'utf8' }));
  })()`);
}

function nativeWuffsSeconds(folder, name) {
  const result = join(folder, 'native-wuffs.txt');
  const ran = spawnSync(join(nativeBuild, 'wuffs_timer'), [String(runs), join(folder, name), result], { encoding: 'utf8' });
  if (ran.status !== 0) throw new Error(`wuffs_timer: ${ran.stderr}`);
  return Number(readFileSync(result, 'utf8'));
}

async function pageWuffsSeconds(page, bytes) {
  return page.evaluate(`(async () => {
    const make = (await import('./wuffs_timer.mjs')).default;
    const timer = await make({ noInitialRun: true, thisProgram: 'wuffs_timer', stdin: () => null });
    timer.FS.writeFile('/picture.GIF', Uint8Array.from(atob(${JSON.stringify(bytes.toString('base64'))}), (c) => c.charCodeAt(0)));
    const status = timer.callMain(['${runs}', '/picture', '/result']);
    if (status) throw new Error('wuffs_timer ended with ' + status);
    return Number(timer.FS.readFile('/result', { encoding: 'utf8' }));
  })()`);
}

// Native and page timings of one thing in turns, and, where `floor` is
// given, of Wuffs in the same rounds: the medians of the rounds' times and
// of their ratios.
async function sideBySide(native, page, floor = null) {
  const natives = [], pages = [], ratios = [], floorRatios = [], overFloor = [];
  const floorNatives = [], floorPages = [];
  for (let round = 0; round < rounds; ++round) {
    const nativeTime = native();
    const pageTime = await page();
    natives.push(nativeTime);
    pages.push(pageTime);
    ratios.push(pageTime / nativeTime);
    if (floor) {
      const floorNative = floor.native();
      const floorPage = await floor.page();
      floorNatives.push(floorNative);
      floorPages.push(floorPage);
      floorRatios.push(floorPage / floorNative);
      overFloor.push(pageTime / nativeTime / (floorPage / floorNative));
    }
  }
  const timed = { native: median(natives), page: median(pages), ratio: median(ratios) };
  if (floor) Object.assign(timed, {
    floorNative: median(floorNatives), floorPage: median(floorPages), floorRatio: median(floorRatios), overFloor: median(overFloor),
  });
  return timed;
}

const ms = (seconds) => (seconds * 1e3).toFixed(3);

function row(name, what, timed) {
  const cells = [name, what, ms(timed.native), ms(timed.page), timed.ratio.toFixed(2)];
  if ('floorRatio' in timed) cells.push(ms(timed.floorNative), ms(timed.floorPage), timed.floorRatio.toFixed(2), timed.overFloor.toFixed(2));
  console.log(`| ${cells.join(' | ')} |`);
}

function heading(cells) {
  console.log(`| ${cells.join(' | ')} |`);
  console.log(`|${cells.map((cell) => (cell === 'picture' || cell === 'pass' || cell === 'whole run' ? '---' : '---:')).join('|')}|`);
}

const folder = mkdtempSync(join(tmpdir(), 'web-bench-'));
const { server, address } = await serveSite(join(webBuild, 'bench'), 0, { isolated: true });
const site = await serveSite(join(webBuild, 'site'));
const browser = await Browser.launch(findChromium());
try {
  const page = await browser.newPage();
  await page.navigate(address);
  const isolated = await page.evaluate('crossOriginIsolated');
  console.log(`${runs} runs a timing, median; ${rounds} rounds of native and page in turn; the page in ` +
    `${(await browser.send('Browser.getVersion')).product}${isolated ? '' : ' (not isolated: its clock is coarse)'}`);
  const withWuffs = existsSync(join(nativeBuild, 'wuffs_timer')) && existsSync(join(webBuild, 'bench', 'wuffs_timer.wasm'));
  if (!withWuffs) console.log('no Wuffs columns: the Wuffs timers are not built (the anchors folder was not found at build time)');
  console.log('');
  heading(['picture', 'pass', 'native ms', 'page ms', 'page/native',
    ...(withWuffs ? ['Wuffs native ms', 'Wuffs page ms', 'Wuffs page/native', 'page/native over Wuffs\'s'] : [])]);
  const ratios = [], overFloor = [];
  const made = [];
  for (const [name, args, widths] of PICTURES) {
    const converted = spawnSync('convert', [...args, `GIF87:${join(folder, `${name}.GIF`)}`]);
    if (converted.status !== 0) throw new Error(`convert: ${converted.stderr}`);
    const bytes = readFileSync(join(folder, `${name}.GIF`));
    made.push([name, widths]);
    for (const width of widths) {
      const floor = withWuffs ? { native: () => nativeWuffsSeconds(folder, name), page: () => pageWuffsSeconds(page, bytes) } : null;
      const timed = await sideBySide(() => nativeSeconds(width, folder, name), () => pageSeconds(page, width, bytes), floor);
      ratios.push(timed.ratio);
      if (withWuffs) overFloor.push(timed.overFloor);
      row(name, `dorvan${width}`, timed);
    }
  }
  console.log('');
  console.log(`median page/native over the pictures: ${median(ratios).toFixed(2)}, largest ${Math.max(...ratios).toFixed(2)}`);
  if (withWuffs) console.log(`page/native over Wuffs's: median ${median(overFloor).toFixed(2)}, largest ${Math.max(...overFloor).toFixed(2)}`);

  // The whole run, on the pictures the programs show whole.
  const visit = await browser.newPage();
  await visit.navigate(site.address);
  console.log('');
  heading(['picture', 'whole run', 'native ms', 'page ms', 'page/native']);
  for (const [name, widths] of made) {
    if (name.includes('4096')) continue;
    for (const width of widths) {
      const program = `dorvan${width}`;
      const path = join(folder, `${name}.GIF`);
      row(name, program, await sideBySide(() => nativeProcessSeconds(program, folder, name),
        () => pageRunSeconds(visit, program, path)));
    }
  }
} finally {
  await browser.close();
  server.close();
  site.server.close();
  rmSync(folder, { recursive: true, force: true });
}
