// The page in a real browser (headless Chromium), against the native
// programs on the same files: the canvas at every key wait against the
// native Z100_SCREEN picture of that wait, dot for dot; a downloaded file
// against the file the native program saved, byte for byte; the text pane
// against the native standard output as the Z-100's screen shows it.
//
// Usage: node page_test.mjs CASE   (the cases are in CASES below)
// Settings: DORVAN320, DORVAN640, VANTORO (the native programs), MAKE_SAMPLE
// (the native sample maker), SITE (the
// built page's folder), SCRATCH (a folder the test may fill), CHROMIUM
// (optional, else chromium on PATH). Exit status 0, 1 on a failure, 77 when
// the test cannot be had here (said why).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Browser, findChromium } from './browser.mjs';
import { Failure, canvasDots, check, failures, skip } from './outcome.mjs';
import { readPng } from './png.mjs';
import { serveSite } from '../../web/serve.mjs';

const NATIVE = { dorvan320: process.env.DORVAN320, dorvan640: process.env.DORVAN640, vantoro: process.env.VANTORO };

// Keys as a test presses them on the page, and the codes the Z-100's keyboard
// sends for them, which the native program gets on standard input.
const KEYS = {
  q: { press: { key: 'q', code: 'KeyQ', keyCode: 81, text: 'q' }, codes: 'q' },
  Q: { press: { key: 'Q', code: 'KeyQ', keyCode: 81, text: 'Q', modifiers: 8 }, codes: 'Q' },
  space: { press: { key: ' ', code: 'Space', keyCode: 32, text: ' ' }, codes: ' ' },
  escape: { press: { key: 'Escape', code: 'Escape', keyCode: 27 }, codes: '\x1b' },
  up: { press: { key: 'ArrowUp', code: 'ArrowUp', keyCode: 38 }, codes: '\x00\x48' },
  f2: { press: { key: 'F2', code: 'F2', keyCode: 113 }, codes: '\x00\x3c' },
  ctrlC: { press: { key: 'c', code: 'KeyC', keyCode: 67, modifiers: 2 }, codes: '\x03' },
};

// Keys the browser keeps for itself: pressed on the screen, none reaches
// the program.
const BROWSER_KEYS = {
  ctrlR: { key: 'r', code: 'KeyR', keyCode: 82, modifiers: 2 },
  ctrlF: { key: 'f', code: 'KeyF', keyCode: 70, modifiers: 2 },
  f5: { key: 'F5', code: 'F5', keyCode: 116 },
  altD: { key: 'd', code: 'KeyD', keyCode: 68, modifiers: 1 },
};
const TAB = { key: 'Tab', code: 'Tab', keyCode: 9 };

const scratch = process.env.SCRATCH;

function convert(args, output) {
  const made = spawnSync('convert', [...args, output], { encoding: 'utf8' });
  if (made.error || made.status !== 0) throw new Failure(`convert ${args.join(' ')}: ${made.stderr || made.error}`);
}

// One run of a native program in a folder of its own holding the input file:
// its standard output, status, screen pictures (one per key wait) and the
// files it left.
function runNative(program, fileName, fileBytes, args, keys) {
  const folder = join(scratch, `native-${program}-${args.join('-')}-${Math.random().toString(36).slice(2)}`);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, fileName), fileBytes);
  const ran = spawnSync(NATIVE[program], args, {
    cwd: folder, input: Buffer.from(keys, 'latin1'),
    env: { ...process.env, Z100_WINDOW: '0', Z100_SCREEN: 'screen-%d.png' },
  });
  if (ran.error) throw new Failure(`${program}: ${ran.error}`);
  const screens = [];
  for (let wait = 1; existsSync(join(folder, `screen-${wait}.png`)); ++wait)
    screens.push(readPng(readFileSync(join(folder, `screen-${wait}.png`))));
  const saved = (name) => (existsSync(join(folder, name)) ? readFileSync(join(folder, name)) : null);
  return { stdout: ran.stdout, status: ran.status, screens, saved };
}

// Standard output as the Z-100's screen shows it: its console commands
// (ESC x n, ESC y n) and the bell are not shown. Any other control byte
// but the line feed would need the screen's own rules, so none is taken.
function asShown(stdout) {
  const text = stdout.toString('latin1');
  const shown = text.replace(/\x1b[xy]./g, '').replace(/\x07/g, '');
  if (/[\x00-\x09\x0b-\x1f\x7f]/.test(shown)) throw new Failure(`native output with control bytes: ${JSON.stringify(text)}`);
  return shown;
}

function compareDots(actual, expected, what) {
  if (!check(expected.width === 640 && expected.height === 480, `${what}: native picture ${expected.width}x${expected.height}`)) return;
  let differing = 0, first = null;
  for (let dot = 0; dot < 640 * 480; ++dot) {
    const at = dot * 4;
    if (actual.compare(expected.rgba, at, at + 4, at, at + 4) !== 0) {
      differing += 1;
      first ??= `(${dot % 640}, ${Math.floor(dot / 640)}): page ${[...actual.subarray(at, at + 4)]}, native ${[...expected.rgba.subarray(at, at + 4)]}`;
    }
  }
  check(differing === 0, `${what}: ${differing} dots differ from the native screen, the first at ${first}`);
}

function compareBytes(actual, expected, what) {
  if (!check(expected !== null, `${what}: the native program saved nothing`)) return;
  if (!check(actual !== null, `${what}: nothing downloaded`)) return;
  if (actual.equals(expected)) return;
  let at = 0;
  while (at < Math.min(actual.length, expected.length) && actual[at] === expected[at]) ++at;
  check(false, `${what}: ${actual.length} bytes downloaded, ${expected.length} saved natively; first difference at ${at}`);
}

class PageSession {
  // `prepare`, if given, is done to the browser's page before the page is
  // loaded into it.
  static async open(browser, address, downloads, prepare = null) {
    const page = await browser.newPage();
    await browser.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
    if (prepare) await prepare(page);
    await page.navigate(address);
    return new PageSession(browser, page, downloads);
  }

  constructor(browser, page, downloads) {
    Object.assign(this, { browser, page, downloads });
  }

  async choose(program, mode) {
    await this.page.evaluate(`(() => {
      const program = document.getElementById('program');
      program.value = ${JSON.stringify(program)};
      program.dispatchEvent(new Event('change'));
      document.getElementById('mode').value = ${JSON.stringify(mode)};
    })()`);
  }

  // Gives the page a file through its file chooser, or dropped on the page;
  // resolves at the first key wait or the end of the run.
  async give(path, { drop = false } = {}) {
    const runs = (await this.state()).runs;
    if (drop) await this.drop(path);
    else await this.page.setInputFile('#file', path);
    await this.page.waitFor(`z100Page.runs > ${runs} && (z100Page.state === 'waiting' || z100Page.state === 'ended')`,
      'the run to wait or end');
  }

