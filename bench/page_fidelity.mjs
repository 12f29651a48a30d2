// The page's conversion of photographs, as fidelity (bench/fidelity.mjs):
// each photo converted in the page (headless Chromium) for each DORVAN
// build with each dither choice, and with the conversion the page made
// before it knew the board (image-q's palette of the picture's 24-bit
// colours, its defaults), each GIF87a then shown by the native program
// (the page's screen is the native one for the same GIF), its Z100_SCREEN
// picture against the photo fitted to the area it covers.
// Usage: node bench/page_fidelity.mjs [RECIPE_JSON [WAYS]] | tasks | --pictures FOLDER
// (tasks: the page's main thread while it converts, below; --pictures:
// the side-by-side crops of the cat, below)
// Settings: SITE (default build-web/site), DORVAN640 and DORVAN320 (default
// build/), SKIMAGE_DATA (the photos' folder), CHROMIUM.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Browser, findChromium } from '../tests/web/browser.mjs';
import { readPng } from '../tests/web/png.mjs';
import { serveSite } from '../web/serve.mjs';
import { PHOTOS, PHOTO_FOLDER, GOALS, area, coveredArea, fidelity, fittedPhoto } from './fidelity.mjs';

const ROOT = fileURLToPath(new URL('..', import.meta.url));
const SITE = process.env.SITE || join(ROOT, 'build-web/site');
const NATIVE = {
  dorvan640: process.env.DORVAN640 || join(ROOT, 'build/dorvan640'),
  dorvan320: process.env.DORVAN320 || join(ROOT, 'build/dorvan320'),
};
// today: the page's conversion before this one, as it was; generic: its
// colours (image-q's palette of the picture's 24-bit colours, its defaults)
// of the picture as fitted now; then the three dither choices.
const WAYS = ['today', 'generic', 'diffusion', 'ordered', 'none'];

// In the page: the GIF87a of the photo (base64) for the program, made the
// way asked, and the main thread's time for it.
const CONVERT_IN_PAGE = `async (photo64, program, way, recipe) => {
  const photo = await import('./photo.js');
  const { gif87aFile } = await import('./convert.js');
  const imageQ = await import('./image-q.mjs');
  const bytes = Uint8Array.from(atob(photo64), (c) => c.charCodeAt(0));
  const started = performance.now();
  let fitted;
  if (way === 'today') {
    // As the page fitted a picture before: the browser's own smoothing, its colours made the screen's.
    const picture = await createImageBitmap(new Blob([bytes]));
    const [widest, tallest] = photo.LARGEST_SHOWN[program];
    const scale = Math.min(1, widest / picture.width, tallest / picture.height);
    const width = Math.max(1, Math.round(picture.width * scale)), height = Math.max(1, Math.round(picture.height * scale));
    const drawing = new OffscreenCanvas(width, height).getContext('2d');
    drawing.fillStyle = '#fff';
    drawing.fillRect(0, 0, width, height);
    drawing.imageSmoothingQuality = 'high';
    drawing.drawImage(picture, 0, 0, width, height);
    fitted = { width, height, dots: drawing.getImageData(0, 0, width, height).data };
  } else {
    fitted = photo.fitPicture(await createImageBitmap(new Blob([bytes]), photo.BITMAP_OPTIONS), program);
  }
  let made;
  if (way === 'today' || way === 'generic') {
    const points = imageQ.utils.PointContainer.fromUint8Array(new Uint8Array(fitted.dots), fitted.width, fitted.height);
    const palette = imageQ.buildPaletteSync([points], { colors: 256 });
    const reduced = imageQ.applyPaletteSync(points, palette).toUint32Array();
    const colours = palette.getPointContainer().toUint32Array();
    const indexOf = new Map();
    colours.forEach((colour, index) => { if (!indexOf.has(colour)) indexOf.set(colour, index); });
    const table = new Uint8Array(colours.length * 3);
    colours.forEach((colour, index) => table.set([colour & 255, (colour >>> 8) & 255, (colour >>> 16) & 255], 3 * index));
    made = { width: fitted.width, height: fitted.height, table, pixels: reduced.map((colour) => indexOf.get(colour)) };
    made.pixels = Uint8Array.from(made.pixels);
  } else {
    made = await photo.boardPicture(fitted, program, way, undefined, recipe);
  }
  const milliseconds = performance.now() - started;
  const gif = await gif87aFile(made.width, made.height, made.table, made.pixels);
  let text = '';
  for (let at = 0; at < gif.length; at += 0x8000) text += String.fromCharCode.apply(null, gif.subarray(at, at + 0x8000));
  return { gif: btoa(text), width: made.width, height: made.height, colours: made.table.length / 3, milliseconds };
}`;

