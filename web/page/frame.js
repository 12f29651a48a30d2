// What a frame of the page is, for the page and for the benchmark's timers
// alike: the planes drawn on a canvas, and the browser given its turn before
// the program goes on.
const SCREEN_WIDTH = 640;
const SCREEN_HEIGHT = 480;

// The planes as the program's module holds them now, on the 640x480 context.
export function drawPlanes(context, module) {
  const pointer = module._page_render_screen();
  const dots = new Uint8ClampedArray(module.HEAPU8.buffer, pointer, SCREEN_WIDTH * SCREEN_HEIGHT * 4);
  context.putImageData(new ImageData(dots, SCREEN_WIDTH, SCREEN_HEIGHT), 0, 0);
}

// Resolves once the browser has had its turn: a message, which unlike a
// timer is not held back when it comes often.
export function browserTurn() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = resolve;
    channel.port2.postMessage(null);
  });
}
