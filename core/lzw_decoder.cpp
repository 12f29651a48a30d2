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
//
// Decoded pixels are gathered in pixel_buffer and handed to the build's
// write_pixels some thousands at a time, and whatever is gathered is handed
// over before decoding ends in any way, an error included.
#include "core/lzw_decoder.h"

#include <bit>
#include <cstring>

#include "core/pixel_writer.h"
#include "core/program.h"
#include "platform/z100.h"

namespace {

constexpr int TABLE_SIZE = 4096;
constexpr int MAX_CODE_WIDTH = 12;
constexpr int MAX_CODE_SIZE = 11;
constexpr unsigned WINDOW_FETCH = 3;  // bytes a code may span: 7 + 12 bits at most

// Entry n: the low n bits set.
constexpr std::uint16_t CODE_MASKS[MAX_CODE_WIDTH + 1] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F,
    0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF};

std::uint16_t code_size;
std::uint16_t clear_code;
std::uint16_t end_code;

std::uint16_t window_fill;
std::uint16_t bit_position;
std::uint16_t pending_length;

// Every entry's string, kept for copying eight pixels at a time: `length`
// pixels, of which the last ((length - 1) % 8) + 1 are in its tail and the
// ones before them are the string of its link, a whole number of eights. A
// tail is held as the integer whose bytes, as they lie in memory, are its
// pixels in order. The copy is right for the entries made since a clear code
// whose first code was a root, which are only ever unwound through each
// other; the tail's last pixel is right for every entry. Once the table is
// full, entries keep being made at index 4096, which no code can name, so
// that the steady path has no test for a full table. Each string's length
// decides where the next one starts, so it is wanted first, from a table of
// its own small enough to stay in the nearest cache.
constexpr unsigned TAIL_PIXELS = 8;
std::uint64_t tail_pixels[TABLE_SIZE + 1];
std::int16_t tail_link[TABLE_SIZE + 1];
std::uint16_t string_length[TABLE_SIZE + 1];

// The shift that brings pixel index of a tail to the low byte.
constexpr unsigned tail_shift(unsigned index) {
  return std::endian::native == std::endian::little ? 8 * index : 56 - 8 * index;
}

// The string table: entry i is the string of prefix[i] followed by
// suffix(i), the last pixel of its tail. A code read first after a clear code
// is not checked against the entries made since, so it may be unwound through
// what the table held before the clear, and corrupt data can even make the
// links loop; strings are then walked through these links, one pixel at a
// time, onto decode_stack.
std::int16_t prefix[TABLE_SIZE + 1];
std::uint8_t decode_stack[TABLE_SIZE];

std::uint8_t suffix(std::int16_t code) {
  return static_cast<std::uint8_t>(tail_pixels[code] >> tail_shift((string_length[code] - 1u) % TAIL_PIXELS));
}

// Pixels wait here until HAND_OVER_PIXELS have gathered. Past those there is
// room for one more string, the pixel repeated after it, and the rest of an
// eight-pixel copy that ends beyond the string.
constexpr int HAND_OVER_PIXELS = 8192;
std::uint8_t pixel_buffer[HAND_OVER_PIXELS + TABLE_SIZE + 1 + TAIL_PIXELS];
int pixels_waiting;

void hand_over_pixels() {
  if (pixels_waiting > 0) write_pixels(pixel_buffer, pixels_waiting);
  pixels_waiting = 0;
}

[[noreturn]] void short_image_data() {
  hand_over_pixels();
  fail_with_status(EXIT_SHORT_IMAGE_DATA, "Error reading", path_buffer, " ... unexpected end of file!");
}

[[noreturn]] void quit_decoding(const char* message) {
  hand_over_pixels();
  quit(message);
}

