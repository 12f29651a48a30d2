// Pictures a visitor gives the page that the chosen DORVAN build does not
// take (a PNG, a JPEG, a GIF89a, a GIF87a with extension blocks, one larger
// than dorvan320 shows), made into a GIF87a that it takes, as the programs'
// advice makes one: the first frame, flattened on white, fitted within the
// screen keeping its aspect, at most 256 of the colours the program shows,
// dithered against them, rows in order, nothing but the image (photo.js, run
// in a worker so that the page goes on meanwhile), under a name MS-DOS
// takes. A GIF87a that the program takes is never converted: it runs as
// given, as it would at the prompt.
import { LoadFailure, importModule } from './load.js';

export const LARGEST_SHOWN = { dorvan640: [640, 480], dorvan320: [320, 240] };

const EXTENSION_INTRODUCER = 0x21;
const IMAGE_SEPARATOR = 0x2c;

// What the program's reader does with the file: false where it refuses it
// for its version, an extension block before the image, or (dorvan320) its
// size. A file cut short is given as it is: the program says what it lacks.
export function takenAsGiven(bytes, program) {
  if (bytes.length < 13) return true;
  if (String.fromCharCode(...bytes.subarray(0, 6)) !== 'GIF87a') return false;
  let at = 13;
  if (bytes[10] & 0x80) at += 3 * (2 << (bytes[10] & 7));
  // As the reader scans: only the image separator and the extension
  // introducer mean anything before the image.
  while (at < bytes.length && bytes[at] !== IMAGE_SEPARATOR && bytes[at] !== EXTENSION_INTRODUCER) at += 1;
  if (at >= bytes.length) return true;
  if (bytes[at] === EXTENSION_INTRODUCER) return false;
  if (at + 9 > bytes.length) return true;
  const width = bytes[at + 5] | (bytes[at + 6] << 8);
  const height = bytes[at + 7] | (bytes[at + 8] << 8);
  const [widest, tallest] = LARGEST_SHOWN[program];
  return program !== 'dorvan320' || (width <= widest && height <= tallest);
}

// What a file is, for the notice.
function kindOf(bytes) {
  const text = String.fromCharCode(...bytes.subarray(0, 6));
  if (text.startsWith('GIF8')) return text === 'GIF87a' ? 'GIF87a' : 'GIF89a';
  if (bytes[0] === 0x89 && text.slice(1, 4) === 'PNG') return 'PNG';
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return 'JPEG';
  if (text.startsWith('BM')) return 'BMP';
  if (text.startsWith('RIFF')) return 'WebP';
  return 'a picture';
}

let writer = null;  // the GIF87a writer's module, made once it came

export async function gif87aFile(width, height, palette, pixels) {
  if (!writer) {
    writer = importModule('gif87a.mjs').then((make) => make());
    writer.catch(() => { writer = null; });
  }
  const module = await writer;
  const palettePlace = module._malloc(palette.length);
  const pixelsPlace = module._malloc(pixels.length);
  const sizePlace = module._malloc(4);
  module.HEAPU8.set(palette, palettePlace);
  module.HEAPU8.set(pixels, pixelsPlace);
  const file = module._gif87a_file(width, height, palettePlace, palette.length / 3, pixelsPlace, sizePlace);
  const size = module.HEAPU32[sizePlace >> 2];
  const bytes = module.HEAPU8.slice(file, file + size);
  for (const place of [palettePlace, pixelsPlace, sizePlace]) module._free(place);
  return bytes;
}

// GIF's table holds a power of two entries, at least two; the spare ones
// repeat the first, so that every entry is one of the board's values.
function paddedTable(table) {
  const entries = table.length / 3;
  let size = 2;
  while (size < entries) size *= 2;
  const padded = new Uint8Array(3 * size);
  padded.set(table);
  for (let entry = entries; entry < size; entry += 1) padded.set(table.subarray(0, 3), 3 * entry);
  return padded;
}

// The characters of a name that MS-DOS takes besides letters and digits.
const DOS_MARKS = "!#$%&'()-@^_`{}~";
const DOS_EXTENSION = '.GIF';
const EMPTY_BASE = 'PICTURE';

