// The pixel writer of dorvan640: one dot per pixel, gathered sixteen dots at
// a time into nine plane words (three components, three level bits each).
// The words of a row wait in a row image and reach the planes by string
// moves, at the end of the row and before the writer returns to the
// decoder, so that every group completed by then is on the board.
#include <algorithm>
#include <cstring>

#include "core/advice.h"
#include "core/pixel_writer.h"
#include "core/program.h"
#include "core/video_hardware.h"

// The fast path gathers sixteen dots a step with SSE2; Z100_PORTABLE (a CMake
// option) or a target without SSE2 leaves the plain eight-dot path alone.
#if defined(__SSE2__) && !defined(Z100_PORTABLE)
#define GATHER_WITH_SSE2 1
#include <emmintrin.h>

#include <bit>
#else
#define GATHER_WITH_SSE2 0
#endif

namespace {

constexpr int GROUP_DOTS = 16;
constexpr int BYTE_DOTS = 8;
constexpr int GROUP_BYTES = GROUP_DOTS / BYTE_DOTS;

// The nine planes in the order they are stored: the banks in turn, and in
// each its plane segments.
constexpr int PLANES = 9;
constexpr std::uint8_t STORED_BANKS[3] = {BANK_GREEN, BANK_RED, BANK_BLUE};
constexpr std::uint16_t STORED_SEGMENTS[3] = {SEGMENT_LEVEL_BIT_1, SEGMENT_LEVEL_BIT_2, SEGMENT_LEVEL_BIT_0};
constexpr int STORED_LEVEL_BITS[3] = {1, 2, 0};

// The dots of one plane byte, eight at a time: for the first eight planes a
// byte each of one integer (plane p in lane p, its bits 8p to 8p + 7), for
// the ninth a byte of its own. The leftmost dot of the byte is bit 7 of its
// lane, so the dot k places along is the leftmost dot's pattern shifted right
// by k, which keeps every dot within its lane.
using PackedLanes = std::uint64_t;
constexpr int NINTH_PLANE = 8;

// For every pixel value, the lanes of a leftmost dot of its colour, made
// from the colour table before the first pixel: dots are then gathered
// without a test on any level bit.
PackedLanes dot_lanes[256];
std::uint8_t dot_ninth[256];

#if GATHER_WITH_SSE2
// For every pixel value, the nine level bits of its colour in one word:
// plane p at bit 15 - p, so planes 0-7 fill the high byte and the ninth is
// bit 7 of the low byte.
std::uint16_t dot_planes[256];
#endif

// The shown bytes of the current row in each plane, as they will be stored.
// Only the bytes of the row's own dots are written, so that the row image
// holds the row before wherever this one has not been gathered yet.
std::uint8_t row_image[PLANES][ROW_BYTES_SHOWN];
#if GATHER_WITH_SSE2
// For each byte of the row image: 1 + the level bits (dot_planes) of the
// colour whose dots fill it in every plane, or 0 when they may be any dots.
// A run of one value over bytes that a row before filled with the same
// colour (the white around a drawing) is then not filled again. Loads of
// eight marks may reach 7 past the shown bytes.
std::uint16_t filled_with[ROW_BYTES_SHOWN + 7];
#endif

// The dots of the plane byte being gathered, and where the writer stands.
PackedLanes byte_lanes;
unsigned byte_ninth;
int dot_in_byte;
std::uint16_t pixel_column;
std::uint16_t pixel_row;
int byte_in_row;   // the byte being gathered
int bytes_stored;  // the bytes of the row before this one are on the board

// The gathered byte of every plane into the row image; bytes right of column
// 639 are not kept (nor shown).
void keep_byte(int byte, PackedLanes lanes, unsigned ninth) {
  if (byte >= ROW_BYTES_SHOWN) return;
#if GATHER_WITH_SSE2
  filled_with[byte] = 0;
#endif
  for (int plane = 0; plane < NINTH_PLANE; ++plane)
    row_image[plane][byte] = static_cast<std::uint8_t>(lanes >> (8 * plane));
  row_image[NINTH_PLANE][byte] = static_cast<std::uint8_t>(ninth);
}

// Stores the row image's bytes from bytes_stored up to end: each bank once,
// each of its planes by one string move.
void store_kept_bytes(int end) {
  if (end > ROW_BYTES_SHOWN) end = ROW_BYTES_SHOWN;
  if (end <= bytes_stored) return;
  // In locals: the board's stores may alias any global.
  const int first = bytes_stored;
  const int count = end - first;
  auto offset = static_cast<std::uint16_t>(pixel_row * ROW_STRIDE + first);
  // Unrolled, the board's calls are inlined with the bank and the segment as
  // constants, which folds the board's tests on them.
#pragma GCC unroll 3
  for (int bank = 0; bank < 3; ++bank) {
    z100::port_out(PORT_BANK_SELECT, STORED_BANKS[bank]);
#pragma GCC unroll 3
    for (int segment = 0; segment < 3; ++segment)
      z100::plane_move_in(STORED_SEGMENTS[segment], offset, &row_image[3 * bank + segment][first], count);
  }
  bytes_stored = end;
}

#if GATHER_WITH_SSE2
// The words of eight dots, each inserted from dot_planes into its lane, the
// first dot in the highest lane: a byte made from the lanes then holds the
// first dot in bit 7, as a plane byte does.
inline __m128i eight_dot_words(const std::uint8_t* values) {
#if defined(__wasm__)
  // For WebAssembly the compiler would take the values out of the group's
  // vector, loaded before, lane by lane, each an extract that costs V8 more
  // than a load of the byte; not knowing where values points, it loads them
  // (the page's pass in 0.93-0.95 of the time).
  __asm__("" : "+r"(values));
#endif
  __m128i words = _mm_cvtsi32_si128(dot_planes[values[7]]);
  words = _mm_insert_epi16(words, dot_planes[values[6]], 1);
  words = _mm_insert_epi16(words, dot_planes[values[5]], 2);
  words = _mm_insert_epi16(words, dot_planes[values[4]], 3);
  words = _mm_insert_epi16(words, dot_planes[values[3]], 4);
  words = _mm_insert_epi16(words, dot_planes[values[2]], 5);
  words = _mm_insert_epi16(words, dot_planes[values[1]], 6);
  words = _mm_insert_epi16(words, dot_planes[values[0]], 7);
  return words;
}

// Keeps two plane bytes in every plane, bytes byte and byte + 1 of the row
// image (both shown), from the words of sixteen dots, eight in each half.
inline void keep_sixteen_dot_words(__m128i left, __m128i right, int byte) {
  // Planes 0-7: the high byte of each word, sixteen dots as sixteen bytes,
  // plane p at bit 7 - p. Movemask gathers every byte's sign bit into one bit
  // a dot (the first dot of each byte at bit 7); shifting the words left by
  // one then moves the next plane's bit to the sign of both their bytes (the
  // bits that cross into a high byte stay below its sign for the seven
  // shifts). Not the doubling of each byte: WebAssembly has no shift of
  // bytes, and the compiler makes the doublings one, several instructions.
  __m128i high = _mm_packus_epi16(_mm_srli_epi16(left, 8), _mm_srli_epi16(right, 8));
  for (int plane = 0; plane < NINTH_PLANE; ++plane) {
    // Little-endian: the first eight dots' byte is stored first.
    const auto bits = static_cast<std::uint16_t>(_mm_movemask_epi8(high));
    std::memcpy(&row_image[plane][byte], &bits, GROUP_BYTES);
    high = _mm_slli_epi16(high, 1);
  }
  // The ninth plane: bit 7 of each word, brought to the sign bit of its
  // word; the signed pack keeps that sign in a byte a dot.
  const auto ninth = static_cast<std::uint16_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_slli_epi16(left, 8), _mm_slli_epi16(right, 8))));
  std::memcpy(&row_image[NINTH_PLANE][byte], &ninth, GROUP_BYTES);
  filled_with[byte] = filled_with[byte + 1] = 0;
}

