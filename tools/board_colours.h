// The colours the 512-colour board shows of a GIF87a's palette, for each
// DORVAN program, and a picture's conversion to at most 256 of them.
//
// What the screen shows of a palette entry's component byte c:
//   dorvan640: level c >> 5 in the pixel's one dot, shown as
//     round(level * 255 / 7);
//   dorvan320: a 2x2 block of dots at levels q = c / 36 and q + 1, raised
//     in k of the four dots (the thresholds 7, 14, 21, 28 that c % 36
//     passes, top-left, top-right, bottom-left, bottom-right): the eye sees
//     the mean, block level q + k / 4, 29 of them (quarters 0..28).
// Each level is written as one byte: round(level * 255 / 7) for dorvan640,
// the middle of the level's range of c for dorvan320.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "gif87a/gif_writer.h"

namespace board_colours {

enum class Dither { diffusion, ordered, none };

// One component's values as a program shows them.
struct Board {
  int screen_width, screen_height;
  int dots_per_side;                // of a pixel: 1 (dorvan640) or 2 (dorvan320)
  std::vector<float> shown;         // what the eye sees of each value
  std::vector<std::uint8_t> bytes;  // the byte written for it
};

Board board_for(int program);  // 640 or 320

// 8-bit sRGB, 3 bytes a pixel, rows in order.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

struct Converted {
  std::vector<gif_writer::Rgb> palette;  // at most 256 entries, each of the board's bytes
  std::vector<std::uint8_t> indices;     // one a pixel
};

// Told the share of the work done, 0..1, as it goes.
using Progress = std::function<void(double)>;

// What the palette is chosen from: the picture diffused against every
// value the board shows, each component on its own (Floyd-Steinberg as
// below), as RGBA. A quantiser (libimagequant natively, image-q in the
// page) takes it to 256 colours; a picture of at most 256 keeps exactly
// those. (Quantising the picture itself gave less: its 256 colours,
// snapped, leave out the board colours a dither needs around them.)
std::vector<std::uint8_t> predithered(const Picture& fitted, const Board& board);

// The picture in at most 256 of the board's colours: the quantiser's
// `chosen` colours each snapped to the nearest the board shows, duplicates
// dropped, and the picture dithered against exactly those. `fitted` is the
// picture at the GIF's size, `on_screen` the same picture fitted to the
// dots it covers (the same for dorvan640, twice the size for dorvan320),
// which the diffusion's search aims at.
Converted convert(const Picture& fitted, const Picture& on_screen, const Board& board, Dither dither,
                  const std::vector<gif_writer::Rgb>& chosen, const Progress& progress = {});

// The dot intensities (per dot, per component) that a palette entry's
// bytes give in the program's pixel: 1 dot or 4, in the writer's order.
std::vector<std::array<float, 3>> dots_of(const Board& board, const gif_writer::Rgb& entry);

}  // namespace board_colours
