// Large but valid GIF87a files, built with the GIF writer: the longest strings
// the LZW table holds, a huge descriptor over a few pixels, one-byte
// sub-blocks over a screenful, and millions of pixels from a few kilobytes.
// The heavy-data tests check what the programs make of them; decode_bench
// times them.
#pragma once

#include <cstdint>
#include <vector>

#include "gif87a/gif_writer.h"

namespace test_pictures {

struct HeavyPicture {
  std::uint16_t width = 0, height = 0;  // as in the image descriptor
  std::vector<std::uint8_t> pixels;     // every pixel the data holds, in order
  std::vector<gif_writer::Rgb> colours;  // the global table
  std::vector<std::uint8_t> file;
};

// `entries` colours (up to 256), all different.
std::vector<gif_writer::Rgb> palette(int entries);

// One colour, RGB 252,108,36, at code size 2 with the clear deferred: the
// table fills up to strings of 4091 pixels and the data goes on with them.
// Some 8 million pixels under the given descriptor.
HeavyPicture longest_strings_picture(std::uint16_t width, std::uint16_t height);

// 4096 x 2048 pixels of one colour, RGB 36,252,144, entry 200 of 256, at code
// size 8, in a few kilobytes; under the given descriptor.
HeavyPicture millions_from_kilobytes_picture(std::uint16_t width, std::uint16_t height);

// A 65535 x 65535 descriptor over 40 pixels in four colours, code size 2.
HeavyPicture huge_descriptor_picture();

// width x height pseudo-random pixels in the 256 colours of palette(256),
// every sub-block one byte long.
HeavyPicture one_byte_sub_blocks_picture(std::uint16_t width, std::uint16_t height);

}  // namespace test_pictures
