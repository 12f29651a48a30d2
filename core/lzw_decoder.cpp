// The LZW decoder.
//
// Codes are read through a window at the start of work_buffer. A refill
// carries the (at most two) bytes not yet used to the front and appends whole
// sub-blocks, each read together with the length byte of the one after it,
// until three bytes are there or the terminator has been met. After the
// terminator the codes that still lie wholly within the data are decoded;
// once no whole code is left the data has ended, as if the end code had come.
//
// What this decoder accepts that a strict reader might not:
// - data that starts without a clear code: the table is set up as a clear
//   code would before the first code;
// - a table that has filled to 4096 entries without a clear code: codes go on
//   being decoded and no entry is added (a deferred clear);
// - data without an end code: the terminator ends it.
// A code above the next free entry, or a code size above 11, is corrupt.
#include "core/lzw_decoder.h"

#include <cstring>

#include "core/pixel_writer.h"
#include "core/program.h"
#include "platform/z100.h"

namespace {

constexpr int TABLE_SIZE = 4096;
constexpr int MAX_CODE_WIDTH = 12;
constexpr int MAX_CODE_SIZE = 11;
constexpr unsigned WINDOW_FETCH = 3;  // bytes one fetch reads: 7 + 12 bits at most

// Entry n: the low n bits set.
constexpr std::uint16_t CODE_MASKS[MAX_CODE_WIDTH + 1] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F,
    0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF};

std::uint16_t code_size;
std::uint16_t clear_code;
std::uint16_t end_code;
std::uint16_t code_width;
std::uint16_t code_mask;
std::int16_t next_free;
std::int16_t width_limit;
std::int16_t previous_code;

std::uint16_t window_fill;
std::uint16_t bit_position;
std::uint16_t pending_length;

// String table: entry i is the string of prefix[i] followed by suffix[i].
std::int16_t prefix[TABLE_SIZE];
std::uint8_t suffix[TABLE_SIZE];

// Strings are pushed last pixel first from the top down, then read upward.
std::uint8_t decode_stack[TABLE_SIZE];

[[noreturn]] void short_image_data() {
  fail_with_status(EXIT_SHORT_IMAGE_DATA, "Error reading", path_buffer, " ... unexpected end of file!");
}

void reset_table() {
  for (int i = 0; i <= end_code; ++i) suffix[i] = static_cast<std::uint8_t>(i);
  next_free = static_cast<std::int16_t>(end_code + 1);
  code_width = static_cast<std::uint16_t>(code_size + 1);
  width_limit = static_cast<std::int16_t>(1 << code_width);
  code_mask = CODE_MASKS[code_width];
}

// Moves the unread bytes from byte_index to the front and appends sub-blocks
// until a whole fetch fits or the terminator has been reached.
void refill_window(unsigned byte_index) {
  unsigned carried = window_fill - byte_index;
  std::memmove(work_buffer, work_buffer + byte_index, carried);
  window_fill = static_cast<std::uint16_t>(carried);
  bit_position &= 7;
  while (window_fill < WINDOW_FETCH && pending_length != 0) {
    std::size_t wanted = pending_length + 1u;
    if (std::fread(work_buffer + window_fill, 1, wanted, current_file) != wanted) short_image_data();
    window_fill = static_cast<std::uint16_t>(window_fill + pending_length);
    pending_length = work_buffer[window_fill];
  }
}

}  // namespace

std::uint16_t extract_code(const std::uint8_t* bytes, unsigned bit_offset, std::uint16_t mask) {
  std::uint32_t v = bytes[0] | bytes[1] << 8 | static_cast<std::uint32_t>(bytes[2]) << 16;
  return static_cast<std::uint16_t>(v >> bit_offset) & mask;
}

std::uint16_t read_code() {
  unsigned byte_index = bit_position / 8u;
  if (byte_index + WINDOW_FETCH > window_fill) {
    refill_window(byte_index);
    byte_index = 0;
    if (window_fill < WINDOW_FETCH) {
      // The end of the data: the last bytes, with zeros past them.
      if (bit_position + code_width > window_fill * 8u) return end_code;
      std::uint8_t last[WINDOW_FETCH] = {};
      std::memcpy(last, work_buffer, window_fill);
      std::uint16_t code = extract_code(last, bit_position, code_mask);
      bit_position = static_cast<std::uint16_t>(bit_position + code_width);
      return code;
    }
  }
  std::uint16_t code = extract_code(work_buffer + byte_index, bit_position % 8u, code_mask);
  bit_position = static_cast<std::uint16_t>(bit_position + code_width);
  return code;
}

std::int16_t first_pixel(std::int16_t code) {
  while (code > clear_code) code = prefix[code];
  return code;
}

std::uint8_t output_code(std::int16_t code) {
  int stack_top = TABLE_SIZE;
  for (;;) {
    if (stack_top == 0) quit("Internal buffer overflow");
    decode_stack[--stack_top] = suffix[code];
    if (code <= clear_code) break;
    code = prefix[code];
  }
  write_pixels(decode_stack + stack_top, TABLE_SIZE - stack_top);
  return decode_stack[stack_top];
}

void lzw_decode() {
  int size_byte = std::fgetc(current_file);
  if (size_byte == EOF) fail("Error reading", path_buffer, " ... image code size expected!");
  code_size = static_cast<std::uint16_t>(size_byte);
  if (code_size > MAX_CODE_SIZE) quit("GIF file is corrupt");
  clear_code = static_cast<std::uint16_t>(1 << code_size);
  end_code = static_cast<std::uint16_t>(clear_code + 1);
  window_fill = 0;
  bit_position = 0;
  int length = std::fgetc(current_file);
  if (length == EOF) short_image_data();
  pending_length = static_cast<std::uint16_t>(length);

  reset_table();
  bool first_after_clear = true;
  for (;;) {
    std::uint16_t code = read_code();
    if (code == end_code) return;
    if (code == clear_code) {
      reset_table();
      first_after_clear = true;
      continue;
    }
    std::int16_t signed_code = static_cast<std::int16_t>(code);
    if (first_after_clear) {
      // Not compared with next_free: whatever the table held at this index
      // before the clear is unwound.
      output_code(signed_code);
      previous_code = signed_code;
      first_after_clear = false;
      continue;
    }
    std::uint8_t first;
    if (signed_code < next_free) {
      first = output_code(signed_code);
    } else if (signed_code == next_free) {
      first = output_code(previous_code);
      write_pixels(&first, 1);
    } else {
      quit("GIF file is corrupt");
    }
    if (next_free < TABLE_SIZE) {
      suffix[next_free] = first;
      prefix[next_free] = previous_code;
      ++next_free;
      if (next_free == width_limit && code_width < MAX_CODE_WIDTH) {
        ++code_width;
        width_limit = static_cast<std::int16_t>(1 << code_width);
        code_mask = CODE_MASKS[code_width];
      }
    }
    previous_code = signed_code;
  }
}
