// Pictures the page converts for the board, in headless Chromium: colour
// photographs shown at the fidelity goal, the GIF87a offered under an
// MS-DOS name, and the dither choice.
//
// Usage: node photo_test.mjs CASE   (the cases are in CASES below)
// Settings: SITE (the built page's folder), SCRATCH (a folder the test may
// fill), SKIMAGE_DATA (the photos' folder, else python3-skimage's),
// CHROMIUM (optional). Exit status 0, 1 on a failure, 77 when the test
// cannot be had here (said why).
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { Browser, findChromium } from './browser.mjs';
import { canvasDots, check, failures, skip } from './outcome.mjs';
import { serveSite } from '../../web/serve.mjs';
import { GOALS, PHOTOS, PHOTO_FOLDER, SPREAD, area, coveredArea, fidelity, fittedPhoto } from '../../bench/fidelity.mjs';

const scratch = process.env.SCRATCH;

// The levels the programs show of a palette entry's component byte c, as
// the monitor's intensities round(level * 255 / 7): dorvan640 its top 3
// bits; dorvan320 the mean of its 2x2 dots, base level c / 36 and one dot
// raised for each of 7, 14, 21, 28 that c % 36 exceeds.
const intensity = (level) => Math.round((level * 255) / 7);
const SHOWN = {
  dorvan640: (c) => intensity(c >> 5),
  dorvan320: (c) => {
    const base = Math.floor(c / 36), rest = c % 36;
    const raised = [7, 14, 21, 28].filter((threshold) => rest > threshold).length;
    return ((4 - raised) * intensity(base) + raised * intensity(Math.min(7, base + 1))) / 4;
  },
};
// The bytes a palette entry holds: for dorvan640 the intensity of a level;
// for dorvan320 the middle of a quarter's bytes (36q+3, +11, +18, +25; 253
// for level 7).
const ENTRY_BYTES = {
  dorvan640: [0, 36, 73, 109, 146, 182, 219, 255],
  dorvan320: [...Array.from({ length: 7 }, (_, q) => [3, 11, 18, 25].map((m) => 36 * q + m)).flat(), 253],
};

// A PNG of 8-bit RGB dots and no colour chunks, so that the browser reads
// its dots as they are.
function pngFile(width, height, rgb) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const typed = Buffer.concat([Buffer.from(type, 'latin1'), body]);
    const length = Buffer.alloc(4), sum = Buffer.alloc(4);
    length.writeUInt32BE(body.length);
    sum.writeUInt32BE(crc(typed));
    return Buffer.concat([length, typed, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((3 * width + 1) * height);
  for (let y = 0; y < height; y += 1) Buffer.from(rgb.subarray(3 * width * y, 3 * width * (y + 1))).copy(raw, y * (3 * width + 1) + 1);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A small picture of smooth colours: a hue sweep across, light to dark down.
function sweep(width, height) {
  const rgb = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const light = 1 - (0.8 * y) / (height - 1);
      const at = 3 * (y * width + x);
      rgb[at] = Math.round(255 * light * (0.5 + 0.5 * Math.cos((2 * Math.PI * x) / width)));
      rgb[at + 1] = Math.round(255 * light * (0.5 + 0.5 * Math.cos((2 * Math.PI * x) / width - 2.1)));
      rgb[at + 2] = Math.round(255 * light * (0.5 + 0.5 * Math.cos((2 * Math.PI * x) / width + 2.1)));
    }
  }
  return rgb;
}