// Roots never change: a clear code only makes the entries above end_code
// free again.
void make_roots() {
  for (int i = 0; i <= end_code; ++i) {
    string_length[i] = 1;
    tail_link[i] = -1;
    tail_pixels[i] = std::uint64_t{static_cast<std::uint8_t>(i)} << tail_shift(0);
  }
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

// The code at bit_offset (0-7) of the bytes: one four-byte load, one shift,
// one mask. The window always has a byte to spare past its last.
std::uint16_t extract_code(const std::uint8_t* bytes, unsigned bit_offset, std::uint16_t mask) {
  std::uint32_t v;
  std::memcpy(&v, bytes, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return static_cast<std::uint16_t>(v >> bit_offset) & mask;
}

// The next code, after a refill of the window when it holds fewer than three
// bytes from the current one on.
std::uint16_t read_code_refilling(std::uint16_t width, std::uint16_t mask) {
  refill_window(bit_position / 8u);
  if (window_fill < WINDOW_FETCH) {
    // The end of the data: the last bytes, with zeros past them.
    if (bit_position + width > window_fill * 8u) return end_code;
    std::uint8_t last[WINDOW_FETCH + 1] = {};
    std::memcpy(last, work_buffer, window_fill);
    std::uint16_t code = extract_code(last, bit_position, mask);
    bit_position = static_cast<std::uint16_t>(bit_position + width);
    return code;
  }
  std::uint16_t code = extract_code(work_buffer, bit_position, mask);
  bit_position = static_cast<std::uint16_t>(bit_position + width);
  return code;
}

// Writes the string of code through the links at out (in pixel_buffer) and
// returns its length; a chain longer than the stack is corrupt data.
int unwind_code(std::int16_t code, std::uint8_t* out) {
  int stack_top = TABLE_SIZE;
  for (;;) {
    if (stack_top == 0) {
      pixels_waiting = static_cast<int>(out - pixel_buffer);
      quit_decoding("Internal buffer overflow");
    }
    decode_stack[--stack_top] = suffix(code);
    if (code <= static_cast<std::int16_t>(clear_code)) break;
    code = prefix[code];
  }
  std::memcpy(out, decode_stack + stack_top, TABLE_SIZE - stack_top);
  return TABLE_SIZE - stack_top;
}

// Writes the string of code at out from its eights, last first, sets first
// to its first pixel and returns its length. The first copy may run up to
// seven pixels past the string's end, into room the next string overwrites.
unsigned copy_code(std::int16_t code, std::uint8_t* out, std::uint8_t& first) {
  unsigned length = string_length[code];
  std::uint8_t* at = out + ((length - 1) & ~(TAIL_PIXELS - 1));
  std::uint64_t pixels = tail_pixels[code];
  std::memcpy(at, &pixels, TAIL_PIXELS);
  while (at > out) {
    code = tail_link[code];
    at -= TAIL_PIXELS;
    pixels = tail_pixels[code];
    std::memcpy(at, &pixels, TAIL_PIXELS);
  }
  first = static_cast<std::uint8_t>(pixels >> tail_shift(0));
  return length;
}

// The entry made at index from the string of previous and one pixel more.
// The new tail is made in a register and stored whole, without a branch on
// whether the previous tail was full: then the pixel starts a tail of its
// own, the rest of the copied bytes being left unused.
void make_entry(std::int16_t index, std::int16_t previous, std::uint8_t pixel) {
  prefix[index] = previous;
  unsigned length = string_length[previous];
  unsigned filled = length % TAIL_PIXELS;
  unsigned shift = tail_shift(filled);
  tail_pixels[index] = (tail_pixels[previous] & ~(std::uint64_t{0xFF} << shift)) | std::uint64_t{pixel} << shift;
  tail_link[index] = filled ? tail_link[previous] : previous;
  string_length[index] = static_cast<std::uint16_t>(length + 1);
}

}  // namespace

// Not inlined into the driver's main: there its loop shared the registers
// with everything around it and kept its bit position in memory.
[[gnu::noinline]] void lzw_decode() {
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
  make_roots();

  // The decoding state lives in locals here: pixel stores are bytes, which
  // the compiler must assume may alias any global.
  const std::uint16_t clear = clear_code;
  const std::int16_t first_entry = static_cast<std::int16_t>(end_code + 1);
  std::int16_t next_free = first_entry;
  std::uint16_t code_width = static_cast<std::uint16_t>(code_size + 1);
  std::uint16_t code_mask = CODE_MASKS[code_width];
  std::int16_t width_limit = static_cast<std::int16_t>(1 << code_width);
  std::int16_t previous_code = 0;
  std::uint8_t previous_first = 0;  // the first pixel of previous_code's string
  bool first_after_clear = true;
  bool linked_only = false;  // strings are unwound through the links alone
  // Codes below this take the steady path: copied, then an entry made. It is
  // next_free, or 0 while every code needs the full treatment.
  std::int16_t steady_below = 0;
  std::uint8_t* out = pixel_buffer;
  std::uint8_t* const hand_over_at = pixel_buffer + HAND_OVER_PIXELS;
  unsigned bits = 0;
  unsigned fill = window_fill;
  // After an entry was made: the next one, and one bit more from the code
  // after the entry that fills the width.
  auto count_entry = [&] {
    ++next_free;
    if (next_free == width_limit && code_width < MAX_CODE_WIDTH) [[unlikely]] {
      ++code_width;
      width_limit = static_cast<std::int16_t>(1 << code_width);
      code_mask = CODE_MASKS[code_width];
    }
  };

  for (;;) {
    // Before every code, whichever way the one before it went: a string
    // then always fits.
    if (out >= hand_over_at) [[unlikely]] {
      write_pixels(pixel_buffer, static_cast<int>(out - pixel_buffer));
      out = pixel_buffer;
    }
    std::uint16_t code;
    unsigned byte_index = bits / 8u;
    if (byte_index + WINDOW_FETCH > fill) [[unlikely]] {
      pixels_waiting = static_cast<int>(out - pixel_buffer);
      bit_position = static_cast<std::uint16_t>(bits);
      code = read_code_refilling(code_width, code_mask);
      bits = bit_position;
      fill = window_fill;
    } else {
      code = extract_code(work_buffer + byte_index, bits % 8u, code_mask);
      bits += code_width;
    }
    std::int16_t signed_code = static_cast<std::int16_t>(code);
    std::uint8_t first;
    if (signed_code < steady_below && static_cast<std::uint16_t>(code - clear) > 1) [[likely]] {
      out += copy_code(signed_code, out, first);
      make_entry(next_free, previous_code, first);
      if (next_free < TABLE_SIZE) {
        count_entry();
        steady_below = next_free;
      }
    } else {
      if (code == end_code) break;
      if (code == clear) {
        next_free = first_entry;
        code_width = static_cast<std::uint16_t>(code_size + 1);
        code_mask = CODE_MASKS[code_width];
        width_limit = static_cast<std::int16_t>(1 << code_width);
        first_after_clear = true;
        steady_below = 0;
        continue;
      }
      std::uint8_t* string_start = out;
      bool entry_made = false;
      if (first_after_clear) {
        // Not compared with next_free: whatever the table held at this index
        // before the clear is unwound, and so is every string until the next
        // clear, since the entries made from it may lead back there.
        linked_only = code > clear;
      } else if (signed_code > next_free) {
        pixels_waiting = static_cast<int>(out - pixel_buffer);
        quit_decoding("GIF file is corrupt");
      }
      if (signed_code < next_free || first_after_clear) {
        out += linked_only ? unwind_code(signed_code, out) : copy_code(signed_code, out, first);
      } else if (linked_only) {
        // The entry about to be made: the previous string and its first pixel.
        out += unwind_code(previous_code, out);
        *out++ = *string_start;
      } else {
        make_entry(next_free, previous_code, previous_first);
        entry_made = true;
        out += copy_code(signed_code, out, first);
      }
      first = *string_start;
      if (first_after_clear) {
        // No entry follows the first code after a clear.
        first_after_clear = false;
        steady_below = linked_only ? 0 : next_free;
      } else {
        if (!entry_made) make_entry(next_free, previous_code, first);
        if (next_free < TABLE_SIZE) {
          count_entry();
          if (!linked_only) steady_below = next_free;
        }
      }
    }
    previous_code = signed_code;
    previous_first = first;
  }
  pixels_waiting = static_cast<int>(out - pixel_buffer);
  hand_over_pixels();
}
