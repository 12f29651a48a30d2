// The simulated 512-colour board as one record: its latches, its CRT
// controller and its nine planes, driven through z100.h by board.cpp and
// read by the window, the page's monitor, observation and the board's own
// tests.
#pragma once

#include <cstdint>

#include "platform/z100_hardware.h"

namespace z100 {

constexpr int BANK_COUNT = 3;       // blue, red, green: the order of the dump
constexpr int SEGMENT_COUNT = 3;    // 0xC000, 0xD000, 0xE000
constexpr int PLANE_BYTES = 65536;
constexpr int CRTC_REGISTER_COUNT = 18;

constexpr int BANK_INDEX_BLUE = 0;
constexpr int BANK_INDEX_RED = 1;
constexpr int BANK_INDEX_GREEN = 2;

// 0xC000 -> 0, 0xD000 -> 1, 0xE000 -> 2. Other segments are not plane memory
// and are never asked for; they fall on 0xC000's plane.
constexpr int segment_index(std::uint16_t segment) {
  // Without a branch: the pixel writers move rows through all three in turn.
  return (segment == SEGMENT_LEVEL_BIT_2 ? 1 : 0) + (segment == SEGMENT_LEVEL_BIT_1 ? 2 : 0);
}

using Planes = std::uint8_t[BANK_COUNT][SEGMENT_COUNT][PLANE_BYTES];

// Every field starts at zero, so that the record, planes and all, lies in
// memory the system hands out zero-filled instead of in the program file,
// whose pages would be copied in one by one as the clear first touches them.
// The board's start state is set by reset_board, at power on.
struct Board {
  // Bank-select latch, port 0xD4: bit 3 turns the banks on, bits 0, 1, 2
  // choose blue, green, red.
  std::uint8_t bank_select = 0;
  // Port 0xD6: 1 arms the clear state together with the enables of 0xD8.
  std::uint8_t clear_mode = 0;
  // Port 0xD8. Bits 4-6 are active-low "write to all planes" enables.
  std::uint8_t video_control = 0;
  std::uint8_t crtc_index = 0;
  std::uint8_t crtc_registers[CRTC_REGISTER_COUNT] = {};
  // Written by reset_board alone, which forgets with it the routings that
  // board.cpp has worked out.
  bool color_ram_fitted = false;
  std::uint8_t identification[IDENTIFICATION_SECOND + 1] = {};
  // The nine planes: planes[bank][segment][offset]. On a cache line's start,
  // so that a row's 80 shown bytes lie in two lines, not three: a picture's
  // moves into the planes miss the first cache on every line they touch.
  alignas(64) Planes planes = {};
};

// board and board_settings are defined in observe.cpp, ahead of the power on
// that sets them up from the environment.
extern Board board;

// The machine the Z100_* variables describe, read once at power on.
struct BoardSettings {
  std::uint8_t identification_first = IDENTIFICATION_Z100;   // Z100_ID
  std::uint8_t identification_second = IDENTIFICATION_Z100;
  bool color_ram_fitted = true;                              // Z100_COLOR_RAM
  std::uint8_t video_control = VIDEO_CONTROL_PICTURE;        // Z100_VIDEO_CONTROL
  std::uint8_t fill = 0x00;                                  // Z100_FILL, every plane byte
};

extern BoardSettings board_settings;

// Puts the whole board in its start state under board_settings: the latches,
// the CRT controller, the identification bytes, every plane byte, and all
// that board.cpp has worked out from them. Called at power on; the board's
// own tests call it again before each case. Nothing is traced.
void reset_board();

}  // namespace z100