// Each dot of a GIF as the RGB bytes of its palette entry (ImageMagick reads it).
function gifEntries(bytes, width, height) {
  const path = join(scratch, `read-${Math.random().toString(36).slice(2)}.gif`);
  writeFileSync(path, bytes);
  const read = spawnSync('convert', [path, '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 24 });
  if (read.status !== 0 || read.stdout.length !== width * height * 3) throw new Error(`convert could not read the GIF87a offered: ${read.stderr}`);
  return read.stdout;
}

class Visitor {
  // `downloads`: the folder the browser saves the files it is given into.
  constructor(browser, page, downloads) {
    Object.assign(this, { browser, page, downloads });
  }

  async choose(program, dither = 'diffusion') {
    await this.page.evaluate(`(() => {
      const program = document.getElementById('program');
      program.value = ${JSON.stringify(program)};
      program.dispatchEvent(new Event('change'));
      document.getElementById('mode').value = 'I';
      document.getElementById('dither').value = ${JSON.stringify(dither)};
    })()`);
  }

  state() {
    return this.page.evaluate('({...z100Page})');
  }

  // Gives the page a file through its chooser; resolves at the run's first
  // wait or its end.
  async give(path) {
    const { runs } = await this.state();
    await this.page.setInputFile('#file', path);
    await this.waitForRun(runs);
  }

  async waitForRun(runs) {
    await this.page.waitFor(`z100Page.runs > ${runs} && (z100Page.state === 'waiting' || z100Page.state === 'ended')`,
      'the run to wait or end', 120000);
  }

  // Ends the run at its wait with a key that saves nothing, or with q.
  async end(key = 'Escape') {
    const press = key === 'q' ? { key: 'q', code: 'KeyQ', windowsVirtualKeyCode: 81, text: 'q' }
      : { key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 };
    await this.page.send('Input.dispatchKeyEvent', { type: press.text ? 'keyDown' : 'rawKeyDown', ...press });
    await this.page.send('Input.dispatchKeyEvent', { type: 'keyUp', key: press.key, code: press.code, windowsVirtualKeyCode: press.windowsVirtualKeyCode });
    await this.page.waitFor("z100Page.state === 'ended'", 'the run to end');
  }

  canvas() {
    return canvasDots(this.page);
  }

  // The files offered for download, by name, and the bytes of one.
  offered() {
    return this.page.evaluate("[...document.querySelectorAll('#downloads a')].map((link) => link.download)");
  }

  // Downloaded as a visitor downloads it, with a click on its link (the
  // page's policy lets none of its scripts fetch the link itself).
  async offeredBytes(name) {
    const begun = this.browser.waitForEvent('Browser.downloadWillBegin');
    const ended = this.browser.waitForEvent('Browser.downloadProgress', (params) => params.state !== 'inProgress');
    ended.catch(() => {});
    await this.page.evaluate(`[...document.querySelectorAll('#downloads a')].find((link) => link.download === ${JSON.stringify(name)}).click()`);
    const { guid } = await begun;
    const done = await ended;
    if (done.guid !== guid || done.state !== 'completed') throw new Error(`the download of ${name}: ${done.state}`);
    return readFileSync(join(this.downloads, guid));
  }

  commandLine() {
    return this.page.evaluate("[...document.querySelectorAll('#console .command')].pop().textContent");
  }
}

// The GIF87a's size: its logical screen's width and height.
function gifSize(bytes) {
  return [bytes.readUInt16LE(6), bytes.readUInt16LE(8)];
}

// The generic recipe's best on colour photographs (no board awareness:
// 26-30 dB on dorvan640, 35.5-37 dB on dorvan320): no photo may be shown
// worse.
const GENERIC_BEST = { dorvan640: 30, dorvan320: 37 };

const mean = (values) => values.reduce((a, b) => a + b) / values.length;

const CASES = {
  // Each photo given to the page as a visitor gives it (error diffusion, the
  // default), for each DORVAN build: the screen it shows against the photo
  // fitted to the area it covers, at the goal as the mean (43 dB on
  // dorvan640, 41 on dorvan320), none more than 1.5 dB below it, none worse
  // than the generic recipe. The status tells the conversion's progress
  // meanwhile.
  async photos(visitor) {
    const missing = PHOTOS.filter((name) => !existsSync(join(PHOTO_FOLDER, name)));
    if (missing.length) skip(`the photos ${missing.join(', ')} are not in ${PHOTO_FOLDER} (scripts/setup.sh --tests installs python3-skimage)`);
    await visitor.page.evaluate(`(() => {
      window.statusSeen = [];
      new MutationObserver(() => statusSeen.push(document.getElementById('status').textContent))
        .observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
    })()`);
    for (const program of Object.keys(GOALS)) {
      const figures = [];
      for (const name of PHOTOS) {
        await visitor.choose(program);
        await visitor.give(join(PHOTO_FOLDER, name));
        const state = await visitor.state();
        if (!check(state.state === 'waiting' && state.conversion, `${program}, ${name}: ${state.state}, ${state.conversion}, ${state.error}`)) continue;
        const screen = await visitor.canvas();
        // The files made are offered once the run ends.
        await visitor.end();
        const gif = await visitor.offeredBytes((await visitor.offered()).find((file) => file.endsWith('.GIF')));
        const [width, height] = coveredArea(program, ...gifSize(gif));
        const db = fidelity(area(screen, 640, width, height), fittedPhoto(join(PHOTO_FOLDER, name), width, height), width, height);
        figures.push([name, db]);
      }
      if (figures.length !== PHOTOS.length) continue;
      const average = mean(figures.map(([, db]) => db));
      const table = figures.map(([name, db]) => `${name} ${db.toFixed(2)} dB`).join(', ');
      console.log(`${program}: ${table}; mean ${average.toFixed(2)} dB`);
      check(average >= GOALS[program], `${program}: mean ${average.toFixed(2)} dB, below ${GOALS[program]} dB (${table})`);
      for (const [name, db] of figures) {
        check(db >= average - SPREAD, `${program}, ${name}: ${db.toFixed(2)} dB, more than ${SPREAD} dB below the mean ${average.toFixed(2)}`);
        check(db > GENERIC_BEST[program], `${program}, ${name}: ${db.toFixed(2)} dB, no better than the generic recipe`);
      }
    }
    const told = await visitor.page.evaluate('statusSeen');
    check(told.some((text) => /converting it \(\d+%\)\.$/.test(text)), `the status never told the progress: ${JSON.stringify(told.slice(0, 5))}`);
  },

  // The GIF87a made of a file gets an MS-DOS 8.3 name, the program runs on
  // its base name and so saves a .512 of that name; the page says the name.
  // The names worked by hand from MS-DOS's rules.
  async names(visitor) {
    const picture = pngFile(40, 30, sweep(40, 30));
    const gif89 = spawnSync('convert', ['-size', '40x30', 'gradient:red-blue', 'GIF:-']).stdout;
    const NAMES = [
      ['holiday photo.jpg', picture, 'HOLIDAYP'],  // the space dropped, cut to 8
      ['HOLIDAY.GIF', gif89, 'HOLIDA~1'],  // a GIF89a: its own name is taken
      ['holiday.gif', gif89, 'HOLIDA~1'],  // taken in any case
      ['a.very.long.name.png', picture, 'AVERYLON'],  // only the last extension goes
      ["été (2024)!.png", picture, 'T(2024)!'],  // letters MS-DOS lacks dropped, its marks kept
      ['+++.png', picture, 'PICTURE'],  // nothing left
    ];
    for (const [fileName, bytes, base] of NAMES) {
      const folder = join(scratch, `name-${base}-${Math.random().toString(36).slice(2)}`);
      mkdirSync(folder);
      writeFileSync(join(folder, fileName), bytes);
      await visitor.choose('dorvan640');
      await visitor.give(join(folder, fileName));
      const state = await visitor.state();
      check(state.conversion?.endsWith(`run as ${base}.GIF.`), `${fileName}: the page says ${JSON.stringify(state.conversion)}`);
      check(await visitor.commandLine() === `A>dorvan640 ${base} I\n`, `${fileName}: the command line ${JSON.stringify(await visitor.commandLine())}`);
      if (!check(state.state === 'waiting', `${fileName}: ${state.state} instead of the wait`)) continue;
      await visitor.end('q');
      const offered = await visitor.offered();
      check(JSON.stringify(offered.sort()) === JSON.stringify([`${base}.512`, `${base}.GIF`]), `${fileName}: offered ${JSON.stringify(offered)}`);
    }
    // The numbered names where the first ones are taken.
    const numbered = await visitor.page.evaluate(`(async () => {
      const { dosName } = await import('./convert.js');
      const taken = ['HOLIDAY.GIF', ...Array.from({ length: 9 }, (_, n) => 'holida~' + (n + 1) + '.gif')];
      return [dosName('holiday.png', taken.slice(0, 3)), dosName('holiday.png', taken), dosName('ab.png', ['AB.GIF']),
        dosName('holiday.png', [...taken, 'HOLID~10.GIF'])];
    })()`);
    check(JSON.stringify(numbered) === JSON.stringify(['HOLIDA~3.GIF', 'HOLID~10.GIF', 'AB~1.GIF', 'HOLID~11.GIF']),
      `the numbered names: ${JSON.stringify(numbered)}`);
  },

  // The conversion's worker, the library it loads or the board's colours
  // (its module or its WebAssembly) missing from the page's server: the
  // status says which file did not arrive, in words.
  async fetches(visitor, openSite) {
    const path = join(scratch, 'small.png');
    writeFileSync(path, pngFile(40, 30, sweep(40, 30)));
    for (const missing of ['image-q.mjs', 'board_colours.mjs', 'board_colours.wasm', 'convert_worker.js']) {
      const visit = await openSite(missing);
      await visit.choose('dorvan640');
      await visit.give(path);
      const state = await visit.state();
      const status = await visit.page.evaluate("document.getElementById('status').textContent");
      check(state.state === 'ended' && state.conversion === null && status.includes(`${missing} did not arrive`) && !/Error|undefined/.test(status),
        `${missing} missing: ${state.state}, the status says ${JSON.stringify(status)}`);
    }
  },

  // The three dither choices on a picture that needs no fitting, for each
  // DORVAN build: each entry is one of the bytes the program shows as a
  // level; the three give different pictures; with none each dot is the
  // colour shown nearest to the picture's; the dithers come nearer the
  // picture, as the eye mixes the dots, than the nearest colour does;
  // choosing another after the run shows its picture at once.
  async dithers(visitor) {
    const [width, height] = [160, 120];
    const rgb = sweep(width, height);
    const path = join(scratch, 'sweep.png');
    writeFileSync(path, pngFile(width, height, rgb));
    for (const program of Object.keys(SHOWN)) {
      const shown = {};
      const screens = {};
      for (const dither of ['diffusion', 'ordered', 'none']) {
        const what = `${program}, ${dither}`;
        await visitor.choose(program, dither);
        await visitor.give(path);
        const state = await visitor.state();
        if (!check(state.state === 'waiting', `${what}: ${state.state} instead of the wait`)) continue;
        screens[dither] = await visitor.canvas();
        await visitor.end();
        const gif = await visitor.offeredBytes((await visitor.offered()).find((file) => file.endsWith('.GIF')));
        const entries = gifEntries(gif, width, height);
        const strange = [...new Set(entries)].filter((byte) => !ENTRY_BYTES[program].includes(byte));
        check(strange.length === 0, `${what}: entries hold bytes the program shows as no level: ${strange}`);
        // As numbers: dorvan320 shows quarters between whole intensities.
        shown[dither] = Array.from(entries, (byte) => SHOWN[program](byte));
        const [areaWidth, areaHeight] = coveredArea(program, width, height);
        const photo = fittedPhoto(path, areaWidth, areaHeight);
        shown[`${dither} fidelity`] = fidelity(area(screens[dither], 640, areaWidth, areaHeight), photo, areaWidth, areaHeight);
      }
      if (Object.keys(screens).length !== 3) continue;
      // Another choice once the run has ended runs the same file again with it.
      const { runs } = await visitor.state();
      await visitor.page.evaluate(`(() => {
        const dither = document.getElementById('dither');
        dither.value = 'diffusion';
        dither.dispatchEvent(new Event('change'));
      })()`);
      await visitor.waitForRun(runs);
      check((await visitor.state()).state === 'waiting' && (await visitor.canvas()).equals(screens.diffusion),
        `${program}: error diffusion chosen again after a run does not show its picture again`);
      await visitor.end();
      check(!screens.diffusion.equals(screens.ordered) && !screens.diffusion.equals(screens.none) && !screens.ordered.equals(screens.none),
        `${program}: two dither choices show the same picture`);
      // None: no colour of the picture's lies nearer the dot than its own.
      const colours = new Map();
      for (let at = 0; at < shown.none.length; at += 3) colours.set(shown.none.slice(at, at + 3).join(), shown.none.slice(at, at + 3));
      let farther = 0, first = null;
      for (let at = 0; at < rgb.length; at += 3) {
        const distance = (colour) => (colour[0] - rgb[at]) ** 2 + (colour[1] - rgb[at + 1]) ** 2 + (colour[2] - rgb[at + 2]) ** 2;
        const own = distance(shown.none.slice(at, at + 3));
        const nearest = Math.min(...[...colours.values()].map(distance));
        if (own > nearest + 1e-9) {
          farther += 1;
          first ??= `dot ${at / 3}: ${[...rgb.subarray(at, at + 3)]} shown as ${shown.none.slice(at, at + 3)}`;
        }
      }
      check(farther === 0, `${program}, none: ${farther} dots are not the nearest colour, the first ${first}`);
      for (const dither of ['diffusion', 'ordered']) {
        check(shown[`${dither} fidelity`] > shown['none fidelity'] + 1,
          `${program}: ${dither} ${shown[`${dither} fidelity`].toFixed(2)} dB, not nearer than none ${shown['none fidelity'].toFixed(2)} dB`);
      }
    }
  },
};

async function main() {
  const name = process.argv[2];
  if (!CASES[name]) {
    console.error(`usage: node photo_test.mjs ${Object.keys(CASES).join('|')}`);
    process.exit(2);
  }
  const site = process.env.SITE;
  if (!site || !existsSync(join(site, 'index.html'))) skip(`the page is not built in ${site} (scripts/setup.sh --tests builds it)`);
  const chromium = findChromium();
  if (!chromium) skip('no Chromium here (chromium on PATH or CHROMIUM); scripts/setup.sh --tests installs it');
  if (spawnSync('convert', ['-version']).status !== 0) skip("ImageMagick's convert is missing; scripts/setup.sh --tests installs it");

  rmSync(scratch, { recursive: true, force: true });
  mkdirSync(scratch, { recursive: true });
  const { server, address } = await serveSite(site);
  const servers = [server];
  const browser = await Browser.launch(chromium);
  const downloads = join(scratch, 'downloads');
  mkdirSync(downloads);
  await browser.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
  const pages = [];
  try {
    const page = await browser.newPage();
    pages.push(page);
    await page.navigate(address);
    // The page from a copy of the site without one of its files.
    const openSite = async (missing) => {
      const copy = join(scratch, `site-without-${missing}`);
      cpSync(site, copy, { recursive: true });
      rmSync(join(copy, missing));
      const served = await serveSite(copy);
      servers.push(served.server);
      const visit = await browser.newPage();
      pages.push(visit);
      await visit.navigate(served.address);
      return new Visitor(browser, visit, downloads);
    };
    await CASES[name](new Visitor(browser, page, downloads), openSite);
    for (const error of pages.flatMap((each) => each.errors)) check(false, `uncaught in the page: ${error.exception?.description || error.text}`);
  } catch (error) {
    failures.push(error.stack);
  } finally {
    await browser.close();
    for (const each of servers) each.close();
  }
  for (const failure of failures) console.log(`FAILED: ${failure}`);
  if (failures.length) process.exit(1);
  console.log(`${name}: as wanted`);
}

await main();
