// A picture made for the board: its dots fitted within the program's screen,
// a palette of at most 256 of the colours the program shows, and every
// pixel dithered against exactly those colours, each entry written as the
// byte that the program shows as that colour. The page's worker runs it
// (convert_worker.js); the fidelity benchmark calls it in the page.
import * as imageQ from './image-q.mjs';
import { LARGEST_SHOWN } from './convert.js';

export { LARGEST_SHOWN };

const MOST_COLOURS = 256;

// The monitor's intensity of a dot's level.
const intensity = (level) => Math.round((level * 255) / 7);

// The levels of one component that a program shows, each as the intensity
// the eye sees and the byte a palette entry holds for it. dorvan640 keeps a
// component's top 3 bits. dorvan320 dithers a component c over a 2x2 block:
// c / 36 is the base level, and each of the thresholds 7, 14, 21, 28 that
// c % 36 exceeds raises one dot a level, so a block shows a mean level in
// quarters (0..28); its byte lies in the middle of the bytes of that
// quarter for that base level, and the eye sees the mean of the four dots
// (kept as it is: image-q's points take fractions, and their packed form,
// which names a colour, cuts them to whole values that still differ).
function componentLevels(program) {
  if (program === 'dorvan640') {
    return Array.from({ length: 8 }, (_, level) => ({ shown: intensity(level), byte: intensity(level) }));
  }
  const MIDDLES = [3, 11, 18, 25];
  return Array.from({ length: 29 }, (_, quarter) => {
    const base = quarter >> 2, raised = quarter & 3;
    if (quarter === 28) return { shown: 255, byte: 253 };
    return {
      shown: ((4 - raised) * intensity(base) + raised * intensity(base + 1)) / 4,
      byte: 36 * base + MIDDLES[raised],
    };
  });
}

export const LEVELS = { dorvan640: componentLevels('dorvan640'), dorvan320: componentLevels('dorvan320') };

// The level shown nearest to a component's value.
function nearestLevel(levels, value) {
  let best = 0;
  for (let level = 1; level < levels.length; level += 1) {
    if (Math.abs(levels[level].shown - value) < Math.abs(levels[best].shown - value)) best = level;
  }
  return best;
}

// Lanczos's windowed sinc of three lobes.
function lanczos(x) {
  if (x === 0) return 1;
  if (Math.abs(x) >= 3) return 0;
  const px = Math.PI * x;
  return (3 * Math.sin(px) * Math.sin(px / 3)) / (px * px);
}

// The weights of each output position along one axis of `from` dots made
// `to` (to <= from): the first source dot and its weights, summing to 1.
function lanczosTaps(from, to) {
  const scale = from / to;
  const reach = 3 * scale;
  return Array.from({ length: to }, (_, at) => {
    const centre = (at + 0.5) * scale - 0.5;
    const first = Math.max(0, Math.ceil(centre - reach));
    const last = Math.min(from - 1, Math.floor(centre + reach));
    const weights = [];
    for (let source = first; source <= last; source += 1) weights.push(lanczos((source - centre) / scale));
    const sum = weights.reduce((a, b) => a + b);
    return { first, weights: weights.map((weight) => weight / sum) };
  });
}

// One pass of taps along one axis over RGBA dots: each of `lines` lines
// makes taps.length dots; a line's n-th source dot lies at line * from[0] +
// n * from[1] in `source`, its n-th dot made at line * to[0] + n * to[1].
function pass(source, target, lines, taps, from, to) {
  for (let line = 0; line < lines; line += 1) {
    taps.forEach(({ first, weights }, made) => {
      let r = 0, g = 0, b = 0;
      for (let i = 0, at = line * from[0] + first * from[1]; i < weights.length; i += 1, at += from[1]) {
        r += weights[i] * source[at];
        g += weights[i] * source[at + 1];
        b += weights[i] * source[at + 2];
      }
      const at = line * to[0] + made * to[1];
      target[at] = r;
      target[at + 1] = g;
      target[at + 2] = b;
    });
  }
}

// RGBA dots of width x height made toWidth x toHeight (opaque) by
// Lanczos-3 along each axis, as ImageMagick's resize makes them: the
// browser's own smoothing blurs a photo made smaller by far more.
function resized(dots, width, height, toWidth, toHeight) {
  if (toWidth === width && toHeight === height) return dots;
  const rows = new Float32Array(toWidth * height * 4);
  pass(dots, rows, height, lanczosTaps(width, toWidth), [4 * width, 4], [4 * toWidth, 4]);
  const out = new Uint8ClampedArray(toWidth * toHeight * 4).fill(255);
  pass(rows, out, toWidth, lanczosTaps(height, toHeight), [4, 4 * toWidth], [4, 4 * toWidth]);
  return out;
}

// The picture fitted within the program's screen, keeping its aspect, never
// enlarged, flattened on white: its RGBA dots. `picture` is an ImageBitmap,
// made with its colours as stored (as ImageMagick reads them).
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
  return { width, height, dots: resized(flat, picture.width, picture.height, width, height) };
}

// How the page reads a picture: its colours as stored, as ImageMagick
// reads them, so that the page's GIF87a is the advice's.
export const BITMAP_OPTIONS = { colorSpaceConversion: 'none' };

export const DITHERS = ['diffusion', 'ordered', 'none'];