  // The drop of a file from the desktop: its bytes in a File, as the
  // browser hands a dropped file to the page.
  async drop(path) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    const base64 = readFileSync(path).toString('base64');
    await this.page.evaluate(`(() => {
      const bytes = Uint8Array.from(atob(${JSON.stringify(base64)}), (c) => c.charCodeAt(0));
      const carried = new DataTransfer();
      carried.items.add(new File([bytes], ${JSON.stringify(name)}));
      for (const type of ['dragenter', 'dragover', 'drop'])
        document.getElementById('console').dispatchEvent(new DragEvent(type, { dataTransfer: carried, bubbles: true, cancelable: true }));
    })()`);
  }

  // Files dropped on the page in one task, each [name, bytes]: in one drop
  // (`together`) or in one drop each; resolves at the run's first wait or
  // its end.
  async dropFiles(files, { together }) {
    const runs = (await this.state()).runs;
    const carried = files.map(([name, bytes]) => [name, bytes.toString('base64')]);
    await this.page.evaluate(`(() => {
      const drops = ${JSON.stringify(together ? [carried] : carried.map((file) => [file]))};
      for (const drop of drops) {
        const carried = new DataTransfer();
        for (const [name, base64] of drop)
          carried.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
        for (const type of ['dragenter', 'dragover', 'drop'])
          document.body.dispatchEvent(new DragEvent(type, { dataTransfer: carried, bubbles: true, cancelable: true }));
      }
    })()`);
    await this.page.waitFor(`z100Page.runs > ${runs} && (z100Page.state === 'waiting' || z100Page.state === 'ended')`, 'the run');
  }

  state() {
    return this.page.evaluate('({...z100Page})');
  }

  async press(key) {
    const waits = (await this.state()).keyWaits;
    await this.page.press(KEYS[key].press);
    return waits;
  }

  // After a key: the next key wait (its number higher) or the end.
  async settle(waitsBefore) {
    await this.page.waitFor(
      `z100Page.state === 'ended' || (z100Page.state === 'waiting' && z100Page.keyWaits > ${waitsBefore})`,
      'the next key wait or the end');
  }

  commandLine() {
    return this.page.evaluate("[...document.querySelectorAll('#console .command')].pop().textContent");
  }

  output() {
    return this.page.evaluate("[...document.querySelectorAll('#console .output')].pop().textContent");
  }

  cursorShown() {
    return this.page.evaluate("!document.querySelector('#console .cursor').hidden");
  }

  offered() {
    return this.page.evaluate("[...document.querySelectorAll('#downloads a')].map((link) => link.download)");
  }

  // Starts a download and resolves with its bytes once it is complete.
  // `start` is an expression for the page or a function of the test's.
  // Both events are waited for before the download starts: a small file can
  // be complete before the news that it began has been read. One download
  // runs at a time, so the first that ends is this one.
  async download(start) {
    const begun = this.browser.waitForEvent('Browser.downloadWillBegin');
    const ended = this.browser.waitForEvent('Browser.downloadProgress', (params) => params.state !== 'inProgress');
    ended.catch(() => {});  // told through `await ended` below, or not at all if it never began
    if (typeof start === 'function') await start();
    else await this.page.evaluate(start);
    const { guid, suggestedFilename } = await begun;
    const done = await ended;
    if (done.guid !== guid) throw new Failure(`download of ${suggestedFilename}: another download ended first`);
    if (done.state !== 'completed') throw new Failure(`download of ${suggestedFilename}: ${done.state}`);
    return { name: suggestedFilename, bytes: readFileSync(join(this.downloads, guid)) };
  }

  downloadOffered(name) {
    return this.download(`[...document.querySelectorAll('#downloads a')].find((link) => link.download === ${JSON.stringify(name)}).click()`);
  }

  // The window's size as the page sees it, as on a screen of that size.
  async viewport(width, height) {
    await this.page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    await this.page.waitFor(`innerWidth === ${width} && innerHeight === ${height}`, `a window of ${width}x${height}`);
    // The resize event comes with the next frame.
    await this.page.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
  }

  // From here on, every key press the page's window sees, with whether
  // something (the page) took it from the browser: window.keysSeen.
  async recordKeys() {
    await this.page.evaluate(`(() => {
      window.keysSeen = [];
      window.addEventListener('keydown', (event) => keysSeen.push([event.key, event.defaultPrevented]));
    })()`);
  }

  // A click of the mouse at the middle of the element.
  async click(selector) {
    const { x, y } = await this.page.evaluate(`(() => {
      const box = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    })()`);
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 });
  }

  async screenGeometry() {
    return this.page.evaluate(`(() => {
      const box = document.getElementById('screen').getBoundingClientRect();
      return { width: box.width, height: box.height };
    })()`);
  }
}

// One picture through the page and the native program, with the same keys:
// the canvas at every wait, the text pane, the status and the saved file.
// `start`, if given, starts the run in place of choosing the program and
// giving the file, and resolves at its first wait or its end.
async function compareRun(session, { program, mode, fileName, bytes, keys, savedName, drop = false, start = null }) {
  const args = mode ? [nameTyped(fileName, program), mode] : [nameTyped(fileName, program)];
  const native = runNative(program, fileName, bytes, args, keys.map((key) => KEYS[key].codes).join(''));
  const path = join(scratch, fileName);
  writeFileSync(path, bytes);
  if (start) {
    await start();
  } else {
    await session.choose(program, mode);
    await session.give(path, { drop });
  }
  const what = `${program} ${args.join(' ')}`;
  check(await session.commandLine() === `A>${what}\n`, `${what}: the command line shown is ${JSON.stringify(await session.commandLine())}`);
  let waits = 0;
  for (const key of keys) {
    const state = await session.state();
    if (state.state !== 'waiting') break;
    waits = state.keyWaits;
    if (check(waits <= native.screens.length, `${what}: key wait ${waits} in the page, ${native.screens.length} natively`)) {
      compareDots(await canvasDots(session.page), native.screens[waits - 1], `${what}, key wait ${waits}`);
    }
    if (waits === 1 && program !== 'vantoro') check(!(await session.cursorShown()), `${what}: the cursor is shown at the wait`);
    await session.settle(await session.press(key));
  }
  const end = await session.state();
  check(end.state === 'ended', `${what}: the run has not ended after ${keys.length} keys (${end.state})`);
  check(end.keyWaits === native.screens.length, `${what}: ${end.keyWaits} key waits in the page, ${native.screens.length} natively`);
  check(end.exitStatus === native.status, `${what}: status ${end.exitStatus} in the page, ${native.status} natively`);
  const expectedText = asShown(native.stdout);
  const shownText = await session.output();
  check(shownText === expectedText, `${what}: the text pane shows ${JSON.stringify(shownText)}, natively ${JSON.stringify(expectedText)}`);
  check(await session.cursorShown(), `${what}: the cursor is not back at the end`);
  const offered = await session.offered();
  if (savedName) {
    check(offered.length === 1 && offered[0] === savedName, `${what}: downloads offered: ${JSON.stringify(offered)}`);
    if (offered.includes(savedName)) {
      const downloaded = await session.downloadOffered(savedName);
      check(downloaded.name === savedName, `${what}: downloaded as ${downloaded.name}`);
      compareBytes(downloaded.bytes, native.saved(savedName), `${what}: ${savedName}`);
    }
  } else {
    check(offered.length === 0, `${what}: downloads offered without a save: ${JSON.stringify(offered)}`);
    if (program !== 'vantoro')
      check(native.saved(savedNameOf(fileName)) === null, `${what}: the native program saved a file`);
  }
  return native;
}

function nameTyped(fileName, program) {
  const extension = program === 'vantoro' ? '.512' : '.gif';
  return fileName.toLowerCase().endsWith(extension) ? fileName.slice(0, -extension.length) : fileName;
}

function savedNameOf(fileName) {
  return `${fileName.replace(/\.[^.]*$/, '')}.512`;
}

// A picture made by ImageMagick; the last argument is the output's format.
function fixture(name, args) {
  const path = join(scratch, `made-${name}`);
  convert(args.slice(0, -1), `${args.at(-1)}${path}`);
  return readFileSync(path);
}

// The text pane's rules, worked by hand: the bytes written and the text and
// cursor the pane then shows.
const PANE_CASES = [
  ['plain lines', '\nBye!\n', '\nBye!\n', true],
  ['a carriage return writes over the line', 'abc\rX', 'Xbc', true],
  ['a backspace steps back one column', 'abc\bX', 'abX', true],
  ['a tab is kept for the stops', 'a\tb', 'a\tb', true],
  ['the bell is heard, not shown', 'a\x07b', 'ab', true],
  ['mode 5 set: the cursor is off', 'a\x1bx5b', 'ab', false],
  ['mode 5 reset: the cursor is back', '\x1bx5a\x1by5', 'a', true],
  ['other modes leave the cursor', '\x1bx1\x1by?a', 'a', true],
  ['the cursor placed: four bytes', 'a\x1bY  b', 'ab', true],
  ['the screen cleared', 'old\nlines\x1bEnew', 'new', true],
  ['another command: two bytes', 'a\x1bKb', 'ab', true],
];

// The keys' codes, worked by hand from the Z-100's keyboard: the key as the
// browser names it, Ctrl held, the codes; or the page's own action.
const KEY_CASES = [
  [{ key: 'a' }, [0x61]], [{ key: 'Q' }, [0x51]], [{ key: '~' }, [0x7e]], [{ key: ' ' }, [0x20]],
  [{ key: 'c', ctrlKey: true }, [0x03]], [{ key: 'Z', ctrlKey: true }, [0x1a]], [{ key: '1', ctrlKey: true }, []],
  [{ key: 'Enter' }, [0x0d]], [{ key: 'Escape' }, [0x1b]], [{ key: 'Backspace' }, [0x08]], [{ key: 'Tab' }, [0x09]],
  [{ key: 'F1' }, [0, 0x3b]], [{ key: 'F10' }, [0, 0x44]], [{ key: 'Home' }, [0, 0x47]], [{ key: 'ArrowUp' }, [0, 0x48]],
  [{ key: 'PageUp' }, [0, 0x49]], [{ key: 'ArrowLeft' }, [0, 0x4b]], [{ key: 'ArrowRight' }, [0, 0x4d]],
  [{ key: 'End' }, [0, 0x4f]], [{ key: 'ArrowDown' }, [0, 0x50]], [{ key: 'PageDown' }, [0, 0x51]],
  [{ key: 'Insert' }, [0, 0x52]], [{ key: 'Delete' }, [0, 0x53]],
  [{ key: 'Shift' }, []], [{ key: 'é' }, []], [{ key: 'v', metaKey: true }, []],
  [{ key: 'F11' }, 'fullscreen'], [{ key: 'Enter', altKey: true }, 'fullscreen'], [{ key: 'F12' }, 'screenshot'],
];

// Pictures as a visitor has them, each with the program it is given to,
// and the MS-DOS name of the GIF87a made (anim.gif's own name is ANIM.GIF
// to MS-DOS, so the one made takes ~1).
const VISITORS_PICTURES = [
  { fileName: 'photo.png', program: 'dorvan640', make: ['-size', '1024x768', 'plasma:fractal', '-seed', '5', 'PNG24:'],
    notice: 'converted from PNG, 1024x768 -> 640x480', base: 'PHOTO' },
  { fileName: 'photo.jpg', program: 'dorvan320', make: ['-size', '800x600', 'gradient:red-blue', 'JPEG:'],
    notice: 'converted from JPEG, 800x600 -> 320x240', base: 'PHOTO' },
  { fileName: 'anim.gif', program: 'dorvan640',
    make: ['-delay', '20', '-size', '200x100', 'xc:red', 'xc:blue', '-loop', '0', 'GIF:'], notice: 'converted from GIF89a, 200x100',
    base: 'ANIM~1' },
];

