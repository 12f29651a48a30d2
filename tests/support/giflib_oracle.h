// giflib as an independent decoder of a file's first image, and the screen
// that each DORVAN build must show for what giflib decodes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/screen_check.h"

namespace testing_support {

// A colour table as a build holds it: entry i is {red, green, blue}.
using ColorEntries = std::array<std::array<std::uint8_t, 3>, 256>;
using Rgb = std::array<std::uint8_t, 3>;

// The colour table of each build after the header: the default entries i / 32
// for i below the global colour count (2 << size field) and zeros above, then
// the global table, then the local table over it. dorvan320 keeps the file's
// bytes, dorvan640 their top three bits; the defaults are the same in both.
struct ColorTables {
  ColorEntries dorvan320{};
  ColorEntries dorvan640{};
};
ColorTables color_tables(int global_size_field, const std::vector<Rgb>& global_table,
                         const std::vector<Rgb>& local_table);

struct Decoded {
  bool opened = false;   // giflib read the header and the first image descriptor
  std::string stop;      // why giflib stopped before width x height pixels; empty if it did not
  int width = 0, height = 0;  // from the image descriptor
  bool interlaced = false;
  // The pixel values in the order the data holds them (an interlaced image's
  // rows in pass order, not put back in place), as many as giflib decoded.
  std::vector<std::uint8_t> pixels;
  ColorTables tables;
};

// Decodes the first image with giflib. Normally at most width x height pixels
// are delivered; with whole_stream the descriptor does not limit the decode and
// every pixel that the data holds, up to its end code or its last whole code,
// is delivered, as a decoder that does not count pixels hands them on.
Decoded decode_with_giflib(const std::vector<std::uint8_t>& file, bool whole_stream = false);
Decoded decode_file_with_giflib(const std::string& path, bool whole_stream = false);

// The first image's pixels as giflib reads a whole file in one go
// (DGifSlurp), width x height of them by its descriptor; empty when giflib
// refuses the file or finds no image.
std::vector<std::uint8_t> slurp_with_giflib(const std::vector<std::uint8_t>& file);

// A colour for every pixel value that both builds show without loss:
// components that are multiples of 36, which dorvan320 shows as one level in
// all four dots of a block and dorvan640 keeps as the same level. Only value
// 0's red and green are 0; its blue is level 1, so no entry looks cleared.
std::vector<Rgb> telling_palette();

enum class Build { dorvan320, dorvan640 };
const char* program_path(Build build);
const char* name_of(Build build);

// The levels of a dorvan320 block for component c, for the dots (0,0),
// (1,0), (0,1), (1,1) of the 2x2 block: q = c / 36, m = c % 36, and a dot gets
// q + 1 when m passes its threshold 7, 14, 21 or 28.
std::array<int, 4> dithered_block(int component);

// The screen at the key wait of a build handed these pixels in this order,
// for an image `width` pixels wide, with that build's colour table.
// dorvan640: pixel k at column k % width of row k / width, within 640x480;
// of an unfinished last row only whole groups of 16 dots appear; width 0
// draws nothing. dorvan320: a 2x2 block at (2 (k % width), 2 (k / width)),
// or at (0, 2k) for width 0, no dot at rows 480 and below.
Screen expected_screen(Build build, const std::vector<std::uint8_t>& pixels, int width,
                       const ColorEntries& table);
Screen expected_screen(Build build, const Decoded& decoded);

}  // namespace testing_support
