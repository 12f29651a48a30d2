// Timings of the 6845-family CRT controller, registers 0-9 in order:
// horizontal total, displayed, sync position, sync width, vertical total,
// total adjust, displayed, sync position, interlace mode, max scan line.
#pragma once

#include <cstdint>

#include "platform/z100.h"

constexpr int CRTC_TABLE_LENGTH = 10;

// The text display: 25 rows of 9 scan lines.
constexpr std::uint8_t CRTC_TEXT[CRTC_TABLE_LENGTH] = {0x71, 0x50, 0x59, 0x39, 0x1B, 0x06, 0x19, 0x1A, 0x00, 0x08};
// 640x480 in interlaced fields.
constexpr std::uint8_t CRTC_INTERLACE[CRTC_TABLE_LENGTH] = {0x6F, 0x50, 0x58, 0x39, 0x1F, 0x06, 0x1E, 0x1E, 0x03, 0x0E};
// 640x480 progressive (Korvex).
constexpr std::uint8_t CRTC_PROGRESSIVE[CRTC_TABLE_LENGTH] = {0x6B, 0x50, 0x50, 0x39, 0x1E, 0x00, 0x1E, 0x1E, 0x04, 0x0F};

// Programs registers 0-9 from the table.
inline void crtc_load(const std::uint8_t* table) {
  for (std::uint8_t index = 0; index < CRTC_TABLE_LENGTH; ++index) {
    z100::port_out(PORT_CRTC_INDEX, index);
    z100::port_out(PORT_CRTC_DATA, table[index]);
  }
}
