// What the browser tests share: their failures gathered (each told at the
// end), the skip with its reason (exit status 77, which ctest takes for a
// skip), and bytes read out of the page.
export const SKIP = 77;

export class Failure extends Error {}
export const failures = [];

export function check(condition, message) {
  if (!condition) failures.push(message);
  return condition;
}

export function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(SKIP);
}

// The bytes of a Uint8Array or Uint8ClampedArray that `expression` gives
// in the page (a promise is waited for), carried out as base64.
export async function pageBytes(page, expression) {
  const base64 = await page.evaluate(`(async () => {
    const bytes = await (${expression});
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    return btoa(text);
  })()`);
  return Buffer.from(base64, 'base64');
}

// The canvas's dots as RGBA.
export function canvasDots(page) {
  return pageBytes(page, "document.getElementById('screen').getContext('2d').getImageData(0, 0, 640, 480).data");
}