// Calls put(at, size) for pieces that cover bytes 0 to bytes - 1 (an even
// count) and no others: pieces of 16, or for fewer two of 8, 4 or 2 that may
// overlap. Inlined, each size is a constant.
template <typename Put>
inline void cover(int bytes, Put put) {
  if (bytes >= 16) {
    for (int done = 0; done + 16 < bytes; done += 16) put(done, 16);
    put(bytes - 16, 16);
  } else if (bytes >= 8) {
    put(0, 8);
    put(bytes - 8, 8);
  } else if (bytes >= 4) {
    put(0, 4);
    put(bytes - 4, 4);
  } else {
    put(0, 2);
  }
}

// Fills bytes byte to byte + 2 * groups - 1 of every plane's row image, and
// no others, with the dots of one value: 0xFF in the planes where its level
// bit is set, 0x00 elsewhere, unless they hold that fill already.
inline void fill_dot_groups(std::uint8_t value, int byte, int groups) {
  const int bytes = groups * GROUP_BYTES;
  const __m128i mark = _mm_set1_epi16(static_cast<short>(dot_planes[value] + 1));
  // Eight bytes' marks at a time compared with the colour's (two bits of
  // the movemask a byte); those past the run count as alike.
  int checked = 0;
  for (; checked < bytes; checked += 8) {
    const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&filled_with[byte + checked]));
    unsigned alike = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(marks, mark)));
    if (bytes - checked < 8) alike |= 0xFFFFu << (2 * (bytes - checked));
    if ((alike & 0xFFFF) != 0xFFFF) break;
  }
  if (checked >= bytes) return;
  cover(2 * bytes, [&](int at, int size) { std::memcpy(reinterpret_cast<char*>(&filled_with[byte]) + at, &mark, size); });
  // The nine fills first, then the pieces of every plane in turn: plane p's
  // bit is at bit 15 after p doublings of the words, and the arithmetic
  // shift spreads it over its word.
  __m128i words = _mm_set1_epi16(static_cast<short>(dot_planes[value]));
  __m128i fills[PLANES];
  for (int plane = 0; plane < PLANES; ++plane) {
    fills[plane] = _mm_srai_epi16(words, 15);
    words = _mm_add_epi16(words, words);
  }
  cover(bytes, [&](int at, int size) {
    for (int plane = 0; plane < PLANES; ++plane) std::memcpy(&row_image[plane][byte + at], &fills[plane], size);
  });
}

