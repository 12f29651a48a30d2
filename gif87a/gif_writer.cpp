/*
 * Turns palette-index pixels into GIF bytes in stages: LZW codes are chosen, packed into bytes,
 * cut into length-prefixed sub-blocks and then placed after the headers and colour tables.
 * make_gif runs the whole chain, while the other public functions expose single stages so that a
 * caller can assemble unusual streams by hand. The encoder and its bit packer hold all the running
 * state and serve one stream each. serialize writes the image data it is given as it stands, so
 * the code size byte and sub-block framing must already agree with it.
 */
#include "gif87a/gif_writer.h"

#include <stdexcept>
#include <unordered_map>

namespace gif_writer {
namespace {

constexpr int MAX_CODE_WIDTH = 12;
constexpr int TABLE_SIZE = 4096;

// Appends codes least significant bit first, as GIF packs them.
class BitPacker {
 public:
  // Bits gather above those still waiting. With codes 4, 1, 6 at width 3 the accumulator reaches 4
  // + 8 + 384 = 0x18C, so 0x8C goes out and one bit stays. At most 7 bits wait between calls, so a
  // 12-bit code needs 19 of the 32 bits.
  void put(int code, int width) {
    accumulator_ |= static_cast<std::uint32_t>(code & ((1 << width) - 1)) << bit_count_;
    bit_count_ += width;
    while (bit_count_ >= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(accumulator_ & 0xFF));
      accumulator_ >>= 8;
      bit_count_ -= 8;
    }
  }
  // Flushes a partial last byte, its unused high bits zero, and gives up the buffer.
  std::vector<std::uint8_t> finish() {
    if (bit_count_ > 0) bytes_.push_back(static_cast<std::uint8_t>(accumulator_ & 0xFF));
    accumulator_ = 0;
    bit_count_ = 0;
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t accumulator_ = 0;
  int bit_count_ = 0;
};

// The encoder's own table runs one entry ahead of a reader's: a reader makes
// the entry for a code only when the code after it arrives. The width of each
// code is the width a reader has when it reads it, so the encoder keeps a copy
// of the reader's counter (reader_next_free) and widens exactly when a reader
// does: after making an entry that brings its counter to 1 << width.
class Encoder {
 public:
  Encoder(const EncodeOptions& options)
      : options_(options),
        clear_code_(1 << options.min_code_size),
        end_code_(clear_code_ + 1) {
    reset();
  }

  std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels) {
    if (options_.leading_clear) emit_clear();
    // Code sizes 0 and 1 leave no room for string codes at the width a
    // reader keeps (it never widens there), so every pixel goes out alone.
    const bool strings_allowed = options_.min_code_size >= 2;
    std::size_t i = 0;
    while (i < pixels.size()) {
      // The pixel that ended the last string was not consumed, so it starts this one. Four 0
      // pixels at code size 2 give codes 0, 6, 0: the first emit adds entry 6 for "0 0", and the
      // next string matches it.
      int prefix = root(pixels[i++]);
      while (i < pixels.size() && strings_allowed) {
        auto found = strings_.find(key(prefix, pixels[i]));
        if (found == strings_.end()) break;
        prefix = found->second;
        ++i;
      }
      emit_data(prefix);
      if (i < pixels.size() && strings_allowed && encoder_next_free_ < TABLE_SIZE) {
        strings_.emplace(key(prefix, pixels[i]), encoder_next_free_++);
      }
      const bool table_full = encoder_next_free_ == TABLE_SIZE && strings_allowed;
      const bool clear_due = options_.clear_every > 0 && codes_since_clear_ == options_.clear_every;
      // No clear is sent once the pixels have run out. With deferred_clear a full table stays in
      // use for matching, but takes no new entries.
      if (i < pixels.size() && ((table_full && !options_.deferred_clear) || clear_due)) emit_clear();
    }
    // Goes out at the width left by the last data code, which may just have widened.
    if (options_.end_code) packer_.put(end_code_, width_);
    return packer_.finish();
  }

 private:
  int root(std::uint8_t pixel) const {
    // From code size 8 up the clear code is at least 256, so every byte value is a valid root.
    if (options_.min_code_size < 8 && pixel >= clear_code_) {
      throw std::invalid_argument("gif_writer: pixel value does not fit the code size");
    }
    return pixel;
  }
  // Codes stay below 4096, so the prefix and the 8-bit pixel fit in 20 bits and no two pairs share
  // a key.
  static std::uint32_t key(int prefix, std::uint8_t pixel) {
    return static_cast<std::uint32_t>(prefix) << 8 | pixel;
  }

  void reset() {
    strings_.clear();
    encoder_next_free_ = end_code_ + 1;
    reader_next_free_ = end_code_ + 1;
    width_ = options_.min_code_size + 1;
    first_after_clear_ = true;
    codes_since_clear_ = 0;
  }

  // The clear code must be packed before the reset, because a reader still reads it at the old
  // width.
  void emit_clear() {
    packer_.put(clear_code_, width_);
    reset();
  }

  void emit_data(int code) {
    packer_.put(code, width_);
    ++codes_since_clear_;
    // The first code after a clear has no predecessor, so a reader makes no entry for it. At code
    // size 2 the counter starts at 6; the second and third codes bring it to 8, so the fourth goes
    // out 4 bits wide.
    if (first_after_clear_) {
      first_after_clear_ = false;
      return;
    }
    // The counter stops at 4096 and the width stays at 12 until a clear.
    if (reader_next_free_ < TABLE_SIZE) {
      ++reader_next_free_;
      if (reader_next_free_ == (1 << width_) && width_ < MAX_CODE_WIDTH) ++width_;
    }
  }

