// How faithfully a shown screen gives a photograph: the PSNR (8-bit RGB,
// all three channels) of the screen's area that the picture covers against
// the photo fitted to that area, both blurred by a Gaussian of one dot, the
// way the eye mixes a dither. The photo is fitted by ImageMagick's resize
// (its Lanczos filter), flattened on white.
import { spawnSync } from 'node:child_process';

// The photo at width x height, as RGB bytes; null where ImageMagick fails.
export function fittedPhoto(path, width, height) {
  const made = spawnSync('convert', [path, '-background', 'white', '-flatten', '-resize', `${width}x${height}!`,
    '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 26 });
  if (made.status !== 0 || made.stdout.length !== width * height * 3) return null;
  return made.stdout;
}

// The top left width x height dots of an RGBA picture `stride` dots wide, as RGB.
export function area(rgba, stride, width, height) {
  const rgb = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const from = 4 * (y * stride + x), to = 3 * (y * width + x);
      rgb[to] = rgba[from];
      rgb[to + 1] = rgba[from + 1];
      rgb[to + 2] = rgba[from + 2];
    }
  }
  return rgb;
}

const SIGMA = 1;
const RADIUS = 3 * SIGMA;
const WEIGHTS = (() => {
  const weights = [];
  for (let d = -RADIUS; d <= RADIUS; d += 1) weights.push(Math.exp(-(d * d) / (2 * SIGMA * SIGMA)));
  const sum = weights.reduce((a, b) => a + b);
  return weights.map((weight) => weight / sum);
})();

// One pass of the Gaussian along x (dx 1) or y, the edge dots repeated.
function pass(values, width, height, alongX) {
  const out = new Float64Array(values.length);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      for (let c = 0; c < 3; c += 1) {
        let sum = 0;
        for (let d = -RADIUS; d <= RADIUS; d += 1) {
          const sx = alongX ? Math.min(width - 1, Math.max(0, x + d)) : x;
          const sy = alongX ? y : Math.min(height - 1, Math.max(0, y + d));
          sum += WEIGHTS[d + RADIUS] * values[3 * (sy * width + sx) + c];
        }
        out[3 * (y * width + x) + c] = sum;
      }
    }
  }
  return out;
}

export function blurred(rgb, width, height) {
  return pass(pass(rgb, width, height, true), width, height, false);
}

// PSNR in dB of two RGB pictures of width x height, each blurred first.
export function fidelity(shown, photo, width, height) {
  const a = blurred(shown, width, height), b = blurred(photo, width, height);
  let sum = 0;
  for (let i = 0; i < a.length; i += 1) sum += (a[i] - b[i]) ** 2;
  const mse = sum / a.length;
  return mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
}

// The area of the 640x480 screen that a GIF of width x height covers.
export function coveredArea(program, width, height) {
  return program === 'dorvan320' ? [2 * width, 2 * height] : [width, height];
}

// Colour photographs that Debian's python3-skimage carries in its data
// folder (scripts/setup.sh --tests installs it): a face, an animal, a still
// life, a sky. SKIMAGE_DATA names another folder holding them.
export const PHOTOS = ['astronaut.png', 'chelsea.png', 'coffee.png', 'rocket.jpg'];
export const PHOTO_FOLDER = process.env.SKIMAGE_DATA || '/usr/lib/python3/dist-packages/skimage/data';

// The fidelity goals: the mean over the photos, and how far below it one may lie.
export const GOALS = { dorvan640: 43, dorvan320: 41 };
export const SPREAD = 1.5;