// The sixteen values of a group.
inline __m128i group_at(const std::uint8_t* values) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
}

// Whether two groups hold the same sixteen values.
inline bool same_group(__m128i dots, __m128i other) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(dots, other)) == 0xFFFF;
}

// Pictures of 2 or 4 colours: their values have one or two bits, and each
// plane's bit is a function of those bits alone, kept as the exclusive or
// of products of them (plane_terms), so that 64 dots are worked out at once
// in a 64-bit integer a value bit, with no look-up per dot. (With 8 or 16
// colours the products cost more than the look-ups.)
constexpr int BLOCK_GROUPS = 4;
constexpr int MAX_VALUE_BITS = 2;
constexpr int MAX_TERMS = 1 << MAX_VALUE_BITS;
int value_bits;  // 0: more than 4 colours, the path unused
// For each plane and product, all ones where the plane's bit has that
// product among its terms: product s is the AND of the value bits set in s
// (s = 0: every dot).
std::uint64_t plane_terms[PLANES][MAX_TERMS];

// The products of the value bits, for a picture of `bits` value bits,
// from the colour table: the truth table of each plane's bit, turned into
// its exclusive-or form by the Moebius transform.
void make_plane_terms(int bits) {
  value_bits = bits;
  const int values = 1 << bits;
  for (int plane = 0; plane < PLANES; ++plane) {
    std::uint8_t coefficient[MAX_TERMS] = {};
    for (int value = 0; value < values; ++value) coefficient[value] = (dot_planes[value] >> (15 - plane)) & 1;
    for (int bit = 0; bit < bits; ++bit)
      for (int value = 0; value < values; ++value)
        if (value & (1 << bit)) coefficient[value] ^= coefficient[value ^ (1 << bit)];
    for (int term = 0; term < MAX_TERMS; ++term) plane_terms[plane][term] = coefficient[term] ? ~std::uint64_t{0} : 0;
  }
}

