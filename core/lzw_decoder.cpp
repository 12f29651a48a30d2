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
// over before decoding ends in any way, an error included. Long strings are
// copied from where they were written before (see string_place).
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
// that the steady path makes every entry the same way.
constexpr unsigned TAIL_PIXELS = 8;
// The string table, in one object so that one register reaches all of it:
// entry i is the string of prefix[i] followed by suffix(i), the last pixel of
// its tail.
struct StringTable {
  std::uint64_t tail_pixels[TABLE_SIZE + 1];
  std::int16_t tail_link[TABLE_SIZE + 1];
  std::uint16_t string_length[TABLE_SIZE + 1];
  std::int16_t prefix[TABLE_SIZE + 1];
  std::uint32_t string_place[TABLE_SIZE + 2];
};
StringTable table;
auto& tail_pixels = table.tail_pixels;
auto& tail_link = table.tail_link;
auto& string_length = table.string_length;
auto& prefix = table.prefix;
auto& string_place = table.string_place;

// The shift that brings pixel index of a tail to the low byte.
constexpr unsigned tail_shift(unsigned index) {
  return std::endian::native == std::endian::little ? 8 * index : 56 - 8 * index;
}

// A code read first after a clear code is not checked against the entries
// made since, so it may be unwound through what the table held before the
// clear, and corrupt data can even make the links loop; strings are then
// walked through the prefixes, one pixel at a time, onto decode_stack.
std::uint8_t decode_stack[TABLE_SIZE];

std::uint8_t suffix(std::int16_t code) {
  return static_cast<std::uint8_t>(tail_pixels[code] >> tail_shift((string_length[code] - 1u) % TAIL_PIXELS));
}

// Decoded pixels are written one after another into pixel_buffer and handed
// over in runs of hand_over_length, which the writer chooses (at most
// HAND_OVER_PIXELS). The pixels handed over stay where they are until the
// writing comes back to the buffer's start, which it does at a hand-over
// past PLACED_PIXELS, taking the pixels not handed over yet along; the
// strings written before then lose their places. The steady loop looks for
// a run to hand over only before a string of more than eight pixels and when
// it starts, so past PLACED_PIXELS there is room for one more run of pixels,
// one more string, the pixel repeated after it, the rest of a
// PLACE_COPY-pixel step that ends beyond the string, and then the short
// strings of a whole window and the tail of the last.
constexpr int HAND_OVER_PIXELS = 8192;
constexpr int PLACED_PIXELS = 1 << 18;
constexpr unsigned PLACE_COPY = 32;  // pixels a step of a placed copy, two sixteens
// A window holds at most 257 bytes (two carried and a sub-block), which the
// steady loop reads as codes of at least three bits.
constexpr int WINDOW_SHORT_PIXELS = 257 * 8 / 3 * TAIL_PIXELS;
std::uint8_t pixel_buffer[PLACED_PIXELS + HAND_OVER_PIXELS + TABLE_SIZE + 1 + PLACE_COPY + WINDOW_SHORT_PIXELS +
                          TAIL_PIXELS];
int hand_over_length;
std::uint8_t* run_start;  // the first pixel not handed over yet
// run_start + hand_over_length: compared with where the next string goes in
// place of a register the decoding loop has none spare for.
std::uint8_t* hand_over_at;
int pixels_waiting;       // the pixels from run_start on, for the hand-over of an ending

// A string longer than PLACED_STRING is copied, where it can be, from where it
// lies whole in pixel_buffer: PLACE_COPY independent pixels a step, where its
// tails would be eights found one after another through the links.
// string_place[code]: that offset in pixel_buffer, or NO_PLACE. An entry's
// string (a code's string and the first pixel of the next) lies where that
// code's string was written, so each string of PLACED_STRING pixels or more,
// as it is written, gives the next entry its place; so does every string
// the full path writes.
// A code's string found through the links takes its own place there.
constexpr unsigned PLACED_STRING = 16;
constexpr std::uint32_t NO_PLACE = 0xFFFFFFFF;

void forget_string_places() { std::memset(string_place, 0xFF, sizeof string_place); }

// Hands over the run from run_start to hand_over_at (end, where the next
// pixel goes, lies at or past it) and returns where the next pixel goes:
// end, or past the pixels from the run's end to end moved to the buffer's
// start once the run passes PLACED_PIXELS, where no string written before
// has a place any more. Called while end lies at or past hand_over_at:
// the pixels waiting may fill more than a run.
std::uint8_t* hand_over_run(std::uint8_t* end) {
  write_pixels(run_start, hand_over_length);
  run_start = hand_over_at;
  if (run_start - pixel_buffer >= PLACED_PIXELS) {
    const std::size_t waiting = static_cast<std::size_t>(end - run_start);
    std::memmove(pixel_buffer, run_start, waiting);
    run_start = pixel_buffer;
    end = pixel_buffer + waiting;
    forget_string_places();
  }
  hand_over_at = run_start + hand_over_length;
  return end;
}

