// A small GIF87a writer with its own LZW encoder, able to make the awkward
// streams that tests need (odd sub-block sizes, frequent or deferred clears,
// no end code, no leading clear).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gif_writer {

using Rgb = std::array<std::uint8_t, 3>;

struct EncodeOptions {
  int min_code_size = 8;        // 0..11 allowed here
  bool leading_clear = true;    // start with a clear code
  int clear_every = 0;          // a clear code after every N codes (0: only when needed)
  bool deferred_clear = false;  // let the table fill to 4096 and go on without a clear
  bool end_code = true;         // finish with the end code
};

// The packed LZW code bytes for the pixels (no sub-blocks).
std::vector<std::uint8_t> lzw_encode(const std::vector<std::uint8_t>& pixels, const EncodeOptions& options);

// Packs codes of the given widths LSB-first, for hand-written streams.
std::vector<std::uint8_t> pack_codes(const std::vector<std::pair<int, int>>& code_and_width);

// Cuts data into sub-blocks whose sizes repeat the pattern (1..255 each),
// then adds the zero terminator when terminate is set.
std::vector<std::uint8_t> sub_blocks(const std::vector<std::uint8_t>& data,
                                     const std::vector<int>& size_pattern = {255},
                                     bool terminate = true);

struct File {
  std::string version = "87a";
  std::uint16_t screen_width = 0, screen_height = 0;  // 0: image size
  std::vector<Rgb> global_table;   // empty: no global table; size rounded up to 2^n
  int global_size_field = -1;      // -1: from the table size (used also with no table)
  std::vector<std::uint8_t> before_image;  // bytes between the tables and ','
  std::uint16_t left = 0, top = 0, width = 0, height = 0;
  bool interlaced_flag = false;
  std::vector<Rgb> local_table;    // empty: none
  int min_code_size = 8;           // the code size byte
  std::vector<std::uint8_t> image_data;  // sub-blocks including the terminator
  bool trailer = true;
};

std::vector<std::uint8_t> serialize(const File& file);

// A whole file for the pixels with the given palette (2..256 entries).
std::vector<std::uint8_t> make_gif(std::uint16_t width, std::uint16_t height,
                                   const std::vector<std::uint8_t>& pixels,
                                   const std::vector<Rgb>& palette,
                                   const EncodeOptions& options = {},
                                   const std::vector<int>& sub_block_pattern = {255});

}  // namespace gif_writer