// The native program's screen of the GIF87a, as RGBA 640x480.
function nativeScreen(program, gif) {
  const folder = mkdtempSync(join(tmpdir(), 'page-fidelity-'));
  try {
    writeFileSync(join(folder, 'PHOTO.GIF'), gif);
    const ran = spawnSync(NATIVE[program], ['PHOTO', 'I'], {
      cwd: folder, stdio: ['ignore', 'ignore', 'ignore'],
      env: { ...process.env, Z100_WINDOW: '0', Z100_SCREEN: 'screen.png' },
    });
    if (ran.status !== 0 || !existsSync(join(folder, 'screen.png'))) throw new Error(`${program} showed no screen (status ${ran.status})`);
    return readPng(readFileSync(join(folder, 'screen.png')));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// The side-by-side crops, as fidelity_bench writes them natively: this
// many dots from the middle of the area shown.
const CROP_WIDTH = 200;
const CROP_HEIGHT = 150;

// The middle CROP_WIDTH x CROP_HEIGHT dots of an RGB picture of width x height.
function middleCrop(rgb, width, height) {
  const left = Math.floor((width - CROP_WIDTH) / 2), top = Math.floor((height - CROP_HEIGHT) / 2);
  const crop = Buffer.alloc(CROP_WIDTH * CROP_HEIGHT * 3);
  for (let y = 0; y < CROP_HEIGHT; y += 1) {
    const from = 3 * ((top + y) * width + left);
    crop.set(rgb.subarray(from, from + 3 * CROP_WIDTH), 3 * y * CROP_WIDTH);
  }
  return crop;
}

// The crops of RGB pictures of width x height side by side, as a PNG file
// (ImageMagick's, as fidelity.mjs fits the photos with it).
function writeSideBySide(path, pictures, width, height) {
  const crops = pictures.map((rgb) => middleCrop(rgb, width, height));
  const row = Buffer.alloc(crops.length * CROP_WIDTH * CROP_HEIGHT * 3);
  for (let y = 0; y < CROP_HEIGHT; y += 1) {
    crops.forEach((crop, index) => {
      crop.copy(row, 3 * (y * crops.length * CROP_WIDTH + index * CROP_WIDTH), 3 * y * CROP_WIDTH, 3 * (y + 1) * CROP_WIDTH);
    });
  }
  const made = spawnSync('convert', ['-size', `${crops.length * CROP_WIDTH}x${CROP_HEIGHT}`, '-depth', '8', 'rgb:-',
    '-strip', '-quality', '95', `PNG24:${path}`], { input: row });
  if (made.status !== 0) throw new Error(`ImageMagick wrote no ${path}: ${made.stderr}`);
}

// Rows of { photo, program, way, db, colours, milliseconds }; with keep,
// each row also holds the area shown (screen, RGB, width x height) and the
// photo fitted to it (reference).
export async function measure(recipe = {}, ways = WAYS, photos = PHOTOS, keep = false) {
  const chromium = findChromium();
  if (!chromium) throw new Error('no Chromium (CHROMIUM or chromium on PATH)');
  const { server, address } = await serveSite(SITE);
  const browser = await Browser.launch(chromium);
  const rows = [];
  try {
    const page = await browser.newPage();
    await page.navigate(address);
    for (const name of photos) {
      const path = join(PHOTO_FOLDER, name);
      const photo64 = readFileSync(path).toString('base64');
      for (const program of Object.keys(NATIVE)) {
        for (const way of ways) {
          const made = await page.evaluate(`(${CONVERT_IN_PAGE})(${JSON.stringify(photo64)}, '${program}', '${way}', ${JSON.stringify(recipe)})`);
          const screen = nativeScreen(program, Buffer.from(made.gif, 'base64'));
          const [width, height] = coveredArea(program, made.width, made.height);
          const reference = fittedPhoto(path, width, height);
          const shown = area(screen.rgba, 640, width, height);
          const db = fidelity(shown, reference, width, height);
          const row = { photo: name, program, way, db, colours: made.colours, milliseconds: made.milliseconds };
          rows.push(keep ? { ...row, screen: shown, reference, width, height } : row);
        }
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
  return rows;
}

// The page's main thread while it converts each photo given to it as a
// visitor gives one (in its worker): the longest task the browser reports
// (Long Tasks: those over 50 ms) and the longest gap between the turns of
// a message loop kept going on it, from the file given to the conversion's end.
export async function mainThreadTasks() {
  const { server, address } = await serveSite(SITE);
  const browser = await Browser.launch(findChromium());
  const rows = [];
  try {
    const page = await browser.newPage();
    await page.navigate(address);
    await page.evaluate(`(() => {
      window.longTasks = [];
      new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => [e.startTime, e.duration])))
        .observe({ type: 'longtask', buffered: true });
      window.turns = [];
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { turns.push(performance.now()); channel.port2.postMessage(0); };
      channel.port2.postMessage(0);
    })()`);
    for (const name of PHOTOS) {
      for (const program of Object.keys(NATIVE)) {
        const { runs } = await page.evaluate('({...z100Page})');
        await page.evaluate(`(() => { const p = document.getElementById('program'); p.value = '${program}'; p.dispatchEvent(new Event('change')); })()`);
        await page.setInputFile('#file', join(PHOTO_FOLDER, name));
        await page.waitFor(`z100Page.runs > ${runs} && z100Page.state === 'waiting'`, 'the wait', 120000);
        const [longest, gap, seconds] = await page.evaluate(`(() => {
          const from = z100Page.askedAt, to = z100Page.convertedAt;
          const long = longTasks.filter(([start, length]) => start + length > from && start < to).map(([, length]) => length);
          const within = turns.filter((time) => time >= from && time <= to);
          let gap = 0;
          for (let i = 1; i < within.length; i += 1) gap = Math.max(gap, within[i] - within[i - 1]);
          return [Math.max(0, ...long), gap, (to - from) / 1000];
        })()`);
        rows.push({ photo: name, program, longest, gap, seconds });
        await page.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
        await page.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Escape', code: 'Escape', windowsVirtualKeyCode: 27 });
        await page.waitFor("z100Page.state === 'ended'", 'the end');
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
  console.log('\n| photo | program | conversion | longest task over 50 ms | longest gap between turns |');
  console.log('|---|---|---|---|---|');
  for (const row of rows) {
    console.log(`| ${row.photo} | ${row.program} | ${row.seconds.toFixed(2)} s | ${row.longest ? `${row.longest.toFixed(0)} ms` : 'none'} | ${row.gap.toFixed(1)} ms |`);
  }
}

// For each program, the cat (chelsea, as the native pictures): the photo,
// the page's generic conversion (image-q's 256), its error diffusion, each
// from the area that program's screen shows, into FOLDER as
// page-PROGRAM-side-by-side.png.
export async function writePictures(folder) {
  const rows = await measure({}, ['generic', 'diffusion'], ['chelsea.png'], true);
  for (const program of Object.keys(NATIVE)) {
    const generic = rows.find((row) => row.program === program && row.way === 'generic');
    const diffusion = rows.find((row) => row.program === program && row.way === 'diffusion');
    const path = join(folder, `page-${program}-side-by-side.png`);
    writeSideBySide(path, [generic.reference, generic.screen, diffusion.screen], generic.width, generic.height);
    console.log(`${path}: chelsea, generic ${generic.db.toFixed(2)} dB, diffusion ${diffusion.db.toFixed(2)} dB`);
  }
}

function report(rows) {
  const ways = [...new Set(rows.map((row) => row.way))];
  for (const program of Object.keys(NATIVE)) {
    console.log(`\n${program} (goal: mean >= ${GOALS[program]} dB, none more than 1.5 dB below it)`);
    console.log(`| photo | ${ways.join(' | ')} |`);
    console.log(`|---|${ways.map(() => '---').join('|')}|`);
    for (const photo of PHOTOS) {
      const cells = ways.map((way) => {
        const row = rows.find((r) => r.photo === photo && r.program === program && r.way === way);
        return `${row.db.toFixed(2)} dB (${row.colours})`;
      });
      console.log(`| ${photo} | ${cells.join(' | ')} |`);
    }
    const means = ways.map((way) => {
      const all = rows.filter((r) => r.program === program && r.way === way).map((r) => r.db);
      return `${(all.reduce((a, b) => a + b) / all.length).toFixed(2)} dB`;
    });
    console.log(`| mean | ${means.join(' | ')} |`);
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv[2] === 'tasks') {
    await mainThreadTasks();
  } else if (process.argv[2] === '--pictures' && process.argv[3]) {
    await writePictures(process.argv[3]);
  } else {
    const recipe = process.argv[2] ? JSON.parse(process.argv[2]) : {};
    const ways = process.argv[3] ? process.argv[3].split(',') : WAYS;
    report(await measure(recipe, ways));
  }
}