// Screens of common sizes, as the page's window: that of the most common
// laptop (with and without the browser's own bars taking some of it), and
// larger ones, one where twice 640x480 only just fits.
const WINDOWS = [[1366, 768], [1366, 650], [1440, 900], [1920, 1080], [1920, 1300], [2560, 1440]];

// The elements whose boxes are not wholly inside the window, as the page
// shows it unscrolled.
async function outOfView(session, selectors) {
  return session.page.evaluate(`(() => {
    if (scrollX !== 0 || scrollY !== 0) return ['the page is scrolled to ' + scrollX + ',' + scrollY];
    const out = [];
    for (const selector of ${JSON.stringify(selectors)}) {
      const box = document.querySelector(selector).getBoundingClientRect();
      if (box.height === 0 || box.top < 0 || box.left < 0 || box.bottom > innerHeight || box.right > innerWidth)
        out.push(selector + ' at ' + [box.left, box.top, box.right, box.bottom].map(Math.round).join(','));
    }
    return out;
  })()`);
}

// The run's status, the screen and the run's text, each as the page shows it.
function statusText(session) {
  return session.page.evaluate("document.getElementById('status').textContent");
}

function activeElement(session) {
  return session.page.evaluate('document.activeElement.id');
}

const VISITOR_CASES = {
  // In every window of WINDOWS: at a picture's wait the screen, the status
  // and the text pane are in view together, the screen at a whole multiple
  // of 640x480 where one fits; at a refusal the status, the text pane
  // scrolled to the program's message and the advice are in view without
  // scrolling, and the status says the program's reason.
  async layout(session) {
    const picture = fixture('plasma.gif', ['-size', '640x480', 'plasma:fractal', '-seed', '11', '-colors', '256', 'GIF87:']);
    const version89 = Buffer.concat([Buffer.from('GIF89a', 'latin1'), Buffer.alloc(7), Buffer.from('broken', 'latin1')]);
    for (const [width, height] of WINDOWS) {
      const where = `a window of ${width}x${height}`;
      await session.viewport(width, height);
      writeFileSync(join(scratch, 'plasma.gif'), picture);
      await session.choose('dorvan640', 'I');
      await session.give(join(scratch, 'plasma.gif'));
      if (!check((await session.state()).state === 'waiting', `${where}: no wait for plasma.gif`)) continue;
      const away = await outOfView(session, ['#status', '#screen', '#console']);
      check(away.length === 0, `${where}, at the picture's wait: out of view: ${away.join('; ')}`);
      const { width: shown } = await session.screenGeometry();
      check(shown <= 640 ? shown >= Math.min(320, width / 2) : Number.isInteger(shown / 640),
        `${where}: the screen is ${shown} wide`);
      await session.settle(await session.press('escape'));

      const native = await compareRun(session, { program: 'dorvan640', mode: 'I', fileName: 'new.gif', bytes: version89, keys: [] });
      const reason = asShown(native.stdout).split('\n').filter((line) => line.trim()).pop().trim();
      const status = await statusText(session);
      check(status.includes(`status ${native.status}: ${reason}`), `${where}, refused: the status says ${JSON.stringify(status)}`);
      const hidden = await outOfView(session, ['#status', '#screen', '#console', '#advice']);
      check(hidden.length === 0, `${where}, at the refusal: out of view: ${hidden.join('; ')}`);
      const scrolled = await session.page.evaluate(`(() => {
        const pane = document.getElementById('console');
        return pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1;
      })()`);
      check(scrolled, `${where}: the text pane is not scrolled to the program's last line`);
    }
  },

  // Two files dropped in one task: one run, of the first, and the second
  // told that it was not run; a file chosen while the run waits is not run
  // either. The run is the native one on the first file, its save too.
  async oneRun(session) {
    const first = fixture('a.gif', ['-size', '640x480', 'plasma:fractal', '-seed', '21', '-colors', '200', 'GIF87:']);
    const second = fixture('b.gif', ['-size', '640x480', 'gradient:green-yellow', '-colors', '32', 'GIF87:']);
    const native = runNative('dorvan640', 'a.gif', first, ['a', 'I'], 'q');
    await session.choose('dorvan640', 'I');
    const runs = (await session.state()).runs;
    await session.dropFiles([['a.gif', first], ['b.gif', second]], { together: false });
    let state = await session.state();
    check(state.runs === runs + 1 && state.file === 'a.gif' && state.refused === 'b.gif',
      `two files at once: ${state.runs - runs} runs, of ${state.file}, refused ${state.refused}`);
    check(await session.commandLine() === 'A>dorvan640 a I\n', `two files at once: ${JSON.stringify(await session.commandLine())}`);
    check((await statusText(session)).includes('b.gif was not run'), `two files at once: the status says ${JSON.stringify(await statusText(session))}`);
    if (check(state.state === 'waiting', `a.gif: ${state.state} instead of its wait`))
      compareDots(await canvasDots(session.page), native.screens[0], 'a.gif, given with b.gif');
    writeFileSync(join(scratch, 'c.gif'), second);
    await session.page.setInputFile('#file', join(scratch, 'c.gif'));
    state = await session.state();
    check(state.runs === runs + 1 && state.state === 'waiting' && state.refused === 'c.gif',
      `c.gif chosen at the wait: ${state.runs - runs} runs, ${state.state}, refused ${state.refused}`);
    check(/c\.gif (was|were) not run/.test(await statusText(session)), `c.gif at the wait: the status says ${JSON.stringify(await statusText(session))}`);
    await session.settle(await session.press('q'));
    state = await session.state();
    check(state.state === 'ended' && state.runs === runs + 1 && state.exitStatus === native.status,
      `after q: ${state.state}, ${state.runs - runs} runs, status ${state.exitStatus}`);
    check(!(await statusText(session)).includes('was not run'), `the refusal is still told after the run: ${JSON.stringify(await statusText(session))}`);
    compareBytes((await session.downloadOffered('a.512')).bytes, native.saved('a.512'), 'a.512, given with b.gif');
  },

  // Keys reach the program only from the screen, and not those the browser
  // keeps; Tab takes the focus away, a click gives it back. Keys typed while
  // the program loads wait for it, as a pipe keeps them.
  async keys(session, openPage) {
    const bytes = fixture('plasma.gif', ['-size', '640x480', 'plasma:fractal', '-seed', '11', '-colors', '256', 'GIF87:']);
    const native = runNative('dorvan640', 'plasma.gif', bytes, ['plasma', 'I'], 'q');
    writeFileSync(join(scratch, 'plasma.gif'), bytes);
    await session.choose('dorvan640', 'I');
    await session.give(join(scratch, 'plasma.gif'));
    check(await activeElement(session) === 'monitor', `the run did not give the screen focus: ${await activeElement(session)}`);
    await session.recordKeys();
    for (const [name, press] of Object.entries(BROWSER_KEYS)) {
      await session.page.press(press);
      const state = await session.state();
      check(state.state === 'waiting' && state.keyWaits === 1, `${name} reached the program: ${state.state}, wait ${state.keyWaits}`);
    }
    await session.page.press(TAB);
    check(await activeElement(session) !== 'monitor', 'Tab left the focus on the screen');
    await session.page.press(KEYS.q.press);
    check((await session.state()).state === 'waiting', 'q away from the screen reached the program');
    const seen = await session.page.evaluate('keysSeen');
    check(seen.length === Object.keys(BROWSER_KEYS).length + 2 && seen.every(([, taken]) => !taken),
      `keys the page took from the browser: ${JSON.stringify(seen)}`);
    await session.click('#screen');
    check(await activeElement(session) === 'monitor', `a click on the screen gave the focus to ${await activeElement(session)}`);
    await session.settle(await session.press('q'));
    const end = await session.state();
    check(end.state === 'ended' && end.keyWaits === 1 && end.exitStatus === native.status,
      `after q on the screen: ${end.state}, ${end.keyWaits} waits, status ${end.exitStatus}`);
    compareBytes((await session.downloadOffered('plasma.512')).bytes, native.saved('plasma.512'), 'plasma.512');

    // Q typed while dorvan320's program file is on its way.
    const small = fixture('small.gif', ['-size', '320x240', 'plasma:fractal', '-seed', '12', '-colors', '64', 'GIF87:']);
    const smallNative = runNative('dorvan320', 'small.gif', small, ['small', 'I'], 'Q');
    writeFileSync(join(scratch, 'small.gif'), small);
    const loading = await openPage('');
    await loading.page.send('Fetch.enable', { patterns: [{ urlPattern: '*dorvan320.wasm', requestStage: 'Request' }] });
    const paused = loading.browser.waitForEvent('Fetch.requestPaused', (params, sessionId) => sessionId === loading.page.sessionId);
    await loading.choose('dorvan320', 'I');
    await loading.page.setInputFile('#file', join(scratch, 'small.gif'));
    const { requestId } = await paused;
    check((await loading.state()).state === 'loading', `Q typed while ${(await loading.state()).state}, not loading`);
    await loading.page.press(KEYS.Q.press);
    await loading.page.send('Fetch.continueRequest', { requestId });
    await loading.page.waitFor("z100Page.state === 'ended'", 'the run to end at its wait');
    const typed = await loading.state();
    check(typed.keyWaits === smallNative.screens.length && typed.exitStatus === smallNative.status,
      `Q typed while loading: ${typed.keyWaits} waits, status ${typed.exitStatus}; natively ${smallNative.screens.length}, ${smallNative.status}`);
    compareBytes((await loading.downloadOffered('small.512')).bytes, smallNative.saved('small.512'), 'small.512, Q typed while loading');
  },

  // A program whose fetch fails: the status says in words what did not
  // arrive, and once the server answers again the next file runs, equal to
  // the native program; the GIF87a writer's fetch likewise.
  async fetches(session, openPage) {
    const good = fixture('good.gif', ['-size', '100x60', 'gradient:red-blue', '-colors', '16', 'GIF87:']);
    const photo = fixture('photo.png', ['-size', '200x100', 'gradient:red-blue', 'PNG24:']);
    const blocked = [
      { program: 'dorvan640', file: 'dorvan640.wasm', fileName: 'good.gif', bytes: good },
      { program: 'dorvan320', file: 'dorvan320.mjs', fileName: 'good.gif', bytes: good },
      { program: 'dorvan640', file: 'gif87a.mjs', fileName: 'photo.png', bytes: photo },
    ];
    for (const { program, file, fileName, bytes } of blocked) {
      const what = `${program} on ${fileName} with ${file} blocked`;
      // Blocked from the start: the page fetches the chosen program while
      // it waits for a file.
      const visit = await openPage('', async (page) => {
        await page.send('Network.enable');
        await page.send('Network.setBlockedURLs', { urls: [`*/${file}`] });
      });
      writeFileSync(join(scratch, fileName), bytes);
      await visit.choose(program, 'I');
      await visit.give(join(scratch, fileName));
      const state = await visit.state();
      const status = await statusText(visit);
      check(state.state === 'ended' && state.loadFailure !== null, `${what}: ${state.state}, ${state.loadFailure}`);
      check(status.includes(`${file} did not arrive`) && status.includes('try once more') && !/Error|undefined/.test(status),
        `${what}: the status says ${JSON.stringify(status)}`);
      await visit.page.send('Network.setBlockedURLs', { urls: [] });
      if (fileName.endsWith('.gif')) {
        await compareRun(visit, { program, mode: 'I', fileName, bytes, keys: ['space'] });
      } else {
        await visit.give(join(scratch, fileName));
        const again = await visit.state();
        check(again.state === 'waiting' && again.conversion !== null, `${what}, then let through: ${again.state}, ${again.conversion}`);
      }
      for (const error of visit.page.errors) check(false, `${what}: uncaught in the page: ${error.exception?.description || error.text}`);
    }

    // The fetch that the page makes while it waits for a file failing only
    // once the file is given: the run fetches the program again itself.
    const paused = (page) => page.browser.waitForEvent('Fetch.requestPaused', (params, sessionId) => sessionId === page.sessionId);
    let firstPaused = null;
    const held = await openPage('', async (page) => {
      firstPaused = paused(page);
      await page.send('Fetch.enable', { patterns: [{ urlPattern: '*dorvan640.wasm' }] });
    });
    const first = await firstPaused;
    writeFileSync(join(scratch, 'good.gif'), good);
    await held.choose('dorvan640', 'I');
    const second = paused(held.page);
    await held.page.setInputFile('#file', join(scratch, 'good.gif'));
    await held.page.send('Fetch.failRequest', { requestId: first.requestId, errorReason: 'ConnectionRefused' });
    await held.page.send('Fetch.continueRequest', { requestId: (await second).requestId });
    await held.page.waitFor("z100Page.state === 'waiting' || z100Page.state === 'ended'", 'the run');
    const state = await held.state();
    check(state.state === 'waiting' && state.loadFailure === null,
      `the fetch made while waiting failed at the run: ${state.state}, ${state.loadFailure}`);
  },

  // No file of the page is missing (its icon included); the file given is
  // named beside the chooser; the screen is offered as a PNG only while it
  // shows a picture, F12 left to the browser otherwise.
  async details(session) {
    const failed = [];
    session.browser.listeners.push(({ method, params, sessionId }) => {
      if (sessionId !== session.page.sessionId) return;
      if (method === 'Network.responseReceived' && params.response.status >= 400) failed.push(`${params.response.url}: ${params.response.status}`);
      if (method === 'Network.loadingFailed') failed.push(`${params.requestId}: ${params.errorText}`);
    });
    await session.page.send('Network.enable');
    await session.page.navigate(await session.page.evaluate('location.href'));
    const icon = await session.page.evaluate(`(async () => {
      const response = await fetch(document.querySelector('link[rel~=icon]').href);
      return [response.status, response.headers.get('Content-Type'), (await response.text()).includes('<svg')];
    })()`);
    check(icon[0] === 200 && icon[1] === 'image/svg+xml' && icon[2], `the icon: ${JSON.stringify(icon)}`);
    check(failed.length === 0, `requests of the page that failed: ${failed.join('; ')}`);

    const offered = () => session.page.evaluate("!document.getElementById('save-png').hidden");
    check(!(await offered()), 'Save as PNG is offered before anything ran');
    await session.page.evaluate("document.getElementById('monitor').focus()");
    await session.recordKeys();
    const f12 = { key: 'F12', code: 'F12', keyCode: 123 };
    await session.page.press(f12);
    const bytes = fixture('plasma.gif', ['-size', '640x480', 'plasma:fractal', '-seed', '11', '-colors', '256', 'GIF87:']);
    writeFileSync(join(scratch, 'plasma.gif'), bytes);
    await session.choose('dorvan640', 'I');
    await session.give(join(scratch, 'plasma.gif'));
    const name = await session.page.evaluate("document.getElementById('file-name').textContent");
    check(name === 'plasma.gif', `beside the chooser: ${JSON.stringify(name)}`);
    check(await offered(), 'Save as PNG is not offered at the picture');
    await session.settle(await session.press('escape'));
    check(!(await offered()), 'Save as PNG is offered after the screen went back to text');
    await session.page.press(f12);
    const seen = await session.page.evaluate('keysSeen');
    check(JSON.stringify(seen) === JSON.stringify([['F12', false], ['Escape', true], ['F12', false]]),
      `F12 without a picture: ${JSON.stringify(seen)}`);
  },

  // The sample picture of scripts/show-sample.sh, run with one click by
  // dorvan320 (chosen for it in place of dorvan640, the mode kept), as the
  // native one runs it.
  async sample(session) {
    const made = spawnSync(process.env.MAKE_SAMPLE, [join(scratch, 'sample.GIF')]);
    if (made.error || made.status !== 0) throw new Failure(`make_sample: ${made.stderr || made.error}`);
    const bytes = readFileSync(join(scratch, 'sample.GIF'));
    const served = await session.page.evaluate(`(async () => {
      const bytes = new Uint8Array(await (await fetch('sample.GIF')).arrayBuffer());
      return btoa(String.fromCharCode(...bytes));
    })()`);
    check(Buffer.from(served, 'base64').equals(bytes), 'the page serves another sample than make_sample makes');
    await session.choose('dorvan640', 'P');
    await compareRun(session, {
      program: 'dorvan320', mode: 'P', fileName: 'sample.GIF', bytes, keys: ['Q'], savedName: 'sample.512',
      start: async () => {
        const runs = (await session.state()).runs;
        await session.click('#sample');
        await session.page.waitFor(`z100Page.runs > ${runs} && (z100Page.state === 'waiting' || z100Page.state === 'ended')`, 'the sample');
      },
    });
  },
};