void hand_over_pixels() {
  if (pixels_waiting > 0) write_pixels(run_start, pixels_waiting);
  run_start += pixels_waiting;
  pixels_waiting = 0;
}

[[noreturn]] void short_image_data() {
  hand_over_pixels();
  fail_with_status(EXIT_SHORT_IMAGE_DATA, READ_ERROR, path_buffer, " ... unexpected end of file!");
}

[[noreturn]] void quit_decoding(const char* message) {
  hand_over_pixels();
  quit(message);
}

// Roots never change: a clear code only makes the entries above end_code
// free again. The clear and end codes get length 0, which the steady loop
// takes as the sign of a code it leaves to the full path; no string reaches
// them through its links, so their entries are read nowhere else.
void make_roots() {
  for (int i = 0; i <= end_code; ++i) {
    string_length[i] = 1;
    tail_link[i] = -1;
    tail_pixels[i] = std::uint64_t{static_cast<std::uint8_t>(i)} << tail_shift(0);
  }
  string_length[clear_code] = 0;
  string_length[end_code] = 0;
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
std::uint16_t read_code_refilling(std::uint16_t width) {
  const std::uint16_t mask = CODE_MASKS[width];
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
      pixels_waiting = static_cast<int>(out - run_start);
      quit_decoding("Internal buffer overflow");
    }
    decode_stack[--stack_top] = suffix(code);
    if (code <= static_cast<std::int16_t>(clear_code)) break;
    code = prefix[code];
  }
  std::memcpy(out, decode_stack + stack_top, TABLE_SIZE - stack_top);
  return TABLE_SIZE - stack_top;
}

// Writes the string of code at out from its eights, last first, and returns
// its length. The first copy may run up to seven pixels past the string's
// end, into room the next string overwrites.
unsigned copy_code(std::int16_t code, std::uint8_t* out) {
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
  return length;
}

// The tail of a string one pixel longer than the one whose tail, of length
// pixels, is given: the pixel added after them, or starting a tail of its own
// when they fill theirs. Tails keep zeros past their pixels, so that the
// pixel is merged in without a mask.
std::uint64_t longer_tail(std::uint64_t tail, unsigned length, std::uint64_t pixel) {
  unsigned filled = length % TAIL_PIXELS;
  return (filled ? tail : 0) | pixel << tail_shift(filled);
}

// The entry made at index from the string of previous, previous_length
// pixels, and one pixel more.
void make_entry(unsigned index, unsigned previous, unsigned previous_length, unsigned pixel) {
  prefix[index] = static_cast<std::int16_t>(previous);
  tail_pixels[index] = longer_tail(tail_pixels[previous], previous_length, pixel);
  tail_link[index] = previous_length % TAIL_PIXELS ? tail_link[previous] : static_cast<std::int16_t>(previous);
  string_length[index] = static_cast<std::uint16_t>(previous_length + 1);
}

// The decoding state between codes, for the codes that take the full path.
std::uint16_t next_free;
std::uint16_t code_width;
std::uint16_t previous_code;
bool first_after_clear;
bool linked_only;  // strings are unwound through the links alone
std::uint8_t* out;

// After an entry was made: the next one, and one bit more from the code
// after the entry that fills the width.
void count_entry() {
  ++next_free;
  if (next_free == 1u << code_width && code_width < MAX_CODE_WIDTH) ++code_width;
}

// The first pixel of an entry's string, from the eight that starts it: right
// wherever strings are copied rather than unwound.
std::uint8_t first_pixel(unsigned code) {
  for (unsigned length = string_length[code]; length > TAIL_PIXELS; length -= TAIL_PIXELS) code = tail_link[code];
  return static_cast<std::uint8_t>(tail_pixels[code] >> tail_shift(0));
}

