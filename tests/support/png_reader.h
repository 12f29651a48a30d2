// Reads the PNG pictures of the simulated screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Picture {
  int width = 0, height = 0;
  int bit_depth = 0;   // from the file's header
  int color_type = 0;  // from the file's header: 2 is RGB
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom

  // One component ('r', 'g' or 'b') of the dot at (x, y).
  int at(int x, int y, char component) const;
};

// The picture in the file, or an empty Picture (width 0) when it cannot be read.
Picture read_png(const std::string& path);

// What a level 0..7 looks like on the screen picture.
constexpr int screen_value(int level) { return (level * 255 + 3) / 7; }

}  // namespace testing_support
