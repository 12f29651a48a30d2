// The board's colours as the page's worker calls them: dorvangif's own
// conversion (tools/board_colours.cpp), with the palette chosen by the page's
// quantiser in between. The page first asks for the picture pre-dithered
// against every value the board shows, quantises that, then asks for the
// picture dithered against those colours.
#include <emscripten.h>

#include <cstdint>
#include <vector>

#include "tools/board_colours.h"

namespace {

std::vector<std::uint8_t> predithered;
std::vector<std::uint8_t> indices, table;

board_colours::Picture picture_of(int width, int height, const std::uint8_t* rgba) {
  board_colours::Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (std::size_t i = 0; i < picture.rgb.size() / 3; ++i)
    for (int c = 0; c < 3; ++c) picture.rgb[i * 3 + c] = rgba[i * 4 + c];
  return picture;
}

}  // namespace

// The module's onProgress, where the page gave one, told the share done.
EM_JS(void, tell_progress, (double done), { if (Module.onProgress) Module.onProgress(done); });

// `program` 640 or 320; `rgba` the picture at the GIF's size, 4 bytes a dot.
// The pre-dithered picture, RGBA of the same size, stays where the result
// points until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* board_predithered(int program, int width, int height,
                                                                       const std::uint8_t* rgba) {
  predithered = board_colours::predithered(picture_of(width, height, rgba), board_colours::board_for(program));
  return predithered.data();
}

// The picture (`rgba`, width x height) and the same fitted to the dots it
// covers (`screen_rgba`, twice the size for dorvan320) dithered (0 error
// diffusion, 1 ordered, 2 none) against `colours` (`count` of red, green,
// blue, at least one): one index a pixel at the result, the palette's
// `*entries` RGB triples at `*palette`, both kept until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* board_converted(int program, int dither, int width, int height,
                                                                     const std::uint8_t* rgba,
                                                                     const std::uint8_t* screen_rgba,
                                                                     const std::uint8_t* colours, int count,
                                                                     const std::uint8_t** palette, int* entries) {
  const board_colours::Board board = board_colours::board_for(program);
  std::vector<gif_writer::Rgb> chosen(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) chosen[i] = {colours[3 * i], colours[3 * i + 1], colours[3 * i + 2]};
  constexpr board_colours::Dither DITHERS[] = {board_colours::Dither::diffusion, board_colours::Dither::ordered,
                                               board_colours::Dither::none};
  const board_colours::Converted converted = board_colours::convert(picture_of(width, height, rgba),
                                     picture_of(width * board.dots_per_side, height * board.dots_per_side, screen_rgba),
                                     board, DITHERS[dither], chosen, tell_progress);
  table.clear();
  for (const gif_writer::Rgb& entry : converted.palette) table.insert(table.end(), entry.begin(), entry.end());
  *palette = table.data();
  *entries = static_cast<int>(converted.palette.size());
  indices = converted.indices;
  return indices.data();
}
