// The Z-100's video hardware as the programs drive it: the ports of the
// 512-colour board and the CRT controller, the plane segments, and row copies
// between plane memory and a buffer.
//
// Plane memory: dot (x, y) of the 640x480 picture is bit 0x80 >> (x & 7) of
// the byte at offset y * 128 + x / 8; bytes 0-79 of rows 0-479 are shown.
// Each component's bank holds a 3-bit level per dot:
//
//   level bit 0 -> segment 0xC000, bit 1 -> 0xE000, bit 2 -> 0xD000
#pragma once

#include <cstdint>

#include "platform/z100.h"

constexpr std::uint8_t PORT_BANK_SELECT = 0xD4;
constexpr std::uint8_t PORT_CLEAR_MODE = 0xD6;
constexpr std::uint8_t PORT_VIDEO_CONTROL = 0xD8;
constexpr std::uint8_t PORT_CRTC_INDEX = 0xDC;
constexpr std::uint8_t PORT_CRTC_DATA = 0xDD;

// Values of PORT_BANK_SELECT: which bank the plane segments reach.
constexpr std::uint8_t BANK_BLUE = 9;
constexpr std::uint8_t BANK_GREEN = 10;
constexpr std::uint8_t BANK_RED = 12;
constexpr std::uint8_t BANK_ALL = 15;
constexpr std::uint8_t BANK_OFF = 0;

constexpr std::uint16_t SEGMENT_LEVEL_BIT_0 = 0xC000;
constexpr std::uint16_t SEGMENT_LEVEL_BIT_2 = 0xD000;
constexpr std::uint16_t SEGMENT_LEVEL_BIT_1 = 0xE000;

constexpr int SCREEN_COLUMNS = 640;
constexpr int SCREEN_ROWS = 480;
constexpr int ROW_BYTES_SHOWN = 80;
constexpr std::uint16_t ROW_STRIDE = 128;

constexpr std::uint8_t IDENTIFICATION_Z100 = 0xE9;

struct PlanePosition {
  std::uint16_t segment;
  std::uint16_t offset;
};

extern PlanePosition plane_position;

// Copy the 80 shown bytes of one row, by one string move, at plane_position.
void read_plane_row(std::uint8_t* buffer);
void write_plane_row(const std::uint8_t* buffer);
