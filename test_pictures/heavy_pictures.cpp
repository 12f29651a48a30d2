/*
 * Each picture function picks pixels, colours and a code size and passes them to one helper, which
 * runs the GIF writer and keeps the pixels beside the finished file. The descriptor's size and the
 * pixel count travel separately and need not agree.
 */
#include "test_pictures/heavy_pictures.h"

#include <random>

namespace test_pictures {

namespace gw = gif_writer;

namespace {

HeavyPicture made(std::uint16_t width, std::uint16_t height, std::vector<std::uint8_t> pixels,
                  std::vector<gw::Rgb> colours, int min_code_size, bool deferred_clear = false,
                  const std::vector<int>& sub_block_pattern = {255}) {
  gw::EncodeOptions options;
  options.min_code_size = min_code_size;
  options.deferred_clear = deferred_clear;
  HeavyPicture picture{width, height, std::move(pixels), std::move(colours), {}};
  // The parameters have been moved from, so the encoder must read the picture's own copies.
  picture.file = gw::make_gif(width, height, picture.pixels, picture.colours, options, sub_block_pattern);
  return picture;
}

}  // namespace

// Components wrap at 256: entry 3 gets red 3 * 73 + 40 = 259, stored as 3. As 73 is odd, red alone
// tells 256 entries apart; entry 256 would repeat entry 0.
std::vector<gw::Rgb> palette(int entries) {
  std::vector<gw::Rgb> colours;
  for (int i = 0; i < entries; ++i)
    colours.push_back({static_cast<std::uint8_t>(i * 73 + 40), static_cast<std::uint8_t>(i * 151 + 90),
                       static_cast<std::uint8_t>(i * 29 + 200)});
  return colours;
}

// Under code size 2 entry k of the table stands for k - 4 pixels, so the
// last, 4095, for 4091: the count takes every entry once, then 4095 again.
HeavyPicture longest_strings_picture(std::uint16_t width, std::uint16_t height) {
  // Strings of 1 to 4090 pixels take 8366095, three of 4091 take 12273, and 100 are left over:
  // 8378468.
  const std::size_t count = std::size_t{4090} * 4091 / 2 + 3 * 4091 + 100;
  // Multiples of 36: the levels are exact.
  return made(width, height, std::vector<std::uint8_t>(count, 1), {{0, 0, 0}, {252, 108, 36}, {0, 0, 0}, {0, 0, 0}},
              2, true);
}

// The encoder clears the full table once on the way.
HeavyPicture millions_from_kilobytes_picture(std::uint16_t width, std::uint16_t height) {
  std::vector<gw::Rgb> colours(256, gw::Rgb{0, 0, 0});
  colours[200] = {36, 252, 144};
  return made(width, height, std::vector<std::uint8_t>(std::size_t{4096} * 2048, 200), std::move(colours), 8);
}

HeavyPicture huge_descriptor_picture() {
  std::vector<std::uint8_t> pixels(40);
  // The indices repeat 0, 3, 2, 1.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 3 % 4);
  return made(65535, 65535, std::move(pixels), {{36, 72, 108}, {252, 0, 144}, {0, 216, 36}, {180, 180, 180}}, 2);
}

HeavyPicture one_byte_sub_blocks_picture(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  // The fixed seed gives the same pixels on every run.
  std::mt19937 random(640);
  for (auto& pixel : pixels) pixel = static_cast<std::uint8_t>(random());
  return made(width, height, std::move(pixels), palette(256), 8, false, {1});
}

}  // namespace test_pictures