// An 8.3 name for the GIF87a made of `original`: its name without the
// extension, upper case, without the characters MS-DOS does not take, cut
// to 8, with .GIF; where that is one of `taken` (any case), the first of
// BASE~1 ... BASE~9, BAS~10 ... that is not. 'holiday photo.jpg' gives
// HOLIDAYP.GIF.
export function dosName(original, taken = []) {
  const kept = [...original.replace(/\.[^.]*$/, '').toUpperCase()]
    .filter((character) => /[A-Z0-9]/.test(character) || DOS_MARKS.includes(character)).join('');
  const base = (kept || EMPTY_BASE).slice(0, 8);
  const takenNames = new Set(taken.map((name) => name.toUpperCase()));
  if (!takenNames.has(base + DOS_EXTENSION)) return base + DOS_EXTENSION;
  for (let number = 1; ; number += 1) {
    const tail = `~${number}`;
    const name = base.slice(0, 8 - tail.length) + tail + DOS_EXTENSION;
    if (!takenNames.has(name)) return name;
  }
}

// The dither choices, as the notice names them.
export const DITHER_NAMES = { diffusion: 'error diffusion', ordered: 'ordered dither', none: 'nearest colour, no dither' };

// The worker that converts, made at the first conversion and kept; one
// that failed to come is dropped, and the next conversion makes another.
let worker = null;
let nextJob = 1;
const jobs = new Map();  // job -> { resolve, reject, onProgress }

function conversionWorker() {
  if (worker) return worker;
  const made = new Worker(new URL('./convert_worker.js', import.meta.url), { type: 'module' });
  const drop = (failure) => {
    if (worker === made) worker = null;
    made.terminate();
    for (const { reject } of jobs.values()) reject(failure);
    jobs.clear();
  };
  made.addEventListener('message', ({ data }) => {
    if (data.failed) {
      drop(new LoadFailure(`${data.failed} did not arrive from the page's server (the connection failed or the server is down)`));
      return;
    }
    const job = jobs.get(data.job);
    if (!job) return;
    if ('progress' in data) {
      job.onProgress(data.progress);
      return;
    }
    jobs.delete(data.job);
    if (data.error) job.reject(new Error(data.error));
    else job.resolve(data.picture);
  });
  // The worker's own script did not come, or could not run.
  made.addEventListener('error', (event) => {
    event.preventDefault();
    drop(new LoadFailure("convert_worker.js did not arrive from the page's server (the connection failed or the server is down)"));
  });
  worker = made;
  return made;
}

// The board's picture of `bytes` for `program` with `dither`, made by the
// worker: { width, height, pictureWidth, pictureHeight, table, pixels },
// or null where the browser cannot read the file.
export function boardPictureOf(bytes, program, dither, onProgress = () => {}) {
  return new Promise((resolve, reject) => {
    const job = nextJob;
    nextJob += 1;
    jobs.set(job, { resolve, reject, onProgress });
    const copy = bytes.slice();
    conversionWorker().postMessage({ job, bytes: copy, program, dither }, [copy.buffer]);
  });
}

// The GIF87a picture made of `bytes` (named `name`), under its 8.3 name,
// and what was done, in words; null when the browser cannot read the
// picture. onProgress(percent) is told while the worker converts.
export async function convertPicture(name, bytes, program, dither = 'diffusion', onProgress = () => {}) {
  const picture = await boardPictureOf(bytes, program, dither, onProgress);
  if (!picture) return null;
  const { width, height, pictureWidth, pictureHeight, table, pixels } = picture;
  const colours = table.length / 3;
  const converted = await gif87aFile(width, height, paddedTable(table), pixels);
  const size = width === pictureWidth && height === pictureHeight
    ? `${width}x${height}` : `${pictureWidth}x${pictureHeight} -> ${width}x${height}`;
  // Named as beside the file given, on a disk that holds only that one.
  return {
    name: dosName(name, [name]),
    bytes: converted,
    notice: `converted from ${kindOf(bytes)}, ${size}, ${colours} colour${colours === 1 ? '' : 's'}, ${DITHER_NAMES[dither]}`,
  };
}
