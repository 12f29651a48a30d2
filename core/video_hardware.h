// The Z-100's video hardware as the programs drive it: the ports of the
// 512-colour board and the CRT controller, the plane segments (their numbers
// in platform/z100_hardware.h), and row copies between plane memory and a
// buffer.
//
// Plane memory: dot (x, y) of the 640x480 picture is bit 0x80 >> (x & 7) of
// the byte at offset y * 128 + x / 8; bytes 0-79 of rows 0-479 are shown.
// Each component's bank holds a 3-bit level per dot:
//
//   level bit 0 -> segment 0xC000, bit 1 -> 0xE000, bit 2 -> 0xD000
#pragma once

#include <cstdint>

#include "platform/z100.h"
#include "platform/z100_hardware.h"

struct PlanePosition {
  std::uint16_t segment;
  std::uint16_t offset;
};

extern PlanePosition plane_position;

// Copy the 80 shown bytes of one row, by one string move, at plane_position.
void read_plane_row(std::uint8_t* buffer);
void write_plane_row(const std::uint8_t* buffer);