// Sixteen values with the dots of each half in the reverse order: a
// movemask then puts the first dot of each half at bit 7 of its byte, as a
// plane byte has it.
inline __m128i reversed_halves(__m128i dots) {
  // Words reversed in each half, then the two bytes of every word swapped.
  const __m128i words = _mm_shufflehi_epi16(_mm_shufflelo_epi16(dots, 0x1B), 0x1B);
  return _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
}

// Keeps the dots of four groups from values on, from byte on, when every
// value there has no bit above VALUE_BITS (value_bits); false, with nothing
// kept, otherwise.
template <int VALUE_BITS>
[[gnu::noinline]] bool keep_few_colour_block(const std::uint8_t* values, int byte) {
  constexpr int TERMS = 1 << VALUE_BITS;
  __m128i dots[BLOCK_GROUPS];
  __m128i all = _mm_setzero_si128();
  for (int group = 0; group < BLOCK_GROUPS; ++group) {
    dots[group] = group_at(values + group * GROUP_DOTS);
    all = _mm_or_si128(all, dots[group]);
  }
  // Any bit above the value bits set in any of the 64 values?
  const __m128i high_bits = _mm_set1_epi8(static_cast<char>(0xFF << VALUE_BITS));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(all, high_bits), _mm_setzero_si128())) != 0xFFFF) return false;
  // bit_of_dots[b]: value bit b of every dot, group g in bits 16g to 16g + 15,
  // each group's two plane bytes as they lie in memory.
  std::uint64_t products[TERMS];
  std::uint64_t bit_of_dots[VALUE_BITS] = {};
  for (int group = 0; group < BLOCK_GROUPS; ++group) {
    __m128i reversed = reversed_halves(dots[group]);
    for (int bit = 0; bit < VALUE_BITS; ++bit) {
      // Bit b of every byte to its sign bit (a shift of the words left by
      // 7 - b, within the byte for the bits that count), gathered a bit a dot.
      const __m128i at_sign = _mm_sll_epi16(reversed, _mm_cvtsi32_si128(7 - bit));
      const auto mask = static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(at_sign)));
      bit_of_dots[bit] |= mask << (16 * group);
    }
  }
  products[0] = ~std::uint64_t{0};
  for (int term = 1; term < TERMS; ++term)
    products[term] = products[term & (term - 1)] & bit_of_dots[std::countr_zero(static_cast<unsigned>(term))];
  for (int plane = 0; plane < PLANES; ++plane) {
    std::uint64_t bits = 0;
    for (int term = 0; term < TERMS; ++term) bits ^= products[term] & plane_terms[plane][term];
    std::memcpy(&row_image[plane][byte], &bits, sizeof bits);
  }
  std::fill_n(&filled_with[byte], BLOCK_GROUPS * GROUP_BYTES, 0);
  return true;
}

// Keeps the dots of whole groups from values on, two plane bytes a group from
// byte on. A run of groups of one value, common in drawn pictures, needs no
// gathering and is filled at once. VALUE_BITS (value_bits): the picture has
// 2 or 4 colours, whose dots are worked out four groups at a time where they
// can be; 0 for more. above: how far back in the values the row above lies,
// when it was handed over whole in them, else 0; a group of several values
// that it has alike is in the row image already.
template <int VALUE_BITS>
inline void keep_dot_groups(const std::uint8_t* values, int byte, int groups, std::ptrdiff_t above) {
  // Four groups as a block of few colours, when they are.
  auto kept_as_block = [&] {
    if constexpr (VALUE_BITS > 0) {
      if (groups < BLOCK_GROUPS || !keep_few_colour_block<VALUE_BITS>(values, byte)) return false;
      values += BLOCK_GROUPS * GROUP_DOTS;
      byte += BLOCK_GROUPS * GROUP_BYTES;
      groups -= BLOCK_GROUPS;
      return true;
    }
    return false;
  };
  while (groups > 0) {
    // With one value bit a block costs less than finding a run of one value
    // and filling it; with two, more.
    if constexpr (VALUE_BITS == 1) {
      if (kept_as_block()) continue;
    }
    // Each value compared with the next one (bit k for dots k and k + 1):
    // the group is of one value when the first fifteen bits are set.
    const __m128i dots = group_at(values);
    const int alike = _mm_movemask_epi8(_mm_cmpeq_epi8(dots, _mm_srli_si128(dots, 1)));
    if ((alike & 0x7FFF) != 0x7FFF) {
      if constexpr (VALUE_BITS == 2) {
        if (kept_as_block()) continue;
      }
      // Gathered unless the row above has it alike (a shaded surface).
      if (above == 0 || !same_group(dots, group_at(values - above)))
        keep_sixteen_dot_words(eight_dot_words(values), eight_dot_words(values + BYTE_DOTS), byte);
      values += GROUP_DOTS;
      byte += GROUP_BYTES;
      --groups;
      continue;
    }
    // The run goes on while a group equals the first, all sixteen bits set.
    int run = 1;
    while (run < groups && same_group(group_at(values + run * GROUP_DOTS), dots))
      ++run;
    fill_dot_groups(values[0], byte, run);
    values += run * GROUP_DOTS;
    byte += run * GROUP_BYTES;
    groups -= run;
  }
}
#endif

}  // namespace

