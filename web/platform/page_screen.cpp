// The page's monitor: the canvas shows the planes while the CRT controller
// holds a graphics timing, as the window does. The page can draw only when
// the program gives the browser back: at every key wait, at the end of the
// run, and while it draws, at a read of its file once a frame's time has
// passed since the last frame (__wrap_fread). F12 and the page's button save
// the canvas as a PNG (page.js), so no PNG file is written here.
#include <emscripten.h>
#include <wasm_simd128.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/board.h"
#include "platform/crt_timing.h"
#include "platform/observe.h"
#include "platform/png_file.h"
#include "platform/window.h"
#include "platform/z100_hardware.h"

EM_JS(void, tell_page_timing, (int graphics), { Module.followTiming(graphics != 0); });
// The page shows the planes, and resolves once the browser has had its turn.
EM_ASYNC_JS(void, show_page_frame, (), { await Module.showFrame(); });
// Reads between two frames when the page asks for frames counted in reads
// rather than timed (its tests do, to see the drawing without a clock),
// else 0.
EM_JS(int, page_frame_reads, (), { return Module.frameReads > 0 ? Module.frameReads : 0; });

// The C library's fread, which the link puts behind __wrap_fread.
extern "C" std::size_t __real_fread(void* destination, std::size_t size, std::size_t count, std::FILE* stream);

namespace z100 {

namespace {

constexpr int SCREEN_DOTS = SCREEN_COLUMNS * SCREEN_ROWS;
// The clock is looked at every this many reads: the decoder reads one
// sub-block (at most 255 bytes, some hundreds of codes) at a time, so 64
// of them are some 16 kB, well under a millisecond of decoding, and a frame
// comes late by far less than its own time. Each look is a call out to the
// page's clock, which every 16 reads cost the pass about 2%
// (bench/web_bench.mjs).
constexpr int READS_PER_CLOCK_LOOK = 64;
constexpr double FRAME_MILLISECONDS = 1000.0 / 60;

int reads_before_frame_look = READS_PER_CLOCK_LOOK;
int reads_per_frame = 0;  // from the page at the first look; 0: frames are timed
bool frame_mode_known = false;
double last_frame_at = 0;

// Every frame's time the page is given the browser back, so that the canvas
// follows the drawing as the window does and the page answers meanwhile.
void page_frame_look() {
  if (!frame_mode_known) {
    reads_per_frame = page_frame_reads();
    frame_mode_known = true;
    last_frame_at = emscripten_get_now();
  }
  if (reads_per_frame) {
    reads_before_frame_look = reads_per_frame;
  } else {
    reads_before_frame_look = READS_PER_CLOCK_LOOK;
    if (emscripten_get_now() - last_frame_at < FRAME_MILLISECONDS) return;
  }
  show_page_frame();
  last_frame_at = emscripten_get_now();
}

bool graphics_shown = false;
std::uint8_t rgba[SCREEN_DOTS * 4];

}  // namespace

void window_follow_timing() {
  CrtTiming timing = crt_timing();
  if (timing.graphics == graphics_shown) return;
  graphics_shown = timing.graphics;
  tell_page_timing(timing.graphics);
}

// The page draws from the planes on the program's own thread, between its
// steps: nothing to hand over.
void window_hand_over_planes(bool) {}

bool write_png(const std::string&, const std::uint8_t*, bool, std::string& reason) {
  reason = std::strerror(ENOSYS);
  return false;
}

namespace {

// The shown picture as render_screen makes it, with an opaque alpha after
// each dot, eight dots at a step with WebAssembly's SIMD, in 0.16 ms where
// a dot at a time takes 0.41: the page draws it at every frame and at
// every key wait. A table look-up of 16 bytes makes the levels of two banks
// intensities, which are interleaved into dots; the alpha's lane takes
// level 8, opaque.
constexpr std::uint64_t OPAQUE_LEVELS = 0x0808080808080808;

void render_rgba() {
  const v128_t shown = wasm_u8x16_make(shown_intensity(0), shown_intensity(1), shown_intensity(2), shown_intensity(3),
                                       shown_intensity(4), shown_intensity(5), shown_intensity(6), shown_intensity(7),
                                       0xFF, 0, 0, 0, 0, 0, 0, 0);
  std::uint8_t* dots = rgba;
  for (int y = 0; y < SCREEN_ROWS; ++y) {
    for (int byte = 0; byte < ROW_BYTES_SHOWN; ++byte, dots += 32) {
      const int offset = y * ROW_STRIDE + byte;
      const v128_t red_green = wasm_i8x16_swizzle(
          shown, wasm_i64x2_make(static_cast<std::int64_t>(byte_levels(board.planes, BANK_INDEX_RED, offset)),
                                 static_cast<std::int64_t>(byte_levels(board.planes, BANK_INDEX_GREEN, offset))));
      const v128_t blue_alpha = wasm_i8x16_swizzle(
          shown, wasm_i64x2_make(static_cast<std::int64_t>(byte_levels(board.planes, BANK_INDEX_BLUE, offset)),
                                 static_cast<std::int64_t>(OPAQUE_LEVELS)));
      // r0 g0 r1 g1 ... and b0 a0 b1 a1 ..., then their pairs in turn.
      const v128_t rg = wasm_i8x16_shuffle(red_green, red_green, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
      const v128_t ba = wasm_i8x16_shuffle(blue_alpha, blue_alpha, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
      wasm_v128_store(dots, wasm_i16x8_shuffle(rg, ba, 0, 8, 1, 9, 2, 10, 3, 11));
      wasm_v128_store(dots + 16, wasm_i16x8_shuffle(rg, ba, 4, 12, 5, 13, 6, 14, 7, 15));
    }
  }
}

}  // namespace

// The shown picture as the canvas takes it, 8-bit RGBA, in memory the page
// reads directly.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_render_screen() {
  render_rgba();
  return rgba;
}

// Where the linker placed the program's static data.
extern "C" char __global_base, __data_end;

namespace {

// Each page of the bytes written back as it is, so that it is mapped now.
void map_pages(void* start, std::size_t size) {
  constexpr std::size_t PAGE_BYTES = 4096;
  auto* bytes = static_cast<volatile std::uint8_t*>(start);
  for (std::size_t at = 0; at < size; at += PAGE_BYTES) bytes[at] = bytes[at];
}

}  // namespace

// A fresh instance's memory is mapped page by page at its first write, at
// some microseconds a page. The page makes the next run's instance while it
// waits for a file and calls this then, so that no page of the program's
// static data (the planes, the canvas's dots, the decoder's tables and
// buffers, the file's buffer) is mapped in the run; nothing in them changes.
extern "C" EMSCRIPTEN_KEEPALIVE void page_map_memory() {
  map_pages(&__global_base, static_cast<std::size_t>(&__data_end - &__global_base));
}

}  // namespace z100

// The program's reads of its file (the link sends every fread here, -Wl,
// --wrap=fread) are where a frame may come. Not the board's accesses: the
// writers' stores are called from inside their gathering loops, which
// Asyncify would then have to be able to unwind, costing the whole pass a
// fifth more time. A read comes straight from the decoder's refill (or
// vantoro's plane image) between two hand-overs to the writer, so only that
// short chain is made to unwind. Rows below the screen are read too, so the
// page answers all through a tall picture.
extern "C" std::size_t __wrap_fread(void* destination, std::size_t size, std::size_t count, std::FILE* stream) {
  if (--z100::reads_before_frame_look == 0) [[unlikely]] z100::page_frame_look();
  return __real_fread(destination, size, count, stream);
}