  // Held by reference, so the caller's options must outlive the encoder.
  const EncodeOptions& options_;
  // Must stay declared before end_code_, whose initialiser reads it.
  const int clear_code_;
  const int end_code_;
  BitPacker packer_;
  std::unordered_map<std::uint32_t, int> strings_;
  int encoder_next_free_ = 0;
  int reader_next_free_ = 0;
  int width_ = 0;
  bool first_after_clear_ = true;
  int codes_since_clear_ = 0;
};

void put_word(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The size field n of a table of the given number of entries: 2^(n+1) >= size.
int size_field_for(std::size_t entries) {
  int field = 0;
  while (field < 7 && (std::size_t{2} << field) < entries) ++field;
  return field;
}

// Writes exactly 2^(field+1) entries: the table padded with black or cut.
void put_table(std::vector<std::uint8_t>& out, const std::vector<Rgb>& table, int field) {
  const std::size_t entries = std::size_t{2} << field;
  for (std::size_t i = 0; i < entries; ++i) {
    const Rgb colour = i < table.size() ? table[i] : Rgb{0, 0, 0};
    out.insert(out.end(), colour.begin(), colour.end());
  }
}

}  // namespace

std::vector<std::uint8_t> lzw_encode(const std::vector<std::uint8_t>& pixels, const EncodeOptions& options) {
  // Code size 11 already starts at 12-bit codes, the widest allowed. Empty pixels are accepted: at
  // code size 2 with default options, clear 4 and end 5 pack into the single byte 0x2C.
  if (options.min_code_size < 0 || options.min_code_size > 11) {
    throw std::invalid_argument("gif_writer: code size must be 0..11");
  }
  Encoder encoder(options);
  return encoder.encode(pixels);
}

std::vector<std::uint8_t> pack_codes(const std::vector<std::pair<int, int>>& code_and_width) {
  BitPacker packer;
  for (const auto& [code, width] : code_and_width) packer.put(code, width);
  return packer.finish();
}

std::vector<std::uint8_t> sub_blocks(const std::vector<std::uint8_t>& data, const std::vector<int>& size_pattern,
                                     bool terminate) {
  for (int size : size_pattern) {
    // A zero size would read as the terminator and would also keep the loop below from advancing;
    // above 255 the length does not fit its byte.
    if (size < 1 || size > 255) throw std::invalid_argument("gif_writer: sub-block sizes are 1..255");
  }
  if (size_pattern.empty()) throw std::invalid_argument("gif_writer: empty sub-block pattern");
  std::vector<std::uint8_t> out;
  std::size_t position = 0;
  std::size_t next_size = 0;
  while (position < data.size()) {
    std::size_t size = static_cast<std::size_t>(size_pattern[next_size]);
    next_size = (next_size + 1) % size_pattern.size();
    // The last block is cut to what remains: 6 bytes with pattern {1, 3} become blocks of 1, 3, 1
    // and 1.
    if (size > data.size() - position) size = data.size() - position;
    out.push_back(static_cast<std::uint8_t>(size));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(position),
               data.begin() + static_cast<std::ptrdiff_t>(position + size));
    position += size;
  }
  if (terminate) out.push_back(0);
  return out;
}

std::vector<std::uint8_t> serialize(const File& file) {
  std::vector<std::uint8_t> out{'G', 'I', 'F'};
  out.insert(out.end(), file.version.begin(), file.version.end());

  // Logical screen descriptor: width, height, flags, background, aspect.
  put_word(out, file.screen_width != 0 ? file.screen_width : file.width);
  put_word(out, file.screen_height != 0 ? file.screen_height : file.height);
  // An explicit field is masked to three bits and may disagree with the table, which put_table
  // then pads or cuts to match the header.
  const int global_field = file.global_size_field >= 0 ? file.global_size_field & 7
                                                        : size_field_for(file.global_table.size());
  const bool global_present = !file.global_table.empty();
  out.push_back(static_cast<std::uint8_t>((global_present ? 0x80 : 0) | 0x70 | global_field));
  out.push_back(0);
  out.push_back(0);
  if (global_present) put_table(out, file.global_table, global_field);

  out.insert(out.end(), file.before_image.begin(), file.before_image.end());

  // Image descriptor: ',', left, top, width, height, flags.
  out.push_back(',');
  put_word(out, file.left);
  put_word(out, file.top);
  put_word(out, file.width);
  put_word(out, file.height);
  const bool local_present = !file.local_table.empty();
  const int local_field = size_field_for(file.local_table.size());
  // The size bits stay zero without a local table. The interlace flag only sets its bit; the rows
  // in image_data are not reordered.
  out.push_back(static_cast<std::uint8_t>((local_present ? 0x80 | local_field : 0) |
                                          (file.interlaced_flag ? 0x40 : 0)));
  if (local_present) put_table(out, file.local_table, local_field);

  out.push_back(static_cast<std::uint8_t>(file.min_code_size));
  out.insert(out.end(), file.image_data.begin(), file.image_data.end());
  if (file.trailer) out.push_back(';');
  return out;
}

std::vector<std::uint8_t> make_gif(std::uint16_t width, std::uint16_t height, const std::vector<std::uint8_t>& pixels,
                                   const std::vector<Rgb>& palette, const EncodeOptions& options,
                                   const std::vector<int>& sub_block_pattern) {
  File file;
  file.width = width;
  file.height = height;
  file.global_table = palette;
  // The header byte must equal the code size given to lzw_encode, or a reader would start with the
  // wrong width and clear code.
  file.min_code_size = options.min_code_size;
  file.image_data = sub_blocks(lzw_encode(pixels, options), sub_block_pattern);
  return serialize(file);
}

}  // namespace gif_writer
