// Pictures a visitor gives the page that the chosen DORVAN build does not
// take (a PNG, a JPEG, a GIF89a, a GIF87a with extension blocks, one larger
// than dorvan320 shows), made into a GIF87a that it takes, as the programs'
// advice makes one with ImageMagick: the first frame, flattened on white,
// fitted within the screen keeping its aspect, at most 256 colours, rows in
// order, nothing but the image. A GIF87a that the program takes is never
// converted: it runs as given, as it would at the prompt.
import * as imageQ from './image-q.mjs';
import { importModule } from './load.js';

const LARGEST_SHOWN = { dorvan640: [640, 480], dorvan320: [320, 240] };
const MOST_COLOURS = 256;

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

async function gif87aFile(width, height, palette, pixels) {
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

// The GIF87a picture made of `bytes`, named as the advice names it, and
// what was done, in words; null when the browser cannot read the picture.
export async function convertPicture(name, bytes, program) {
  let picture;
  try {
    // The first frame of an animation.
    picture = await createImageBitmap(new Blob([bytes]));
  } catch {
    return null;
  }
  const [widest, tallest] = LARGEST_SHOWN[program];
  const scale = Math.min(1, widest / picture.width, tallest / picture.height);
  const width = Math.max(1, Math.round(picture.width * scale));
  const height = Math.max(1, Math.round(picture.height * scale));
  const canvas = new OffscreenCanvas(width, height);
  const drawing = canvas.getContext('2d');
  drawing.fillStyle = '#fff';
  drawing.fillRect(0, 0, width, height);
  drawing.imageSmoothingQuality = 'high';
  drawing.drawImage(picture, 0, 0, width, height);
  const dots = drawing.getImageData(0, 0, width, height).data;

  const points = imageQ.utils.PointContainer.fromUint8Array(new Uint8Array(dots), width, height);
  const palette = imageQ.buildPaletteSync([points], { colors: MOST_COLOURS });
  const reduced = imageQ.applyPaletteSync(points, palette).toUint32Array();
  const colours = palette.getPointContainer().toUint32Array();
  const indexOf = new Map();
  colours.forEach((colour, index) => { if (!indexOf.has(colour)) indexOf.set(colour, index); });
  const pixels = new Uint8Array(reduced.length);
  for (let i = 0; i < reduced.length; i += 1) pixels[i] = indexOf.get(reduced[i]);
  // A Uint32 point holds red in its lowest byte.
  const table = new Uint8Array(colours.length * 3);
  colours.forEach((colour, index) => {
    table.set([colour & 0xff, (colour >>> 8) & 0xff, (colour >>> 16) & 0xff], 3 * index);
  });

  const base = name.replace(/\.[^.]*$/, '');
  const kind = kindOf(bytes);
  const converted = await gif87aFile(width, height, table, pixels);
  const size = width === picture.width && height === picture.height
    ? `${width}x${height}` : `${picture.width}x${picture.height} -> ${width}x${height}`;
  return {
    name: `${base}-87a.gif`,
    bytes: converted,
    notice: `converted from ${kind}, ${size}, ${colours.length} colours`,
  };
}