// Gathers the dots of the values into the row image: on the fast path sixteen
// at a time where a whole group of them lies in the values and in the shown
// bytes, otherwise eight at a time where a whole plane byte does. A row's groups are stored at
// its end, where a group cut short keeps its dots at the left of its words
// and dots never gathered stay as the clear left them, and before the writer
// returns, as far as its groups are whole: the dots of a group not yet full
// then wait for the rest. The state is worked on in locals: the values are
// bytes, which the compiler must assume may alias it.
//
// Rows from 480 on are not drawn: only an image taller than the screen, or
// data holding more pixels than the image, gets there. An image of width 0
// has no rows at all and draws nothing.
void pack_pixels(const std::uint8_t* values, int count) {
  const std::uint16_t width = image_info.width;
  if (pixel_row >= SCREEN_ROWS || width == 0) return;
  PackedLanes lanes = byte_lanes;
  unsigned ninth = byte_ninth;
  int dot = dot_in_byte;
  int column = pixel_column;
  int byte = byte_in_row;
  const std::uint8_t* end = values + count;
  const std::uint8_t* row_start = nullptr;  // of the row being gathered, when it began in these values
  const std::uint8_t* row_before = nullptr;
  auto end_row = [&] {
    row_before = row_start;
    if (dot > 0) keep_byte(byte++, lanes, ninth);
    store_kept_bytes(byte);
    pixel_row = static_cast<std::uint16_t>(pixel_row + 1);
    lanes = 0;
    ninth = 0;
    dot = column = byte = bytes_stored = 0;
  };
  while (values < end) {
    if (column == 0) {
      // The row image still holds the row before, when that was handed over
      // whole in these values: a row of the same shown values (most rows of
      // a drawing or a chart) has its row image already and is only stored.
      if (row_before != nullptr && end - values >= width &&
          std::memcmp(values, row_before, std::min<int>(width, SCREEN_COLUMNS)) == 0) {
        row_start = values;
        values += width;
        column = width;
        byte = (width + BYTE_DOTS - 1) / BYTE_DOTS;
        end_row();
        if (pixel_row >= SCREEN_ROWS) break;
        continue;
      }
      row_start = values;
    }
    if (dot == 0) {
      int whole_bytes = static_cast<int>(end - values) / BYTE_DOTS;
      int row_bytes = (width - column) / BYTE_DOTS;
      if (row_bytes < whole_bytes) whole_bytes = row_bytes;
      column += whole_bytes * BYTE_DOTS;
#if GATHER_WITH_SSE2
      if (byte < ROW_BYTES_SHOWN) {
        const int groups = std::min(whole_bytes, ROW_BYTES_SHOWN - byte) / GROUP_BYTES;
        const std::ptrdiff_t above = row_before != nullptr ? width : 0;
        if (value_bits == 1)
          keep_dot_groups<1>(values, byte, groups, above);
        else if (value_bits == 2)
          keep_dot_groups<2>(values, byte, groups, above);
        else
          keep_dot_groups<0>(values, byte, groups, above);
        values += groups * GROUP_DOTS;
        byte += groups * GROUP_BYTES;
        whole_bytes -= groups * GROUP_BYTES;
      }
#endif
      // Bytes right of the shown ones are not kept: their dots are passed over.
      if (byte >= ROW_BYTES_SHOWN) {
        values += whole_bytes * BYTE_DOTS;
        byte += whole_bytes;
        whole_bytes = 0;
      }
      for (int i = 0; i < whole_bytes; ++i, values += BYTE_DOTS) {
        PackedLanes gathered = 0;
        unsigned gathered_ninth = 0;
        for (int k = 0; k < BYTE_DOTS; ++k) {
          gathered |= dot_lanes[values[k]] >> k;
          gathered_ninth |= static_cast<unsigned>(dot_ninth[values[k]]) >> k;
        }
        keep_byte(byte++, gathered, gathered_ninth);
      }
      if (column == width) {
        end_row();
        if (pixel_row >= SCREEN_ROWS) break;
        continue;
      }
      if (values == end) break;
    }
    std::uint8_t value = *values++;
    lanes |= dot_lanes[value] >> dot;
    ninth |= static_cast<unsigned>(dot_ninth[value]) >> dot;
    ++column;
    ++dot;
    if (column == width) {
      end_row();
      if (pixel_row >= SCREEN_ROWS) break;
    } else if (dot == BYTE_DOTS) {
      keep_byte(byte++, lanes, ninth);
      lanes = 0;
      ninth = 0;
      dot = 0;
    }
  }
  if (pixel_row < SCREEN_ROWS) store_kept_bytes(byte / GROUP_BYTES * GROUP_BYTES);
  byte_lanes = lanes;
  byte_ninth = ninth;
  dot_in_byte = dot;
  pixel_column = static_cast<std::uint16_t>(column);
  byte_in_row = byte;
}

