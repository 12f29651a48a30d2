// The picture file: the shown bytes of all nine planes, back to back, with
// nothing else. Each plane image is 480 rows of 80 bytes, top row first, the
// bytes of a row as they lie at the start of that row in plane memory.
// dorvan320 and dorvan640 write it; vantoro reads it back.
#pragma once

#include <cstdint>
#include <iterator>

#include "core/video_hardware.h"

// The plane images in file order: the banks blue, red, green, and within
// each bank the segments 0xC000, 0xD000, 0xE000.
constexpr std::uint8_t PLANE_FILE_BANKS[] = {BANK_BLUE, BANK_RED, BANK_GREEN};
constexpr std::uint16_t PLANE_FILE_SEGMENTS[] = {SEGMENT_LEVEL_BIT_0, SEGMENT_LEVEL_BIT_2, SEGMENT_LEVEL_BIT_1};

constexpr char PICTURE_FILE_EXTENSION[] = ".512";
constexpr int PLANE_IMAGE_BYTES = SCREEN_ROWS * ROW_BYTES_SHOWN;
constexpr long PICTURE_FILE_SIZE = 345600;
static_assert(PICTURE_FILE_SIZE == std::size(PLANE_FILE_BANKS) * std::size(PLANE_FILE_SEGMENTS) * PLANE_IMAGE_BYTES);

// Saves the planes as base_name + ".512". Returns with the file complete and
// closed; every failure ends the process.
void save_picture_file(const char* base_name);
