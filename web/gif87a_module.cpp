// The GIF87a writer as the page calls it: a picture the page converted, one
// byte a pixel under a palette of at most 256 colours, written as a GIF87a
// file of nothing but its image.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gif87a/gif_writer.h"

namespace {

std::vector<std::uint8_t> written;

}  // namespace

// `palette` holds `colors` entries of red, green and blue; the file's bytes
// stay where the result points until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const std::uint8_t* gif87a_file(int width, int height, const std::uint8_t* palette,
                                                                 int colors, const std::uint8_t* pixels,
                                                                 std::uint32_t* size) {
  // A table of two entries at least, as a GIF's smallest.
  std::vector<gif_writer::Rgb> table(static_cast<std::size_t>(std::max(colors, 2)), gif_writer::Rgb{0, 0, 0});
  for (int i = 0; i < colors; ++i) table[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  const std::vector<std::uint8_t> values(pixels, pixels + static_cast<std::size_t>(width) * height);
  written = gif_writer::make_gif(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), values, table);
  *size = static_cast<std::uint32_t>(written.size());
  return written.data();
}