void prepare_pixel_writer() {
#if GATHER_WITH_SSE2
  std::memset(filled_with, 0, sizeof filled_with);
#endif
  byte_lanes = 0;
  byte_ninth = 0;
  dot_in_byte = byte_in_row = bytes_stored = 0;
  pixel_column = pixel_row = 0;
  for (int value = 0; value < 256; ++value) {
    const unsigned levels[3] = {color_table.green[value] & 7u, color_table.red[value] & 7u,
                                color_table.blue[value] & 7u};
    PackedLanes lanes = 0;
    for (int plane = 0; plane < NINTH_PLANE; ++plane)
      lanes |= static_cast<PackedLanes>((levels[plane / 3] >> STORED_LEVEL_BITS[plane % 3]) & 1) << (8 * plane + 7);
    dot_lanes[value] = lanes;
    dot_ninth[value] = static_cast<std::uint8_t>(((levels[2] >> STORED_LEVEL_BITS[2]) & 1) << 7);
#if GATHER_WITH_SSE2
    unsigned word = 0;
    for (int plane = 0; plane < PLANES; ++plane)
      word |= ((levels[plane / 3] >> STORED_LEVEL_BITS[plane % 3]) & 1u) << (15 - plane);
    dot_planes[value] = static_cast<std::uint16_t>(word);
#endif
  }
#if GATHER_WITH_SSE2
  // A table of 2 or 4 colours: its values have 1 or 2 bits.
  int bits = 0;
  while (bits <= MAX_VALUE_BITS && (1 << bits) < image_info.color_count) ++bits;
  make_plane_terms(bits <= MAX_VALUE_BITS ? bits : 0);
#endif
}

void write_pixels(const std::uint8_t* values, int count) { pack_pixels(values, count); }

// Whole rows, so that every row is compared with the one above it.
int pixels_per_hand_over(int most) { return whole_rows(image_info.width, most); }

std::uint8_t stored_component(std::uint8_t file_byte) { return static_cast<std::uint8_t>(file_byte >> 5); }

// Any size is drawn; of a picture larger than the screen only the part
// that fits shows, which the user is told.
void check_image_size(const ImageInfo& image) {
  if (display_only || (image.width <= SCREEN_COLUMNS && image.height <= SCREEN_ROWS)) return;
  advise_larger_than_screen(image.width, image.height);
}

const char* largest_shown_picture() { return "640x480"; }
std::uint16_t drawing_width(std::uint16_t image_width) { return image_width; }