// Helpers of the cases below.

// The program and the mode chosen, as the page's controls show them.
function chosen(session) {
  return session.page.evaluate("[document.getElementById('program').value, document.getElementById('mode').value]");
}

function waitKeyLabels(session) {
  return session.page.evaluate("[...document.querySelectorAll('#wait-keys button')].map((button) => button.textContent)");
}

// A tap of a finger on the wait's key whose label starts with `label`, as
// a touch screen sends it; resolves at the next wait or the end.
async function tapWaitKey(session, label) {
  const waits = (await session.state()).keyWaits;
  const place = await session.page.evaluate(`(() => {
    const button = [...document.querySelectorAll('#wait-keys button')].find((b) => b.textContent.startsWith(${JSON.stringify(label)}));
    if (!button) return null;
    button.scrollIntoView({ block: 'center' });
    const box = button.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  })()`);
  if (!place) throw new Failure(`no key "${label}" at the wait: ${JSON.stringify(await waitKeyLabels(session))}`);
  await session.page.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [place] });
  await session.page.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await session.settle(waits);
}

// A picture of one-dot columns, blue and red in turn, that dorvan640 shows
// as it is stored (the top bits of 0 and 255).
function columnsPicture() {
  return fixture('columns.gif', ['-size', '1x1', 'xc:blue', 'xc:red', '+append', '-write', 'mpr:pair', '+delete',
    '-size', '640x480', 'tile:mpr:pair', 'GIF87:']);
}