const KERNELS = imageQ.image.ErrorDiffusionArrayKernel;
// The recipe, as measured best (bench/page_fidelity.mjs): Wu's quantiser
// for the palette; distances in RGB, as the eye's mix of dots adds them;
// Floyd-Steinberg's kernel (the wider ones leave coarser grain), serpentine.
// dorvan640 carries on the whole error of each pixel (as GIMP does): the
// grain is one dot, which the eye mixes well. dorvan320's pixel is a block
// of 2x2 dots, whose grain the eye mixes less: there each pixel carries on
// only its own error (as XnView does), less grain for a little more error
// in the mean. Snapped to the program's levels, a palette of 256 falls
// together to far fewer colours (to some 50 of dorvan640's 512): palettes
// of more colours are asked for too, the widest first, and the first that
// snaps to at most 256 is taken (each costs a second or so).
const RECIPES = {
  dorvan640: { quantiser: 'wu', bits: 5, distance: 'Euclidean', kernel: 'FloydSteinberg', wholeError: true,
    widen: [2048, 1024, 512] },
  dorvan320: { quantiser: 'wu', bits: 5, distance: 'Euclidean', kernel: 'FloydSteinberg', wholeError: false,
    widen: [320, 288, 272, 264] },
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

// The shown colours that a library's 256-colour palette of the picture
// snaps to, each once: level triples.
const QUANTISERS = {
  wu: (distance, colours, bits) => new imageQ.palette.WuQuant(distance, colours, bits),
  neuquant: (distance, colours) => new imageQ.palette.NeuQuant(distance, colours),
  'neuquant-float': (distance, colours) => new imageQ.palette.NeuQuantFloat(distance, colours),
  rgbquant: (distance, colours) => new imageQ.palette.RGBQuant(distance, colours),
};

function snappedPalette(points, levels, distance, colours, onProgress, from, to, recipe) {
  const quantiser = QUANTISERS[recipe.quantiser](distance, colours, recipe.bits);
  quantiser.sample(points);
  const palette = drive(quantiser.quantize(), onProgress, from, to, 'palette');
  const triples = new Map();
  for (const colour of palette.getPointContainer().getPointArray()) {
    const triple = [colour.r, colour.g, colour.b].map((value) => nearestLevel(levels, value));
    triples.set(triple.join(','), triple);
  }
  return [...triples.values()];
}

// Bayer's 8x8 threshold matrix, values 0..63.
const BAYER = (() => {
  const matrix = [[0]];
  let size = 1;
  for (; size < 8; size *= 2) {
    for (let y = 0; y < size; y += 1) {
      const row = matrix[y];
      matrix[y + size] = row.map((value) => 4 * value + 3).concat(row.map((value) => 4 * value + 1));
      matrix[y] = row.map((value) => 4 * value).concat(row.map((value) => 4 * value + 2));
    }
  }
  return matrix;
})();

// The picture's dots offset by the threshold matrix, by up to half a step
// of the program's levels either way: the nearest colour of each then
// gives an ordered dither.
function orderedOffsets(dots, width, height, levels) {
  const step = 255 / (levels.length - 1);
  const moved = new Uint8ClampedArray(dots);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const offset = ((BAYER[y & 7][x & 7] + 0.5) / 64 - 0.5) * step;
      const at = 4 * (y * width + x);
      for (let c = 0; c < 3; c += 1) moved[at + c] = dots[at + c] + offset;
    }
  }
  return moved;
}

// The GIF87a's palette (RGB bytes) and pixels of the fitted dots for
// `program` with `dither` ('diffusion', 'ordered' or 'none').
// onProgress(percent) is told as it goes. `recipe` overrides parts of
// the program's recipe (the benchmark tries others).
export function boardPicture({ dots, width, height }, program, dither, onProgress = () => {}, recipe = {}) {
  const chosen = { ...RECIPES[program], ...recipe };
  const { kernel, distance: distanceName, widen, wholeError } = chosen;
  const levels = LEVELS[program];
  const distance = new imageQ.distance[distanceName]();
  const points = imageQ.utils.PointContainer.fromUint8Array(new Uint8Array(dots), width, height);
  let triples = snappedPalette(points, levels, distance, MOST_COLOURS, onProgress, 0, 20, chosen);
  // Snapped colours fall together; a palette of more colours may snap to
  // as many as 256 distinct ones: the widest of those asked for that does.
  for (const [index, colours] of widen.entries()) {
    const wider = snappedPalette(points, levels, distance, colours, onProgress, 20 + 4 * index, 24 + 4 * index, chosen);
    if (wider.length <= MOST_COLOURS) {
      if (wider.length > triples.length) triples = wider;
      break;
    }
  }
  const palette = new imageQ.utils.Palette();
  const tripleOf = new Map();
  for (const triple of triples) {
    const point = imageQ.utils.Point.createByRGBA(...triple.map((level) => levels[level].shown), 255);
    palette.add(point);
    tripleOf.set(point.uint32, triple);
  }

  let quantiser;
  let source = points;
  if (dither === 'diffusion') {
    quantiser = new imageQ.image.ErrorDiffusionArray(distance, KERNELS[kernel], true, 0, wholeError);
  } else {
    quantiser = new imageQ.image.NearestColor(distance);
    if (dither === 'ordered') {
      source = imageQ.utils.PointContainer.fromUint8Array(new Uint8Array(orderedOffsets(dots, width, height, levels).buffer), width, height);
    }
  }
  const reduced = drive(quantiser.quantize(source, palette), onProgress, 30, 100, 'pointContainer');

  const indexOf = new Map(palette.getPointContainer().getPointArray().map((point, index) => [point.uint32, index]));
  const pixels = new Uint8Array(width * height);
  reduced.getPointArray().forEach((point, at) => { pixels[at] = indexOf.get(point.uint32); });
  const table = new Uint8Array(3 * triples.length);
  palette.getPointContainer().getPointArray().forEach((point, index) => {
    table.set(tripleOf.get(point.uint32).map((level) => levels[level].byte), 3 * index);
  });
  return { width, height, table, pixels };
}