// Any code, in the way that covers every case; false for the end code.
bool decode_code(std::uint16_t code) {
  if (code == end_code) return false;
  if (code == clear_code) {
    next_free = static_cast<std::uint16_t>(end_code + 1);
    code_width = static_cast<std::uint16_t>(code_size + 1);
    first_after_clear = true;
    return true;
  }
  auto signed_code = static_cast<std::int16_t>(code);
  auto entry = static_cast<std::int16_t>(next_free);
  auto previous = static_cast<std::int16_t>(previous_code);
  std::uint8_t* const string_start = out;
  bool entry_made = false;
  if (first_after_clear) {
    // Not compared with next_free: whatever the table held at this index
    // before the clear is unwound, and so is every string until the next
    // clear, since the entries made from it may lead back there.
    linked_only = code > clear_code;
  } else if (code > next_free) {
    pixels_waiting = static_cast<int>(out - run_start);
    quit_decoding("GIF file is corrupt");
  }
  if (code < next_free || first_after_clear) {
    out += linked_only ? unwind_code(signed_code, out) : copy_code(signed_code, out);
  } else if (linked_only) {
    // The entry about to be made: the previous string and its first pixel.
    out += unwind_code(previous, out);
    *out++ = *string_start;
  } else {
    make_entry(entry, previous, string_length[previous], first_pixel(previous_code));
    entry_made = true;
    out += copy_code(signed_code, out);
  }
  if (first_after_clear) {
    // No entry follows the first code after a clear.
    first_after_clear = false;
  } else {
    if (!entry_made) make_entry(entry, previous, string_length[previous], *string_start);
    if (next_free < TABLE_SIZE) count_entry();
  }
  previous_code = code;
  // The next entry's string: this one and a pixel more.
  string_place[next_free] = static_cast<std::uint32_t>(string_start - pixel_buffer);
  return true;
}

// Writes the pixels of a string longer than eight, `length` of them at `to`,
// before its tail, already written at `tail_at`, and returns its first eight;
// `entry` is the one made at this code. Where the string is longer than
// PLACED_STRING and has a place it is copied from there PLACE_COPY pixels a
// step, the last step running up to PLACE_COPY - 1 past its end. Only a code
// that names the entry made for it copies from where it is writing: from the
// previous string, right before `to` and at least sixteen long, so that each
// sixteen-pixel copy reads what is already there.
// For WebAssembly a function of its own: with it inlined, V8's code for the
// steady loop stored seven of the loop's values on the stack every code; as
// a call the page's pass takes 3-6% less time (natively it costs some 3%).
#if defined(__wasm__)
[[gnu::noinline]]
#else
inline
#endif
std::uint64_t copy_string_head(unsigned code, unsigned length, std::uint8_t* to, std::uint8_t* tail_at,
                                      unsigned entry) {
  std::uint64_t pixels;
  if (length >= PLACED_STRING) string_place[entry + 1] = static_cast<std::uint32_t>(to - pixel_buffer);
  if (length > PLACED_STRING) {
    const std::uint32_t place = string_place[code];
    if (place != NO_PLACE) {
      const std::uint8_t* from = pixel_buffer + place;
      for (unsigned done = 0; done < length; done += PLACE_COPY) {
        std::uint8_t piece[PLACE_COPY / 2];
        std::memcpy(piece, from + done, sizeof piece);
        std::memcpy(to + done, piece, sizeof piece);
        std::memcpy(piece, from + done + sizeof piece, sizeof piece);
        std::memcpy(to + done + sizeof piece, piece, sizeof piece);
      }
      std::memcpy(&pixels, from, sizeof pixels);
      return pixels;
    }
    string_place[code] = static_cast<std::uint32_t>(to - pixel_buffer);
  }
  do {
    code = static_cast<unsigned>(tail_link[code]);
    tail_at -= TAIL_PIXELS;
    pixels = tail_pixels[code];
    std::memcpy(tail_at, &pixels, TAIL_PIXELS);
  } while (tail_at > to);
  return pixels;
}