// The screen as the browser paints it, in the window's own pixels (one a
// CSS pixel): its RGBA and size.
async function paintedScreen(session) {
  const box = await session.page.evaluate(`(() => {
    const box = document.getElementById('screen').getBoundingClientRect();
    return { x: box.left, y: box.top, width: box.width, height: box.height };
  })()`);
  const { data } = await session.page.send('Page.captureScreenshot', { format: 'png', clip: { ...box, scale: 1 } });
  return readPng(Buffer.from(data, 'base64'));
}

// The relative luminance of a CSS colour "rgb(r, g, b)", and two colours'
// contrast ratio, as WCAG defines them.
function luminance(colour) {
  const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((value) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(one, other) {
  const [light, dark] = [luminance(one), luminance(other)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

const DEVICE_CASES = {
  // A phone (emulated: 390x844, touch, no keyboard): at every wait the keys
  // the program takes are on the page and the status says what they do;
  // a tap on them ends a run with a save (the .512 the native one saves
  // on q), ends one without, takes vantoro p through its ten waits, and
  // ends vantoro p at its first with the break.
  async touch(session) {
    await session.page.send('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 3, mobile: true });
    await session.page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    await session.page.waitFor('innerWidth === 390 && navigator.maxTouchPoints > 0', 'the phone');
    const bytes = fixture('plasma.gif', ['-size', '640x480', 'plasma:fractal', '-seed', '11', '-colors', '256', 'GIF87:']);
    const saving = runNative('dorvan640', 'plasma.gif', bytes, ['plasma', 'I'], 'q');
    const leaving = runNative('dorvan640', 'plasma.gif', bytes, ['plasma', 'I'], ' ');
    writeFileSync(join(scratch, 'plasma.gif'), bytes);
    await session.choose('dorvan640', 'I');
    await session.give(join(scratch, 'plasma.gif'));
    check((await session.state()).state === 'waiting', 'plasma.gif on the phone: no wait');
    const status = await statusText(session);
    check(status.includes('tapped below it') && status.includes('Q saves plasma.512') && status.includes('any other key ends the run'),
      `plasma.gif on the phone: the status says ${JSON.stringify(status)}`);
    await tapWaitKey(session, 'Save plasma.512');
    let state = await session.state();
    check(state.state === 'ended' && state.exitStatus === saving.status, `after the tap on Save: ${state.state}, status ${state.exitStatus}`);
    check(await session.output() === asShown(saving.stdout), `after the tap on Save the text pane shows ${JSON.stringify(await session.output())}`);
    check((await waitKeyLabels(session)).length === 0, 'keys still shown after the run');
    if (check((await session.offered()).includes('plasma.512'), `after the tap on Save: offered ${JSON.stringify(await session.offered())}`))
      compareBytes((await session.downloadOffered('plasma.512')).bytes, saving.saved('plasma.512'), 'plasma.512 saved by a tap');

    await session.give(join(scratch, 'plasma.gif'));
    check(JSON.stringify(await waitKeyLabels(session)) === JSON.stringify(['Save plasma.512 (Q)', 'End without saving']),
      `the keys at dorvan640's wait: ${JSON.stringify(await waitKeyLabels(session))}`);
    await tapWaitKey(session, 'End without saving');
    state = await session.state();
    check(state.state === 'ended' && state.exitStatus === leaving.status && (await session.offered()).length === 0,
      `after the tap on End without saving: ${state.state}, status ${state.exitStatus}, offered ${JSON.stringify(await session.offered())}`);
    check(await session.output() === asShown(leaving.stdout), `after End without saving the text pane shows ${JSON.stringify(await session.output())}`);

    const viewer = runNative('vantoro', 'plasma.512', saving.saved('plasma.512'), ['plasma', 'p'], ' '.repeat(10));
    writeFileSync(join(scratch, 'plasma.512'), saving.saved('plasma.512'));
    await session.choose('vantoro', 'p');
    await session.give(join(scratch, 'plasma.512'));
    for (let wait = 1; wait < viewer.screens.length; ++wait) {
      if (!check((await session.state()).keyWaits === wait, `vantoro p: wait ${(await session.state()).keyWaits}, not ${wait}`)) break;
      check((await statusText(session)).includes(`before plane image ${wait} of 9`), `vantoro p, wait ${wait}: ${JSON.stringify(await statusText(session))}`);
      await tapWaitKey(session, 'Go on');
    }
    compareDots(await canvasDots(session.page), viewer.screens.at(-1), 'vantoro p, its last wait after the taps');
    check(JSON.stringify(await waitKeyLabels(session)) === JSON.stringify(['End the run']), `vantoro's last wait: ${JSON.stringify(await waitKeyLabels(session))}`);
    await tapWaitKey(session, 'End the run');
    state = await session.state();
    check(state.state === 'ended' && state.keyWaits === viewer.screens.length && state.exitStatus === viewer.status,
      `vantoro p by taps: ${state.state}, ${state.keyWaits} waits (natively ${viewer.screens.length}), status ${state.exitStatus}`);

    // Ended at its first wait: the break, as Ctrl-C there ends the native one.
    const broken = runNative('vantoro', 'plasma.512', saving.saved('plasma.512'), ['plasma', 'p'], '\x03');
    await session.give(join(scratch, 'plasma.512'));
    await tapWaitKey(session, 'End the run (Ctrl-C)');
    state = await session.state();
    check(state.state === 'ended' && state.keyWaits === 1 && state.exitStatus === broken.status,
      `vantoro p ended by a tap at its first wait: ${state.state}, ${state.keyWaits} waits, status ${state.exitStatus} (natively ${broken.status})`);
    check(await session.output() === asShown(broken.stdout), `vantoro p ended by a tap: the text pane shows ${JSON.stringify(await session.output())}`);
  },

  // The program and mode chosen stay chosen: the sample runs dorvan320 and
  // the next 640x480 GIF87a runs dorvan640 as given; a saved picture shown
  // with vantoro leaves dorvan640 for the next photo; a .512 given while
  // dorvan640 is chosen is shown by vantoro; a change made while the file
  // is converted is not this run's; mode D of dorvan320 converts nothing
  // and says what the native one says of the file.
  async choices(session, openPage) {
    const big = fixture('big.gif', ['-size', '640x480', 'plasma:fractal', '-seed', '21', '-colors', '200', 'GIF87:']);
    const photo = fixture('photo.png', ['-size', '800x600', 'gradient:red-blue', 'PNG24:']);
    writeFileSync(join(scratch, 'photo.png'), photo);
    await session.choose('dorvan640', 'I');
    const runs = (await session.state()).runs;
    await session.click('#sample');
    await session.page.waitFor(`z100Page.runs > ${runs} && z100Page.state === 'waiting'`, 'the sample');
    check(await session.commandLine() === 'A>dorvan320 sample I\n', `the sample: ${JSON.stringify(await session.commandLine())}`);
    await session.settle(await session.press('escape'));
    check(JSON.stringify(await chosen(session)) === '["dorvan640","I"]', `after the sample: ${JSON.stringify(await chosen(session))} chosen`);
    await compareRun(session, { program: 'dorvan640', mode: 'I', fileName: 'big.gif', bytes: big, keys: ['q'], savedName: 'big.512' });
    check((await session.state()).conversion === null, 'big.gif after the sample was converted');

    const saved = runNative('dorvan640', 'big.gif', big, ['big', 'I'], 'q').saved('big.512');
    const viewer = runNative('vantoro', 'big.512', saved, ['big'], ' ');
    await compareRun(session, {
      program: 'vantoro', mode: '', fileName: 'big.512', bytes: saved, keys: ['space'],
      start: async () => {
        const before = (await session.state()).runs;
        await session.page.evaluate("[...document.querySelectorAll('#downloads button')].find((b) => b.textContent.includes('big.512')).click()");
        await session.page.waitFor(`z100Page.runs > ${before} && z100Page.state === 'waiting'`, 'vantoro');
      },
    });
    check(JSON.stringify(await chosen(session)) === '["dorvan640","I"]', `after Show big.512: ${JSON.stringify(await chosen(session))} chosen`);
    await session.give(join(scratch, 'photo.png'));
    let state = await session.state();
    check(state.program === 'dorvan640' && state.state === 'waiting' && state.conversion !== null,
      `the photo after Show big.512: ${state.program}, ${state.state}, ${state.conversion}`);
    await session.settle(await session.press('escape'));

    // A .512 given while dorvan640 is chosen.
    writeFileSync(join(scratch, 'big.512'), saved);
    await session.give(join(scratch, 'big.512'));
    state = await session.state();
    check(state.program === 'vantoro' && state.runBy === 'vantoro' && await session.commandLine() === 'A>vantoro big\n',
      `big.512 with dorvan640 chosen: ${state.program}, ${JSON.stringify(await session.commandLine())}`);
    if (check(state.state === 'waiting', `big.512 with dorvan640 chosen: ${state.state}`))
      compareDots(await canvasDots(session.page), viewer.screens[0], 'big.512 given while dorvan640 is chosen');
    const notice = await session.page.evaluate("document.getElementById('conversion').textContent");
    check(notice.includes('run by vantoro') && notice.includes('dorvan640 stays chosen'), `big.512 with dorvan640 chosen: ${JSON.stringify(notice)}`);
    await session.settle(await session.press('space'));
    check(JSON.stringify(await chosen(session)) === '["dorvan640","I"]', `after big.512: ${JSON.stringify(await chosen(session))} chosen`);

    // Mode D of dorvan320 on a picture wider than it shows.
    await compareRun(session, { program: 'dorvan320', mode: 'D', fileName: 'big.gif', bytes: big, keys: [] });
    check((await session.state()).conversion === null, `dorvan320 big D converted: ${(await session.state()).conversion}`);

    // The program and mode changed while the GIF87a writer, which the
    // conversion needs, is held on its way.
    const held = await openPage('', async (page) => {
      await page.send('Fetch.enable', { patterns: [{ urlPattern: '*gif87a.mjs*', requestStage: 'Request' }] });
    });
    const paused = held.browser.waitForEvent('Fetch.requestPaused', (params, sessionId) => sessionId === held.page.sessionId);
    await held.choose('dorvan640', 'I');
    await held.page.setInputFile('#file', join(scratch, 'photo.png'));
    const { requestId } = await paused;
    await held.choose('dorvan320', 'P');
    await held.page.send('Fetch.continueRequest', { requestId });
    await held.page.waitFor("z100Page.state === 'waiting' || z100Page.state === 'ended'", 'the converted photo');
    state = await held.state();
    check(state.program === 'dorvan640' && await held.commandLine() === 'A>dorvan640 PHOTO I\n',
      `settings changed during the conversion: ${state.program}, ${JSON.stringify(await held.commandLine())}`);
  },

  // What the visitor needs at the moment they need it: an interlaced
  // GIF87a's advice is shown at the wait, before the key; a converted
  // photo's GIF87a is offered at the wait, the file the native program
  // takes.
  async moments(session) {
    const interlaced = fixture('rows.gif', ['-size', '640x480', 'gradient:red-blue', '-colors', '64', '-interlace', 'GIF', 'GIF87:']);
    writeFileSync(join(scratch, 'rows.gif'), interlaced);
    await session.choose('dorvan640', 'I');
    await session.give(join(scratch, 'rows.gif'));
    const advice = await session.page.evaluate("document.getElementById('advice').textContent");
    check((await session.state()).state === 'waiting' && advice.includes('rows.gif is interlaced'),
      `at the wait of rows.gif the advice is ${JSON.stringify(advice)}`);
    const inView = await outOfView(session, ['#advice']);
    check(inView.length === 0, `the advice at the wait: ${inView.join('; ')}`);
    await session.settle(await session.press('space'));

    const photo = fixture('photo.png', ['-size', '800x600', 'plasma:fractal', '-seed', '3', 'PNG24:']);
    writeFileSync(join(scratch, 'photo.png'), photo);
    await session.give(join(scratch, 'photo.png'));
    check((await session.state()).state === 'waiting', 'photo.png: no wait');
    const offered = await session.offered();
    if (check(JSON.stringify(offered) === '["PHOTO.GIF"]', `at the photo's wait: offered ${JSON.stringify(offered)}`)) {
      const gif = await session.downloadOffered('PHOTO.GIF');
      const native = runNative('dorvan640', 'PHOTO.GIF', gif.bytes, ['PHOTO', 'I'], ' ');
      compareDots(await canvasDots(session.page), native.screens[0], 'photo.png, the GIF87a offered at the wait');
    }
    await session.settle(await session.press('space'));
    check(JSON.stringify(await session.offered()) === '["PHOTO.GIF"]', `after the photo's run: offered ${JSON.stringify(await session.offered())}`);
  },

  // Below 1x every one-dot column keeps its share: no two neighbouring
  // pixels of the painted screen are both of one column's colour (a
  // dropped or doubled dot). At 1x the painted screen is the canvas dot for
  // dot. The screen's size is the same at a picture's wait, after a
  // refusal with its advice, after a conversion and after a save.
  async scaling(session) {
    const columns = columnsPicture();
    const picture = fixture('plasma.gif', ['-size', '640x480', 'plasma:fractal', '-seed', '11', '-colors', '256', 'GIF87:']);
    const version89 = Buffer.concat([Buffer.from('GIF89a', 'latin1'), Buffer.alloc(7), Buffer.from('broken', 'latin1')]);
    const photo = fixture('photo.png', ['-size', '800x600', 'gradient:red-blue', 'PNG24:']);
    const interlaced = fixture('rows.gif', ['-size', '640x480', 'gradient:red-blue', '-colors', '64', '-interlace', 'GIF', 'GIF87:']);
    for (const [name, bytes] of [['columns.gif', columns], ['plasma.gif', picture], ['new.gif', version89], ['photo.png', photo], ['rows.gif', interlaced]])
      writeFileSync(join(scratch, name), bytes);
    await session.choose('dorvan640', 'I');
    for (const [width, height] of [[1366, 657], [1024, 600], [1920, 1080]]) {
      const where = `a window of ${width}x${height}`;
      await session.viewport(width, height);
      await session.give(join(scratch, 'columns.gif'));
      const shown = await session.screenGeometry();
      const painted = await paintedScreen(session);
      if (shown.width < 640) {
        let doubled = 0, first = null;
        for (let y = 0; y < painted.height; y += 7) {
          for (let x = 1; x < painted.width; ++x) {
            const at = (y * painted.width + x) * 4, before = at - 4;
            const blue = (p) => painted.rgba[p + 2] > 200 && painted.rgba[p] < 55;
            const red = (p) => painted.rgba[p] > 200 && painted.rgba[p + 2] < 55;
            if ((blue(at) && blue(before)) || (red(at) && red(before))) {
              doubled += 1;
              first ??= `(${x}, ${y})`;
            }
          }
        }
        check(doubled === 0, `${where}: the screen at ${shown.width}px: ${doubled} neighbouring pixels of one column's colour, the first at ${first}`);
      } else {
        const dots = await canvasDots(session.page);
        const scale = shown.width / 640;
        let differing = 0;
        for (let y = 0; y < painted.height; y += 5)
          for (let x = 0; x < painted.width; x += 3) {
            const from = (Math.floor(y / scale) * 640 + Math.floor(x / scale)) * 4, to = (y * painted.width + x) * 4;
            if (dots.compare(painted.rgba, to, to + 3, from, from + 3) !== 0) differing += 1;
          }
        check(differing === 0, `${where}: ${differing} painted pixels differ from their dots at ${scale}x`);
      }
      await session.settle(await session.press('escape'));

      const sizes = [];
      for (const [name, keys] of [['plasma.gif', ['q']], ['new.gif', []], ['photo.png', ['q']], ['rows.gif', ['space']], ['plasma.gif', ['space']]]) {
        await session.give(join(scratch, name));
        const { width: atWait } = await session.screenGeometry();
        for (const key of keys) await session.settle(await session.press(key));
        sizes.push(`${name} ${atWait}/${(await session.screenGeometry()).width}`);
      }
      check(new Set(sizes.map((entry) => entry.split(' ')[1].split('/')).flat()).size === 1,
        `${where}: the screen's widths from run to run (at the wait/after it): ${sizes.join(', ')}`);
    }
  },

  // Accessibility and small things: the focus outline at 3:1 and more
  // against what lies around it; the canvas named; a main landmark; the
  // status's sentences each with its stop; "1 colour"; the text pane within
  // the page's margins at 390 and 800 pixels; a second file dropped with the first
  // told that it was not run.
  async access(session) {
    await session.page.evaluate("document.getElementById('monitor').focus()");
    const colours = await session.page.evaluate(`(() => {
      const style = getComputedStyle(document.getElementById('monitor'));
      return [style.outlineColor, style.outlineStyle, getComputedStyle(document.body).backgroundColor,
        getComputedStyle(document.getElementById('monitor')).backgroundColor];
    })()`);
    check(colours[1] !== 'none' && contrast(colours[0], colours[2]) >= 3 && contrast(colours[0], colours[3]) >= 3,
      `the focus outline ${colours[0]} (${colours[1]}): ${contrast(colours[0], colours[2]).toFixed(2)}:1 on the page, ` +
      `${contrast(colours[0], colours[3]).toFixed(2)}:1 on the screen`);
    await session.page.send('Accessibility.enable');
    const { nodes } = await session.page.send('Accessibility.getFullAXTree');
    const named = (...roles) => nodes.filter((node) => !node.ignored && roles.includes(node.role?.value)).map((node) => node.name?.value ?? '');
    check(named('main').length === 1, `main landmarks: ${named('main').length}`);
    const images = named('img', 'image');
    check(images.some((name) => name.includes('screen')), `the canvas's name: ${JSON.stringify(images)}`);

    // A code size above 11: the program's line has no stop of its own.
    const good = fixture('good.gif', ['-size', '100x60', 'gradient:red-blue', '-colors', '16', 'GIF87:']);
    const corrupt = Buffer.from(good);
    const image = 13 + (corrupt[10] & 0x80 ? 3 * (2 << (corrupt[10] & 7)) : 0);
    if (corrupt[image] !== 0x2c || corrupt[image + 9] & 0x80) throw new Failure('good.gif: not the image descriptor where it was looked for');
    corrupt[image + 10] = 12;
    const native = await compareRun(session, { program: 'dorvan640', mode: 'I', fileName: 'corrupt.gif', bytes: corrupt, keys: [] });
    const reason = asShown(native.stdout).split('\n').filter((line) => line.trim()).pop().trim();
    const status = await statusText(session);
    check(status.includes(reason) && /[.!?] Give it another file/.test(status) && /[.!?]$/.test(status),
      `a refusal: the status says ${JSON.stringify(status)}`);

    const red = fixture('red.png', ['-size', '100x60', 'xc:red', 'PNG24:']);
    writeFileSync(join(scratch, 'red.png'), red);
    await session.choose('dorvan640', 'I');
    await session.give(join(scratch, 'red.png'));
    const told = (await session.state()).conversion ?? '';
    check(/\b1 colour\b/.test(told) && !told.includes('1 colours'), `a picture of one colour: ${JSON.stringify(told)}`);
    await session.settle(await session.press('space'));

    for (const width of [390, 800]) {
      await session.viewport(width, 800);
      const sticking = await session.page.evaluate(`(() => {
        // Within the body's own box: inside its margins.
        const out = [], body = document.body.getBoundingClientRect();
        for (const selector of ['#console', '#advice', '#notices', 'header', 'footer', '#monitor']) {
          const box = document.querySelector(selector).getBoundingClientRect();
          if (box.left < body.left - 0.5 || box.right > body.right + 0.5)
            out.push(selector + ' ' + Math.round(box.left) + '-' + Math.round(box.right) + ' in ' + Math.round(body.left) + '-' + Math.round(body.right));
        }
        if (document.documentElement.scrollWidth > document.documentElement.clientWidth) {
          const wide = [...document.querySelectorAll('body *')].filter((element) => element.getBoundingClientRect().right > document.documentElement.clientWidth);
          out.push('the page scrolls sideways: ' + document.documentElement.scrollWidth + ' (' + wide.map((element) => element.tagName + '#' + element.id).join(' ') + ')');
        }
        return out;
      })()`);
      check(sticking.length === 0, `at ${width} pixels wide: out of the width: ${sticking.join('; ')}`);
    }

    const first = fixture('a.gif', ['-size', '640x480', 'plasma:fractal', '-seed', '21', '-colors', '200', 'GIF87:']);
    const runs = (await session.state()).runs;
    await session.dropFiles([['a.gif', first], ['b.gif', good]], { together: true });
    const state = await session.state();
    check(state.runs === runs + 1 && state.file === 'a.gif' && state.refused === 'b.gif' && (await statusText(session)).includes('b.gif was not run'),
      `two files in one drop: ${state.runs - runs} runs, of ${state.file}, refused ${state.refused}; ${JSON.stringify(await statusText(session))}`);
  },
};

const CASES = {
  ...VISITOR_CASES,
  ...DEVICE_CASES,
  // A PNG, a JPEG and an animated GIF89a: each made a GIF87a in the page,
  // the notice of what was done shown, the picture on the canvas, and the
  // GIF87a offered beside the saved file; the GIF87a downloaded is one that
  // the native program takes and shows as the page showed it, saving the
  // same file. An interlaced GIF87a is taken, so it runs as given, equal to
  // the native program, with the advice shown.
  async conversions(session) {
    for (const picture of VISITORS_PICTURES) {
      const { fileName, program, base } = picture;
      writeFileSync(join(scratch, fileName), fixture(fileName, picture.make));
      await session.choose(program, 'I');
      await session.give(join(scratch, fileName));
      const state = await session.state();
      const what = `${program}, ${fileName}`;
      check(state.conversion?.includes(`${picture.notice}, `) && state.conversion.endsWith(`run as ${base}.GIF.`),
        `${what}: the conversion told: ${JSON.stringify(state.conversion)}`);
      const notice = await session.page.evaluate("document.getElementById('conversion').textContent");
      check(notice === state.conversion, `${what}: the page shows ${JSON.stringify(notice)}`);
      check(await session.commandLine() === `A>${program} ${base} I\n`, `${what}: the command line ${JSON.stringify(await session.commandLine())}`);
      if (!check(state.state === 'waiting', `${what}: ${state.state} instead of the wait (status ${state.exitStatus})`)) continue;
      const shown = await canvasDots(session.page);
      check(shown.some((value, at) => at % 4 !== 3 && value !== 0), `${what}: the canvas is black`);
      await session.settle(await session.press('q'));
      const offered = await session.offered();
      if (!check(offered.includes(`${base}.GIF`) && offered.includes(`${base}.512`), `${what}: offered ${JSON.stringify(offered)}`)) continue;
      const gif = await session.downloadOffered(`${base}.GIF`);
      const saved = await session.downloadOffered(`${base}.512`);
      const native = runNative(program, `${base}.GIF`, gif.bytes, [base, 'I'], 'q');
      check(native.status === 0 && native.screens.length === 1, `${what}: the native ${program} on the GIF87a downloaded: status ${native.status}`);
      if (native.screens.length) compareDots(shown, native.screens[0], `${what}: the native ${program} on the GIF87a downloaded`);
      compareBytes(saved.bytes, native.saved(`${base}.512`), `${what}: ${base}.512`);
    }
    const interlaced = fixture('rows.gif', ['-size', '640x480', 'gradient:red-blue', '-colors', '64', '-interlace', 'GIF', 'GIF87:']);
    await compareRun(session, { program: 'dorvan640', mode: 'I', fileName: 'rows.gif', bytes: interlaced, keys: ['space'] });
    check((await session.state()).conversion === null, 'the interlaced GIF87a was converted');
    const advice = await session.page.evaluate("document.getElementById('advice').textContent");
    check(advice.includes('rows.gif is interlaced: its rows are shown in the order stored'), `the advice shown: ${JSON.stringify(advice)}`);
  },


  // The text pane and the keys' codes, each rule by a table.
  async tables(session) {
    const panes = await session.page.evaluate(`(async () => {
      const { ConsolePane } = await import('./console_pane.js');
      return ${JSON.stringify(PANE_CASES)}.map(([, bytes]) => {
        const pane = new ConsolePane(document.createElement('pre'));
        pane.startRun('test');
        pane.beep = () => {};
        for (const byte of bytes) pane.write(byte.charCodeAt(0));
        return [pane.output.textContent, !pane.cursor.hidden];
      });
    })()`);
    PANE_CASES.forEach(([name, , text, cursor], index) => {
      const [shown, cursorShown] = panes[index];
      check(shown === text && cursorShown === cursor,
        `pane, ${name}: shows ${JSON.stringify(shown)} (cursor ${cursorShown}), wanted ${JSON.stringify(text)} (cursor ${cursor})`);
    });
    const keys = await session.page.evaluate(`(async () => {
      const { keyCodes, pageAction } = await import('./keys.js');
      return ${JSON.stringify(KEY_CASES)}.map(([event]) => pageAction(event) || keyCodes(event));
    })()`);
    KEY_CASES.forEach(([event, wanted], index) => {
      check(JSON.stringify(keys[index]) === JSON.stringify(wanted),
        `key ${JSON.stringify(event)}: ${JSON.stringify(keys[index])}, wanted ${JSON.stringify(wanted)}`);
    });
  },

  // A full-screen picture: the canvas at the wait, the saved file on q,
  // shown again by vantoro from the page, and the screenshots of the button
  // and of F12; the screen at a whole multiple of 640x480.
  async dorvan640(session) {
    const bytes = fixture('plasma.gif', ['-size', '640x480', 'plasma:fractal', '-seed', '11', '-colors', '256', 'GIF87:']);
    const native = runNative('dorvan640', 'plasma.gif', bytes, ['plasma', 'I'], 'q');
    writeFileSync(join(scratch, 'plasma.gif'), bytes);
    await session.choose('dorvan640', 'I');
    await session.give(join(scratch, 'plasma.gif'));
    const screenshot = await session.download("document.getElementById('save-png').click()");
    check(screenshot.name === 'plasma-screen1.png', `the screenshot is named ${screenshot.name}`);
    compareDots(readPng(screenshot.bytes).rgba, native.screens[0], 'the screenshot of the button');
    const geometry = await session.screenGeometry();
    const scale = geometry.width / 640;
    check(Number.isInteger(scale) && scale >= 1 && geometry.height === 480 * scale,
      `the screen is shown at ${geometry.width}x${geometry.height}, no whole multiple of 640x480`);
    const f12 = await session.download(() => session.page.press({ key: 'F12', code: 'F12', keyCode: 123 }));
    check(f12.name === 'plasma-screen2.png', `the screenshot of F12 is named ${f12.name}`);
    compareDots(readPng(f12.bytes).rgba, native.screens[0], 'the screenshot of F12');
    await session.press('escape');  // ends this run without a save
    await session.settle(1);
    const saving = await compareRun(session, { program: 'dorvan640', mode: 'I', fileName: 'plasma.gif', bytes, keys: ['q'], savedName: 'plasma.512' });
    // The saved file shown again by vantoro from the page's button.
    const viewer = runNative('vantoro', 'plasma.512', saving.saved('plasma.512'), ['plasma'], ' ');
    const runs = (await session.state()).runs;
    await session.page.evaluate("[...document.querySelectorAll('#downloads button')].find((button) => button.textContent.includes('plasma.512')).click()");
    await session.page.waitFor(`z100Page.runs > ${runs} && z100Page.state === 'waiting'`, 'vantoro to wait');
    check(await session.commandLine() === 'A>vantoro plasma\n', `vantoro's command line: ${JSON.stringify(await session.commandLine())}`);
    compareDots(await canvasDots(session.page), viewer.screens[0], 'vantoro on the saved plasma.512');
    await session.settle(await session.press('space'));
    const end = await session.state();
    check(end.state === 'ended' && end.exitStatus === viewer.status, `vantoro ended ${end.state} with ${end.exitStatus}, natively ${viewer.status}`);
    check(await session.output() === asShown(viewer.stdout), `vantoro's text: ${JSON.stringify(await session.output())}`);
  },

  // The canvas while the program draws, on a page that shows a frame every
  // 16 reads of the file instead of every frame's time (so that no clock
  // decides what is seen): each frame shows the rows stored so far as the
  // finished picture has them and the rows not yet stored as the clear
  // screen (black), one row between them maybe half stored; the rows shown
  // grow from frame to frame, and some frames come with the picture neither
  // begun nor complete. The finished canvas is the native screen.
  async frames(session, openPage) {
    const bytes = fixture('noise.gif', ['-size', '640x480', 'xc:gray', '+noise', 'Random', '-colors', '250', 'GIF87:']);
    const native = runNative('dorvan640', 'noise.gif', bytes, ['noise', 'P'], ' ');
    writeFileSync(join(scratch, 'noise.gif'), bytes);
    const counted = await openPage('?frame-reads=16');
    await counted.page.evaluate(`(() => {
      // Each frame's rows, as a hash of the row's dots or 'black'.
      window.framesSeen = [];
      window.canvasRows = () => {
        const dots = document.getElementById('screen').getContext('2d').getImageData(0, 0, 640, 480).data;
        const rows = [];
        for (let row = 0; row < 480; ++row) {
          let hash = 2166136261, black = true;
          for (let at = row * 2560; at < (row + 1) * 2560; ++at) {
            hash = Math.imul(hash ^ dots[at], 16777619);
            if (at % 4 !== 3 && dots[at] !== 0) black = false;
          }
          rows.push(black ? 'black' : hash >>> 0);
        }
        return rows;
      };
      z100Page.onFrame = () => framesSeen.push(canvasRows());
    })()`);
    await counted.choose('dorvan640', 'P');
    await counted.give(join(scratch, 'noise.gif'));
    const state = await counted.state();
    if (!check(state.state === 'waiting', `dorvan640 noise P: ${state.state} instead of the wait`)) return;
    compareDots(await canvasDots(counted.page), native.screens[0], 'dorvan640 noise P, the finished canvas');
    // Per frame: the rows from the top as in the finished picture, and the
    // row from which on all are black.
    const progress = await counted.page.evaluate(`(() => {
      const last = canvasRows();
      return framesSeen.map((rows) => {
        let stored = 0;
        while (stored < 480 && rows[stored] === last[stored]) ++stored;
        let blackFrom = 480;
        while (blackFrom > 0 && rows[blackFrom - 1] === 'black') --blackFrom;
        return [stored, blackFrom];
      });
    })()`);
    check(state.framesShown === progress.length, `${state.framesShown} frames told, ${progress.length} seen`);
    let before = 0, midway = 0;
    progress.forEach(([stored, blackFrom], frame) => {
      check(blackFrom <= stored + 1, `frame ${frame + 1}: rows ${stored} to ${blackFrom - 1} neither as stored nor black`);
      check(stored >= before, `frame ${frame + 1}: ${stored} rows shown, ${before} in the frame before`);
      before = stored;
      if (stored > 0 && stored < 479) midway += 1;
    });
    check(midway >= 10, `${midway} frames show the picture part drawn: ${JSON.stringify(progress)}`);
    await counted.settle(await counted.press('space'));
    check((await counted.state()).state === 'ended', 'the run did not end after the key');
    for (const error of counted.page.errors) check(false, `uncaught in the page: ${error.exception?.description || error.text}`);
  },

  // The magnifying build, progressive, an interlaced GIF in upper case
  // dropped on the page, saved with Q.
  async dorvan320(session) {
    const bytes = fixture('small.gif', ['-size', '320x240', 'plasma:fractal', '-seed', '12', '-colors', '64', '-interlace', 'GIF', 'GIF87:']);
    await compareRun(session, { program: 'dorvan320', mode: 'P', fileName: 'SMALL.GIF', bytes, keys: ['Q'], savedName: 'SMALL.512', drop: true });
  },

  // A picture file that the native dorvan640 saved, shown again; with p, one
  // wait before each plane image, keys that send two codes filling two waits.
  async vantoro(session) {
    const gif = fixture('logo.gif', ['logo:', '-resize', '640x480!', '-colors', '200', 'GIF87:']);
    const saved = runNative('dorvan640', 'logo.gif', gif, ['logo', 'I'], 'q').saved('logo.512');
    if (!saved) throw new Failure('the native dorvan640 saved no logo.512');
    await compareRun(session, { program: 'vantoro', mode: '', fileName: 'logo.512', bytes: saved, keys: ['space'] });
    await compareRun(session, { program: 'vantoro', mode: 'p', fileName: 'logo.512', bytes: saved,
      keys: ['up', 'space', 'f2', 'q', 'up', 'escape', 'up'] });
  },

  // The messages of a good file in mode D, of a GIF89a file that no browser
  // can read (so the page gives it as it is) and of a cut one, each as the
  // native program prints it, the page usable after each; then keys at the
  // wait that end without a save, Ctrl-C as a break.
  async messages(session) {
    const good = fixture('good.gif', ['-size', '100x60', 'gradient:red-blue', '-colors', '16', 'GIF87:']);
    const version89 = Buffer.concat([Buffer.from('GIF89a', 'latin1'), Buffer.alloc(7), Buffer.from('broken', 'latin1')]);
    const cut = good.subarray(0, Math.floor(good.length * 0.6));
    for (const program of ['dorvan640', 'dorvan320']) {
      await compareRun(session, { program, mode: 'D', fileName: 'good.gif', bytes: good, keys: [] });
      await compareRun(session, { program, mode: 'I', fileName: 'new.gif', bytes: version89, keys: [] });
      await compareRun(session, { program, mode: 'I', fileName: 'cut.gif', bytes: cut, keys: [] });
      await compareRun(session, { program, mode: 'I', fileName: 'good.gif', bytes: good, keys: ['ctrlC'] });
    }
    await compareRun(session, { program: 'dorvan640', mode: 'P', fileName: 'good.gif', bytes: good, keys: ['up'] });
    await compareRun(session, { program: 'vantoro', mode: '', fileName: 'good.gif', bytes: good, keys: [] });
    await compareRun(session, { program: 'vantoro', mode: '', fileName: 'cut.512', bytes: Buffer.alloc(1000), keys: [] });
  },
};

async function main() {
  const name = process.argv[2];
  if (!CASES[name]) {
    console.error(`usage: node page_test.mjs ${Object.keys(CASES).join('|')}`);
    process.exit(2);
  }
  const site = process.env.SITE;
  if (!site || !existsSync(join(site, 'index.html'))) skip(`the page is not built in ${site} (scripts/setup.sh --tests builds it)`);
  for (const [program, path] of Object.entries({ ...NATIVE, make_sample: process.env.MAKE_SAMPLE }))
    if (!path || !existsSync(path)) skip(`the native ${program} is not built (${path})`);
  const chromium = findChromium();
  if (!chromium) skip('no Chromium here (chromium on PATH or CHROMIUM); scripts/setup.sh --tests installs it');
  if (spawnSync('convert', ['-version']).status !== 0) skip("ImageMagick's convert is missing; scripts/setup.sh --tests installs it");

  rmSync(scratch, { recursive: true, force: true });
  const downloads = join(scratch, 'downloads');
  mkdirSync(downloads, { recursive: true });
  const { server, address } = await serveSite(site);
  const browser = await Browser.launch(chromium);
  try {
    const session = await PageSession.open(browser, address, downloads);
    await CASES[name](session, (query, prepare) => PageSession.open(browser, address + query, downloads, prepare));
    for (const error of session.page.errors) check(false, `uncaught in the page: ${error.exception?.description || error.text}`);
  } catch (error) {
    failures.push(error instanceof Failure ? error.message : error.stack);
  } finally {
    await browser.close();
    server.close();
  }
  for (const failure of failures) console.log(`FAILED: ${failure}`);
  if (failures.length) process.exit(1);
  console.log(`${name}: the page matches the native programs`);
}

await main();
