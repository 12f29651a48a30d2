// What the CRT controller's registers make of the screen: a picture timing
// shows at least the 480 lines of the planes, and an interlaced one is in
// interlace sync and video mode (register 8 = 3). The 6845 displays rows
// (register 6) times scan lines per row (register 9 + 1, or + 2 interlaced).
// The window and the page's monitor follow it; a key wait tells by it
// whether a picture is up.
#pragma once

#include "platform/board.h"
#include "platform/z100_hardware.h"

namespace z100 {

struct CrtTiming {
  bool graphics;
  bool interlaced;
};

inline CrtTiming crt_timing() {
  int rows = board.crtc_registers[6];
  bool interlaced = (board.crtc_registers[8] & 3) == 3;
  int lines = rows * (board.crtc_registers[9] + (interlaced ? 2 : 1));
  return {lines >= SCREEN_ROWS, interlaced};
}

}  // namespace z100