// Decodes codes for as long as they take the steady path and lie wholly in
// the window, the width growing as the entries fill it. Returns true with
// the first code that does not in `code`, unhandled, or false when the
// window wants a refill before the next code. The state lives in locals of
// the machine's own width here: pixel stores are bytes, which the compiler
// must assume may alias any global.
bool decode_steady_codes(unsigned& code) {
  unsigned width = code_width;
  unsigned mask = CODE_MASKS[width];
  bool code_read = true;
  std::uint8_t* pixels_out = out;
  unsigned bits = bit_position;
  // A code that starts in the window's last two bytes waits for a refill.
  const unsigned refill_at = window_fill > 2 ? (window_fill - 2u) * 8u : 0;
  unsigned entry = next_free;
  unsigned previous = previous_code;
  // Its length, carried over rather than read back from the entry just
  // made for it.
  unsigned previous_length = string_length[previous];
  while (pixels_out >= hand_over_at) pixels_out = hand_over_run(pixels_out);
  for (;;) {
    if (bits >= refill_at) [[unlikely]] {
      code_read = false;
      break;
    }
    std::uint32_t window_bytes;
    std::memcpy(&window_bytes, work_buffer + bits / 8u, sizeof window_bytes);
    if constexpr (std::endian::native == std::endian::big) window_bytes = __builtin_bswap32(window_bytes);
    code = (window_bytes >> bits % 8u) & mask;
    bits += width;
    if (code >= entry) [[unlikely]] {
      // The entry about to be made, named before it is: the previous
      // string and its own first pixel, which is this string's too, so
      // that the entry made below is this one again. The previous string
      // lies right before pixels_out unless the writing has come back to
      // the buffer's start since.
      if (code != entry) break;
      const unsigned previous_first = static_cast<std::size_t>(pixels_out - pixel_buffer) >= previous_length
                                          ? *(pixels_out - previous_length)
                                          : first_pixel(previous);
      make_entry(entry, previous, previous_length, previous_first);
    }
    // The pixels before the string's tail: none for a string of up to
    // eight, and as many as 4 GB for the length 0 of the clear and end
    // codes, which thus leave the short strings' path.
    const unsigned string = string_length[code];
    const unsigned head = (string - 1) & ~(TAIL_PIXELS - 1);
    // The tail; its copy may run up to seven pixels past the string's end,
    // into room the next string overwrites.
    std::uint64_t pixels = tail_pixels[code];
    if (head == 0) {
      std::memcpy(pixels_out, &pixels, TAIL_PIXELS);
    } else {
      if (string == 0) [[unlikely]]
        break;
      while (pixels_out >= hand_over_at) [[unlikely]]
        pixels_out = hand_over_run(pixels_out);
      std::memcpy(pixels_out + head, &pixels, TAIL_PIXELS);
      pixels = copy_string_head(code, string, pixels_out, pixels_out + head, entry);
    }
    pixels_out += string;
    make_entry(entry, previous, previous_length, static_cast<unsigned>(pixels >> tail_shift(0) & 0xFF));
    previous = code;
    previous_length = string;
    // The next entry, and a bit more from the code after the entry that
    // fills the width; a full table stays at TABLE_SIZE.
    ++entry;
    if (entry > mask) [[unlikely]] {
      if (width < MAX_CODE_WIDTH) {
        ++width;
        mask = CODE_MASKS[width];
      } else {
        entry = TABLE_SIZE;
      }
    }
  }
  out = pixels_out;
  bit_position = static_cast<std::uint16_t>(bits);
  code_width = static_cast<std::uint16_t>(width);
  next_free = static_cast<std::uint16_t>(entry);
  previous_code = static_cast<std::uint16_t>(previous);
  return code_read;
}

}  // namespace

// Not inlined into the driver's main: there its loop shared the registers
// with everything around it and kept its bit position in memory.
[[gnu::noinline]] void lzw_decode() {
  int size_byte = std::fgetc(current_file);
  if (size_byte == EOF) fail(READ_ERROR, path_buffer, " ... image code size expected!");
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
  next_free = static_cast<std::uint16_t>(end_code + 1);
  code_width = static_cast<std::uint16_t>(code_size + 1);
  previous_code = 0;
  first_after_clear = true;
  linked_only = false;
  // A run holds more than a string (with the pixel a code naming the entry
  // about to be made repeats), so that the full path's one run before each
  // code keeps the pixels waiting within the room.
  hand_over_length = pixels_per_hand_over(HAND_OVER_PIXELS);
  if (hand_over_length <= TABLE_SIZE || hand_over_length > HAND_OVER_PIXELS) hand_over_length = HAND_OVER_PIXELS;
  out = run_start = pixel_buffer;
  hand_over_at = run_start + hand_over_length;
  forget_string_places();

  // Below code size 2 the first entry is already past the first width,
  // which then never grows; the steady loop's test for growing it (the next
  // entry past the mask) holds only where entries reach the width from below.
  const bool steady_loop_fits = code_size >= 2;
  for (;;) {
    unsigned code = 0;
    bool window_empty = false;
    // The steady loop takes the codes from the second after a clear on,
    // while strings are copied.
    if (!first_after_clear && !linked_only && steady_loop_fits) {
      window_empty = !decode_steady_codes(code);
    } else {
      // One run at a time here: a code adds no more than a run holds.
      if (out >= hand_over_at) [[unlikely]]
        out = hand_over_run(out);
      window_empty = bit_position / 8u + WINDOW_FETCH > window_fill;
      if (!window_empty) {
        code = extract_code(work_buffer + bit_position / 8u, bit_position % 8u, CODE_MASKS[code_width]);
        bit_position = static_cast<std::uint16_t>(bit_position + code_width);
      }
    }
    if (window_empty) {
      pixels_waiting = static_cast<int>(out - run_start);
      code = read_code_refilling(code_width);
    }
    if (!decode_code(static_cast<std::uint16_t>(code))) break;
  }
  pixels_waiting = static_cast<int>(out - run_start);
  hand_over_pixels();
}
