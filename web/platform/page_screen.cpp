// The page's monitor: the canvas shows the planes while the CRT controller
// holds a graphics timing, as the window does. The page can draw only when
// the program gives the browser back: at every key wait, at the end of the
// run, and while it draws, once a frame's time has passed since the last
// (page_frame_look). F12 and the page's button save the canvas as a PNG
// (page.js), so no PNG file is written here.
#include <emscripten.h>

#include <cerrno>
#include <cstring>

#include "platform/machine_state.h"

EM_JS(void, tell_page_timing, (int graphics, int interlaced), { Module.followTiming(graphics != 0, interlaced != 0); });
// The page shows the planes, and resolves once the browser has had its turn.
EM_ASYNC_JS(void, show_page_frame, (), { await Module.showFrame(); });
// Board accesses between two frames when the page asks for frames counted in
// accesses rather than timed (its tests do, to see the drawing without a
// clock), else 0.
EM_JS(int, page_frame_accesses, (), { return Module.frameAccesses > 0 ? Module.frameAccesses : 0; });

namespace z100 {

namespace {

constexpr int SCREEN_DOTS = SCREEN_WIDTH * SCREEN_HEIGHT;
// The clock is looked at every this many board accesses: the writers store a
// row in about a dozen, a few microseconds of drawing, so a frame comes late
// by far less than its own time, and the look costs nothing worth counting.
constexpr int ACCESSES_PER_CLOCK_LOOK = 32;
constexpr double FRAME_MILLISECONDS = 1000.0 / 60;

int accesses_per_frame = 0;  // from the page at the first look; 0: frames are timed
bool frame_mode_known = false;
double last_frame_at = 0;

bool graphics_shown = false;
std::uint8_t rgb[SCREEN_DOTS * 3];
std::uint8_t rgba[SCREEN_DOTS * 4];

}  // namespace

// The 6845's displayed lines: rows (register 6) times scan lines per row
// (register 9 + 1, or + 2 in interlace sync and video mode, register 8 = 3).
void window_follow_timing() {
  int rows = board.crtc_registers[6];
  bool interlace_video = (board.crtc_registers[8] & 3) == 3;
  int lines = rows * (board.crtc_registers[9] + (interlace_video ? 2 : 1));
  bool graphics = lines >= SCREEN_HEIGHT;
  if (graphics == graphics_shown) return;
  graphics_shown = graphics;
  tell_page_timing(graphics, interlace_video);
}

int board_accesses_before_frame_look = ACCESSES_PER_CLOCK_LOOK;

// Every frame's time the page is given the browser back, so that the canvas
// follows the drawing as the window does and the page answers meanwhile.
// Only the board's accesses look: they come from the program's own direct
// calls, which Asyncify can unwind and resume.
void page_frame_look() {
  if (!frame_mode_known) {
    accesses_per_frame = page_frame_accesses();
    frame_mode_known = true;
    last_frame_at = emscripten_get_now();
  }
  if (accesses_per_frame) {
    board_accesses_before_frame_look = accesses_per_frame;
  } else {
    board_accesses_before_frame_look = ACCESSES_PER_CLOCK_LOOK;
    if (emscripten_get_now() - last_frame_at < FRAME_MILLISECONDS) return;
  }
  show_page_frame();
  last_frame_at = emscripten_get_now();
}

// The page's keys come through read_code, not through a descriptor.
int window_key_descriptor() { return -1; }
void save_screenshot() {}

bool write_png(const std::string&, const std::uint8_t*, bool, std::string& reason) {
  reason = std::strerror(ENOSYS);
  return false;
}

// The shown picture as the canvas takes it, 8-bit RGBA, in memory the page
// reads directly.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_render_screen() {
  render_screen(rgb);
  for (int dot = 0; dot < SCREEN_DOTS; ++dot) {
    std::memcpy(rgba + dot * 4, rgb + dot * 3, 3);
    rgba[dot * 4 + 3] = 0xFF;
  }
  return rgba;
}

}  // namespace z100
