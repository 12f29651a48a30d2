// A picture made for the board, as dorvangif makes it: its dots fitted
// within the program's screen, a palette of at most 256 of the colours the
// program shows, and every pixel dithered against exactly those colours,
// each entry written as the byte that the program shows as that colour.
// The work on the board's colours is dorvangif's own, compiled for the page
// (board_colours.mjs, of tools/board_colours.cpp); only the quantiser in
// between is the page's, image-q's, given the same pre-dithered picture as
// dorvangif gives libimagequant. The page's worker runs it
// (convert_worker.js); the fidelity benchmark calls it in the page.
import * as imageQ from './image-q.mjs';
import makeBoardColours from './board_colours.mjs';
import { LARGEST_SHOWN } from './convert.js';

export { LARGEST_SHOWN };

const MOST_COLOURS = 256;
// Dots a side of a pixel of each program's screen.
const DOTS_PER_SIDE = { dorvan640: 1, dorvan320: 2 };

// Lanczos's windowed sinc of three lobes.
function lanczos(x) {
  if (x === 0) return 1;
  if (Math.abs(x) >= 3) return 0;
  const px = Math.PI * x;
  return (3 * Math.sin(px) * Math.sin(px / 3)) / (px * px);
}

// The weights of each output position along one axis of `from` dots made
// `to`: the first source dot and its weights, summing to 1. Made smaller,
// the filter is widened to the source dots an output dot covers; made
// larger, it stays three source dots either way.
function lanczosTaps(from, to) {
  const scale = from / to;
  const width = Math.max(1, scale);
  const reach = 3 * width;
  return Array.from({ length: to }, (_, at) => {
    const centre = (at + 0.5) * scale - 0.5;
    const first = Math.max(0, Math.ceil(centre - reach));
    const last = Math.min(from - 1, Math.floor(centre + reach));
    const weights = [];
    for (let source = first; source <= last; source += 1) weights.push(lanczos((source - centre) / width));
    const sum = weights.reduce((a, b) => a + b);
    return { first, weights: weights.map((weight) => weight / sum) };
  });
}

// One pass of taps along one axis over RGBA dots: each of `lines` lines
// makes taps.length dots; a line's n-th source dot lies at line * from[0] +
// n * from[1] in `source`, its n-th dot made at line * to[0] + n * to[1].
// The `last` pass cuts its dots down to whole values, as ImageMagick's
// resize gives its 8-bit dots (rounded, the page's lay some 0.44 above
// dorvangif's on a photo made smaller; cut, within 0.01).
function pass(source, target, lines, taps, from, to, last) {
  for (let line = 0; line < lines; line += 1) {
    taps.forEach(({ first, weights }, made) => {
      let r = 0, g = 0, b = 0;
      for (let i = 0, at = line * from[0] + first * from[1]; i < weights.length; i += 1, at += from[1]) {
        r += weights[i] * source[at];
        g += weights[i] * source[at + 1];
        b += weights[i] * source[at + 2];
      }
      const at = line * to[0] + made * to[1];
      target[at] = last ? Math.floor(r) : r;
      target[at + 1] = last ? Math.floor(g) : g;
      target[at + 2] = last ? Math.floor(b) : b;
    });
  }
}

// RGBA dots of width x height made toWidth x toHeight (opaque) by
// Lanczos-3 along each axis, as ImageMagick's resize makes them: the
// browser's own smoothing blurs a photo made smaller by far more.
function resized(dots, width, height, toWidth, toHeight) {
  if (toWidth === width && toHeight === height) return dots;
  const rows = new Float32Array(toWidth * height * 4);
  pass(dots, rows, height, lanczosTaps(width, toWidth), [4 * width, 4], [4 * toWidth, 4], false);
  const out = new Uint8ClampedArray(toWidth * toHeight * 4).fill(255);
  pass(rows, out, toWidth, lanczosTaps(height, toHeight), [4, 4 * toWidth], [4, 4 * toWidth], true);
  return out;
}

// The picture fitted within the program's screen, keeping its aspect, never
// enlarged, flattened on white: its RGBA dots, and those of the same fitted
// to the screen's dots it covers (twice the size on dorvan320), which the
// diffusion's search aims at. `picture` is an ImageBitmap, made with its
// colours as stored (as ImageMagick reads them).
export function fitPicture(picture, program) {
  const [widest, tallest] = LARGEST_SHOWN[program];
  const scale = Math.min(1, widest / picture.width, tallest / picture.height);
  const width = Math.max(1, Math.round(picture.width * scale));
  const height = Math.max(1, Math.round(picture.height * scale));
  const canvas = new OffscreenCanvas(picture.width, picture.height);
  const drawing = canvas.getContext('2d', { willReadFrequently: true });
  drawing.fillStyle = '#fff';
  drawing.fillRect(0, 0, picture.width, picture.height);
  drawing.drawImage(picture, 0, 0);
  const flat = drawing.getImageData(0, 0, picture.width, picture.height).data;
  const side = DOTS_PER_SIDE[program];
  const dots = resized(flat, picture.width, picture.height, width, height);
  const screenDots = side === 1 ? dots : resized(flat, picture.width, picture.height, side * width, side * height);
  return { width, height, dots, screenDots };
}

