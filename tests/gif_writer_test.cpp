// The fixture writer itself: what it encodes, giflib decodes to the same
// pixels, and its hand-packing puts bits where GIF puts them.
#include <gtest/gtest.h>

#include <random>

#include "gif87a/gif_writer.h"
#include "tests/support/giflib_oracle.h"

namespace {

std::vector<gif_writer::Rgb> grey_palette(int entries) {
  std::vector<gif_writer::Rgb> palette;
  for (int i = 0; i < entries; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 255 / (entries - 1));
    palette.push_back({v, v, v});
  }
  return palette;
}

struct EncodeCase {
  const char* name;
  int code_size;
  int width, height;
  bool smooth;  // long runs (long strings) instead of noise
  gif_writer::EncodeOptions options;
  std::vector<int> sub_block_pattern;
};

TEST(GifWriter, GiflibDecodesWhatItEncodes) {
  auto options = [](int code_size, bool leading_clear, int clear_every, bool deferred) {
    gif_writer::EncodeOptions o;
    o.min_code_size = code_size;
    o.leading_clear = leading_clear;
    o.clear_every = clear_every;
    o.deferred_clear = deferred;
    return o;
  };
  const std::vector<EncodeCase> cases = {
      {"2 colours, noise", 2, 97, 61, false, options(2, true, 0, false), {255}},
      {"16 colours, runs", 4, 200, 150, true, options(4, true, 0, false), {255}},
      {"256 colours, noise, past many clears", 8, 640, 480, false, options(8, true, 0, false), {255}},
      {"256 colours, runs", 8, 640, 480, true, options(8, true, 0, false), {255}},
      {"clear after every 5 codes, 1- and 2-byte sub-blocks", 3, 50, 40, false, options(3, true, 5, false), {1, 2}},
      {"no leading clear", 8, 64, 64, false, options(8, false, 0, false), {255}},
      {"deferred clear", 8, 640, 480, false, options(8, true, 0, true), {255}},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int colours = 1 << c.code_size;
    std::mt19937 random(7);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = static_cast<std::uint8_t>(c.smooth ? (i / 37 + i % c.width / 9) % colours : random() % colours);
    }
    const auto file = gif_writer::make_gif(static_cast<std::uint16_t>(c.width), static_cast<std::uint16_t>(c.height),
                                           pixels, grey_palette(colours), c.options, c.sub_block_pattern);
    const auto decoded = testing_support::slurp_with_giflib(file);
    ASSERT_EQ(decoded.size(), pixels.size()) << "giflib refused the file or gave another size";
    std::size_t first_difference = 0;
    while (first_difference < pixels.size() && decoded[first_difference] == pixels[first_difference]) {
      ++first_difference;
    }
    EXPECT_EQ(first_difference, pixels.size()) << "first differing pixel";
  }
}

TEST(GifWriter, WorkedStreams) {
  gif_writer::EncodeOptions options;
  options.min_code_size = 2;
  // Code size 2: clear 4, end 5, first entry 6, codes 3 bits wide.
  // Six 0 pixels go out as clear, 0, 6 ("00", the entry being made), 7
  // ("000"). A reader's next_free is 6 after the 0, 7 after the 6 and 8
  // after the 7: 8 = 1 << 3, so the end code is 4 bits wide.
  const auto bytes = gif_writer::lzw_encode({0, 0, 0, 0, 0, 0}, options);
  const auto expected = gif_writer::pack_codes({{4, 3}, {0, 3}, {6, 3}, {7, 3}, {5, 4}});
  EXPECT_EQ(bytes, expected);
  // 4, 0 and 6 in 3 bits each, least significant bit first: bits 0-7 of
  // byte 0 are 0 0 1, 0 0 0, 0 1 (0x84); the last bit of 6 opens byte 1.
  EXPECT_EQ(gif_writer::pack_codes({{4, 3}, {0, 3}, {6, 3}}), (std::vector<std::uint8_t>{0x84, 0x01}));
  EXPECT_EQ(gif_writer::sub_blocks({1, 2, 3, 4, 5}, {2, 1}),
            (std::vector<std::uint8_t>{2, 1, 2, 1, 3, 2, 4, 5, 0}));
}

}  // namespace
