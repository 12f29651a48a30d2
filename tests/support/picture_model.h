// The picture file as the DORVAN builds save it and vantoro loads it: nine
// plane images of 480 rows of 80 bytes, made from a screen's levels or put
// back into one; the pictures the tests save; and failure reports that say
// which plane image (or dump plane) a wrong byte is in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/screen_check.h"

namespace testing_support {

inline constexpr std::size_t PLANE_IMAGE_BYTES = 480 * 80;
inline constexpr std::size_t PICTURE_FILE_BYTES = 9 * PLANE_IMAGE_BYTES;

// File order of the plane images: banks blue, red, green; in each bank the
// segments C000, D000, E000, which hold level bits 0, 2 and 1. A Z100_DUMP
// keeps its planes in the same order.
struct PlaneImage {
  int component;  // index into a screen dot: 0 red, 1 green, 2 blue
  int level_bit;
  const char* name;
};
inline constexpr PlaneImage PLANE_IMAGES[9] = {
    {2, 1, "blue C000"},  {2, 4, "blue D000"},  {2, 2, "blue E000"},
    {0, 1, "red C000"},   {0, 4, "red D000"},   {0, 2, "red E000"},
    {1, 1, "green C000"}, {1, 4, "green D000"}, {1, 2, "green E000"},
};

// The picture file that the levels of a screen give.
std::vector<std::uint8_t> picture_file_of(const Screen& screen);

// The screen once the first `images` plane images of the file are in place
// over cleared planes.
Screen screen_of(const std::vector<std::uint8_t>& file, std::size_t images);

// Empty when the picture files are equal; else their sizes and where they
// part: plane image, row and byte of the first difference.
std::string picture_file_difference(const std::vector<std::uint8_t>& wanted,
                                    const std::vector<std::uint8_t>& found);

// Empty when the Z100_DUMPs are equal; else the plane, row and byte of the
// first difference.
std::string dump_difference(const std::vector<std::uint8_t>& wanted, const std::vector<std::uint8_t>& found);

// A GIF of pseudo-random pixels under a pseudo-random 256-entry palette, so
// that every level bit of every component varies over the picture, and the
// screen that dorvan640 makes of it: each component's top three bits (of a
// picture larger than 640x480 only the part within it).
struct BusyPicture {
  std::vector<std::uint8_t> gif;
  Screen screen;
};
BusyPicture busy_picture(std::uint16_t width, std::uint16_t height, unsigned seed);

// `count` pseudo-random bytes, the same for the same seed: a picture file of noise.
std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed);

}  // namespace testing_support