// How the page reads a picture: its colours as stored, as ImageMagick
// reads them, so that the page's GIF87a is the advice's.
export const BITMAP_OPTIONS = { colorSpaceConversion: 'none' };

// The quantiser, as measured (bench/page_fidelity.mjs): Wu's, its boxes
// cut from a histogram of `bits` significant bits a component. dorvan640's
// pre-dithered picture holds fewer than 256 colours, which it keeps.
// dorvan320's holds thousands: image-q's default of 5 bits gave each photo
// 0.2-1.0 dB more than 4, but the face 1.76 dB below the mean of the
// four; 4 bits keep every photo within 1.5 dB of it (6 gave the same
// palette as 5, slower; NeuQuant and RGBQuant gave each photo less than 5
// bits, and the face 1.6-1.9 dB below the mean).
const QUANTISER = { dorvan640: { quantiser: 'wu', bits: 5 }, dorvan320: { quantiser: 'wu', bits: 4 } };

const QUANTISERS = {
  wu: (distance, colours, bits) => new imageQ.palette.WuQuant(distance, colours, bits),
  neuquant: (distance, colours) => new imageQ.palette.NeuQuant(distance, colours),
  'neuquant-float': (distance, colours) => new imageQ.palette.NeuQuantFloat(distance, colours),
  rgbquant: (distance, colours) => new imageQ.palette.RGBQuant(distance, colours),
};

// Runs an image-q generator to its end, telling its progress (0..100) as
// the share `from`..`to` of the whole; its last value with a result.
function drive(iterator, onProgress, from, to, key) {
  let result = null;
  for (const step of iterator) {
    if (step[key]) result = step[key];
    onProgress(from + ((to - from) * step.progress) / 100);
  }
  return result;
}

let boardColours = null;  // the module's instance, made once it came

// The compiled board colours, made once; a failure is not kept.
export function boardColoursModule() {
  if (!boardColours) {
    boardColours = makeBoardColours();
    boardColours.catch(() => { boardColours = null; });
  }
  return boardColours;
}

// `bytes` copied into the module's memory: where they lie.
function placed(module, bytes) {
  const place = module._malloc(bytes.length);
  module.HEAPU8.set(bytes, place);
  return place;
}

const DITHER_NUMBERS = { diffusion: 0, ordered: 1, none: 2 };
// The share of the whole (percent) that the quantiser takes.
const QUANTISED_AT = 30;

// The GIF87a's palette (RGB bytes) and pixels of the fitted picture for
// `program` with `dither` ('diffusion', 'ordered' or 'none').
// onProgress(percent) is told as it goes. `recipe` overrides parts of the
// quantiser's (the benchmark tries others).
export async function boardPicture({ dots, screenDots, width, height }, program, dither, onProgress = () => {}, recipe = {}) {
  const chosen = { ...QUANTISER[program], ...recipe };
  const module = await boardColoursModule();
  const number = program === 'dorvan640' ? 640 : 320;
  const places = [placed(module, dots), placed(module, screenDots)];
  try {
    const at = module._board_predithered(number, width, height, places[0]);
    const points = imageQ.utils.PointContainer.fromUint8Array(module.HEAPU8.slice(at, at + 4 * width * height), width, height);
    const quantiser = QUANTISERS[chosen.quantiser](new imageQ.distance.Euclidean(), MOST_COLOURS, chosen.bits);
    quantiser.sample(points);
    const palette = drive(quantiser.quantize(), onProgress, 0, QUANTISED_AT, 'palette');
    const colours = palette.getPointContainer().getPointArray().flatMap(({ r, g, b }) => [r, g, b]);
    places.push(placed(module, colours), module._malloc(8));
    const [, , coloursPlace, out] = places;
    module.onProgress = (done) => onProgress(QUANTISED_AT + (100 - QUANTISED_AT) * done);
    const pixelsAt = module._board_converted(number, DITHER_NUMBERS[dither], width, height, places[0], places[1],
      coloursPlace, colours.length / 3, out, out + 4);
    const tableAt = module.HEAPU32[out >> 2], entries = module.HEAP32[(out + 4) >> 2];
    return {
      width, height,
      table: module.HEAPU8.slice(tableAt, tableAt + 3 * entries),
      pixels: module.HEAPU8.slice(pixelsAt, pixelsAt + width * height),
    };
  } finally {
    module.onProgress = null;
    for (const place of places) module._free(place);
  }
}
