// The page's monitor: the canvas shows the planes while the CRT controller
// holds a graphics timing, as the window does. The page draws it at every
// key wait and at the end of the run, the moments it has the browser back;
// F12 and the page's button save the canvas as a PNG (page.js), so no PNG
// file is written here.
#include <emscripten.h>

#include <cerrno>
#include <cstring>

#include "platform/machine_state.h"

EM_JS(void, tell_page_timing, (int graphics, int interlaced), { Module.followTiming(graphics != 0, interlaced != 0); });

namespace z100 {

namespace {

constexpr int SCREEN_DOTS = SCREEN_WIDTH * SCREEN_HEIGHT;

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
