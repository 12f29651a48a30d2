// Writes the sample picture: 320x200, 256 colours, rings of a colour wheel
// around the middle of the picture.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "gif87a/gif_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUT.gif\n");
    return 2;
  }
  constexpr int WIDTH = 320;
  constexpr int HEIGHT = 200;
  constexpr double PI = 3.14159265358979323846;

  // Entry i is a hue 360 * i / 256 degrees round the wheel, at full saturation.
  std::vector<gif_writer::Rgb> palette(256);
  for (int i = 0; i < 256; ++i) {
    auto channel = [i, PI](double phase) {
      const double value = 0.5 + 0.5 * std::cos(2 * PI * (i / 256.0 - phase));
      return static_cast<std::uint8_t>(std::lround(255 * value));
    };
    palette[i] = {channel(0.0), channel(1.0 / 3), channel(2.0 / 3)};
  }

  std::vector<std::uint8_t> pixels(WIDTH * HEIGHT);
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      const double dx = x - WIDTH / 2.0;
      const double dy = y - HEIGHT / 2.0;
      const double ring = std::sqrt(dx * dx + dy * dy) * 2.5;
      const double twist = std::atan2(dy, dx) * 128 / PI;
      pixels[y * WIDTH + x] = static_cast<std::uint8_t>(static_cast<int>(ring + twist) & 0xFF);
    }
  }

  const std::vector<std::uint8_t> bytes = gif_writer::make_gif(WIDTH, HEIGHT, pixels, palette);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
