// The pixel writer of dorvan320: every pixel a 2x2 block of dots, each
// colour component spread over the block by an ordered dither.
#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__) && !defined(Z100_PORTABLE)
#include <emmintrin.h>
#endif

#include "core/advice.h"
#include "core/pixel_writer.h"
#include "core/program.h"
#include "core/video_hardware.h"

namespace {

constexpr int LEVEL_STEP = 36;
// The dots of a block in drawing order: (x, y), (x+1, y), (x, y+1), (x+1, y+1).
// A component whose remainder passes a dot's threshold is one level higher there.
constexpr int DITHER_THRESHOLDS[4] = {7, 14, 21, 28};

constexpr std::uint16_t MAX_IMAGE_WIDTH = 320;
constexpr std::uint16_t MAX_IMAGE_HEIGHT = 240;

// The banks in the order they are drawn, and in each the planes of level bits
// 1, 2 and 0.
constexpr std::uint8_t DRAWN_BANKS[3] = {BANK_GREEN, BANK_RED, BANK_BLUE};
constexpr int DRAWN_LEVEL_BITS[3] = {1, 2, 0};
constexpr std::uint16_t DRAWN_SEGMENTS[3] = {SEGMENT_LEVEL_BIT_1, SEGMENT_LEVEL_BIT_2, SEGMENT_LEVEL_BIT_0};

// The top dot row of the blocks being drawn.
std::uint16_t dot_y;

// A component as its base level and the remainder that the thresholds test.
struct Dither {
  int base;
  int remainder;
};

Dither dither(std::uint8_t component) { return {component / LEVEL_STEP, component % LEVEL_STEP}; }

int dithered_level(Dither component, int dot) {
  return component.base + (component.remainder > DITHER_THRESHOLDS[dot] ? 1 : 0);
}

// For every pixel value, the dots of its block in each bank (in the drawn
// order), made from the colour table before the first pixel. They are kept in
// an integer of six bytes, one for each row of each plane of the bank: lane
// 2 * plane + row (row 0 is the block's top row) holds that row's two dots
// in bits 7 (left) and 6 (right), where a block at the left of a plane byte
// lies. The block k places along in its byte is that pattern shifted right
// by 2k, which keeps every dot within its lane; the table holds it shifted
// for each place, so that gathering a byte is look-ups and ORs alone.
using PackedBytes = std::uint64_t;
constexpr int PIXELS_PER_BYTE = 4;
constexpr int LANES = 6;
// An entry is four integers, the fourth unused, so that the first two banks
// can be read as 16 bytes at an aligned address.
constexpr int ENTRY_BANKS = 4;
alignas(16) PackedBytes block_lanes[PIXELS_PER_BYTE][256][ENTRY_BANKS];
// For a group of plane bytes whose blocks are all of one value: each lane of
// such a byte eight times over, the group's bytes in that row of the row image.
std::uint64_t solid_group_lanes[256][3][LANES];

void make_block_lanes() {
  for (int value = 0; value < 256; ++value) {
    const Dither components[3] = {dither(color_table.green[value]), dither(color_table.red[value]),
                                  dither(color_table.blue[value])};
    for (int bank = 0; bank < 3; ++bank) {
      PackedBytes lanes = 0;
      for (int plane = 0; plane < 3; ++plane)
        for (int dot = 0; dot < 4; ++dot) {
          PackedBytes bit = (dithered_level(components[bank], dot) >> DRAWN_LEVEL_BITS[plane]) & 1;
          lanes |= bit << (8 * (2 * plane + dot / 2) + 7 - dot % 2);
        }
      PackedBytes solid = 0;
      for (int place = 0; place < PIXELS_PER_BYTE; ++place) {
        block_lanes[place][value][bank] = lanes >> (2 * place);
        solid |= lanes >> (2 * place);
      }
      for (int lane = 0; lane < LANES; ++lane)
        solid_group_lanes[value][bank][lane] = ((solid >> (8 * lane)) & 0xFF) * 0x0101010101010101u;
    }
  }
}

// The gathered bytes of the current pair of dot rows, in the lanes above:
// gathered_row[bank][byte]. They are sorted into the row image in groups of
// eight bytes, when stored or before a group of one value is put there.
alignas(16) PackedBytes gathered_row[3][ROW_BYTES_SHOWN];
constexpr int GROUP_BYTES = 8;
constexpr int GROUP_PIXELS = GROUP_BYTES * PIXELS_PER_BYTE;

// The shown bytes of the current pair of dot rows in each plane, as they
// will be stored: row_image[bank][lane][byte], lane 2 * plane + row, in the
// drawn orders.
alignas(16) std::uint8_t row_image[3][LANES][ROW_BYTES_SHOWN];
int bytes_sorted;  // the row image holds the bytes of the row before this one
// For each group: whether the row image's group is the gathered row's group
// sorted, so that a byte of the same four values as the one above it (the
// edges of a drawing, repeated down the rows) need not be gathered again.
// Not so once a group of one value is put there.
bool group_sorted_as_gathered[ROW_BYTES_SHOWN / GROUP_BYTES];
// For each group of the row image: 1 + the value whose blocks fill it whole,
// or 0. A group of one value that a row before put there (the sky around a
// drawing) is then not put again.
int group_filled_with[ROW_BYTES_SHOWN / GROUP_BYTES];

#if defined(__SSE2__) && !defined(Z100_PORTABLE)
// Gathers the byte of the four values at values into gathered_row[.][byte]:
// the first two banks' lanes by one OR of 16 bytes a block, the third's by
// plain ORs.
void gather_byte(const std::uint8_t* values, int byte) {
  // Each entry found once, as its place's table plus the value's byte
  // offset (the table's start then a constant of the address), and all
  // before the stores, which might alias the values.
  const char* const table = reinterpret_cast<const char*>(block_lanes);
  std::size_t at[PIXELS_PER_BYTE];
  for (int place = 0; place < PIXELS_PER_BYTE; ++place) at[place] = values[place] * sizeof block_lanes[0][0];
  __m128i first_banks = _mm_setzero_si128();
  PackedBytes third_bank = 0;
  for (int place = 0; place < PIXELS_PER_BYTE; ++place) {
    const auto* entry = reinterpret_cast<const PackedBytes*>(table + place * sizeof block_lanes[0] + at[place]);
    first_banks = _mm_or_si128(first_banks, _mm_load_si128(reinterpret_cast<const __m128i*>(entry)));
    third_bank |= entry[2];
  }
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&gathered_row[0][byte]), first_banks);
  _mm_storeh_pd(reinterpret_cast<double*>(&gathered_row[1][byte]), _mm_castsi128_pd(first_banks));
  gathered_row[2][byte] = third_bank;
}

// Sorts the eight gathered bytes of one bank from byte first on into the row
// image: 8 bytes of 8 lanes become 8 lanes (6 of them kept) of 8 bytes.
void sort_group(int bank, int first) {
  // v[m] holds the lanes of bytes first + 2m and first + 2m + 1: lane L of
  // byte i lies at position 8 * (i % 2) + L of vector i / 2, or at address
  // 8i + L of the four vectors together (6 bits: vector, position).
  __m128i v[4];
  for (int m = 0; m < 4; ++m)
    v[m] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&gathered_row[bank][first + 2 * m]));
  // Interleaving the bytes of vector m with those of vector m + 2 (low
  // halves into vector 2m, high halves into 2m + 1) rotates every address
  // left by one bit. Three rounds take address 8i + L to 8L + i: vector q
  // then holds lane 2q in its low half and lane 2q + 1 in its high half,
  // each lane's bytes in order.
  for (int round = 0; round < 3; ++round) {
    const __m128i next[4] = {_mm_unpacklo_epi8(v[0], v[2]), _mm_unpackhi_epi8(v[0], v[2]),
                             _mm_unpacklo_epi8(v[1], v[3]), _mm_unpackhi_epi8(v[1], v[3])};
    for (int m = 0; m < 4; ++m) v[m] = next[m];
  }
  for (int q = 0; q < LANES / 2; ++q) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&row_image[bank][2 * q][first]), v[q]);
    _mm_storeh_pd(reinterpret_cast<double*>(&row_image[bank][2 * q + 1][first]), _mm_castsi128_pd(v[q]));
  }
}

// Sorts the gathered bytes from first up to end into the row image, whole
// groups (the row image and the gathered row are 80 bytes, ten groups).
void sort_gathered_bytes(int first, int end) {
  for (int group = first - first % GROUP_BYTES; group < end; group += GROUP_BYTES) {
    group_filled_with[group / GROUP_BYTES] = 0;
    group_sorted_as_gathered[group / GROUP_BYTES] = true;
    for (int bank = 0; bank < 3; ++bank) sort_group(bank, group);
  }
}
#else
void gather_byte(const std::uint8_t* values, int byte) {
  for (int bank = 0; bank < 3; ++bank)
    gathered_row[bank][byte] = block_lanes[0][values[0]][bank] | block_lanes[1][values[1]][bank] |
                               block_lanes[2][values[2]][bank] | block_lanes[3][values[3]][bank];
}

// Sorts the gathered bytes from first up to end into the row image.
void sort_gathered_bytes(int first, int end) {
  for (int group = first / GROUP_BYTES; group * GROUP_BYTES < end; ++group) {
    group_filled_with[group] = 0;
    group_sorted_as_gathered[group] = true;
  }
  for (int bank = 0; bank < 3; ++bank)
    for (int byte = first; byte < end; ++byte)
      for (int lane = 0; lane < LANES; ++lane)
        row_image[bank][lane][byte] = static_cast<std::uint8_t>(gathered_row[bank][byte] >> (8 * lane));
}
#endif

// Whether the group of pixels at values is of one value, which then goes
// into the row image whole.
bool one_value(const std::uint8_t* values) {
  const std::uint64_t all_first = values[0] * 0x0101010101010101u;
  std::uint64_t differences = 0;
  for (int at = 0; at < GROUP_PIXELS; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, values + at, sizeof word);
    differences |= word ^ all_first;
  }
  return differences == 0;
}

// The plane bytes of the group at values whose four values differ from those
// at above, as bit k for byte k of the group.
constexpr unsigned ALL_CHANGED = (1u << GROUP_BYTES) - 1;
#if defined(__SSE2__) && !defined(Z100_PORTABLE)
unsigned bytes_changed(const std::uint8_t* values, const std::uint8_t* above) {
  auto alike = [&](int at) {
    const __m128i these = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + at));
    const __m128i those = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + at));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(these, those))));
  };
  return ~(alike(0) | alike(16) << 4) & 0xFFu;
}
#else
unsigned bytes_changed(const std::uint8_t* values, const std::uint8_t* above) {
  unsigned changed = 0;
  for (int byte = 0; byte < GROUP_BYTES; ++byte)
    if (std::memcmp(values + PIXELS_PER_BYTE * byte, above + PIXELS_PER_BYTE * byte, PIXELS_PER_BYTE) != 0)
      changed |= 1u << byte;
  return changed;
}
#endif

void put_group_of_one_value(std::uint8_t value, int first) {
  int& filled = group_filled_with[first / GROUP_BYTES];
  if (filled == value + 1) return;
  filled = value + 1;
  group_sorted_as_gathered[first / GROUP_BYTES] = false;
  for (int bank = 0; bank < 3; ++bank)
    for (int lane = 0; lane < LANES; ++lane)
      std::memcpy(&row_image[bank][lane][first], &solid_group_lanes[value][bank][lane], GROUP_BYTES);
}

// The byte being gathered, and where the writer stands in its row.
PackedBytes byte_lanes[3];
int pixel_in_byte;
int pixel_column;
int byte_in_row;   // the byte being gathered
int bytes_stored;  // the bytes of the row before this one are on the board
// The values of the last row handed over, when a hand-over ended with it
// whole, for the rows like it at the start of the next.
std::uint8_t last_row[MAX_IMAGE_WIDTH];
bool last_row_kept;

void keep_byte(int byte, const PackedBytes lanes[3]) {
  for (int bank = 0; bank < 3; ++bank) gathered_row[bank][byte] = lanes[bank];
}

// Sorts what is gathered and stores the row image's bytes from bytes_stored
// up to end: each bank once, each row of each of its planes by one string
// move.
void store_kept_bytes(int end) {
  if (end <= bytes_stored) return;
  sort_gathered_bytes(bytes_sorted, end);
  // In locals: the board's stores may alias any global.
  const int first = bytes_stored;
  const int count = end - first;
  auto offset = static_cast<std::uint16_t>(dot_y * ROW_STRIDE + first);
  // Unrolled, the board's calls are inlined with the bank and the segment as
  // constants, which folds the board's tests on them.
#pragma GCC unroll 3
  for (int bank = 0; bank < 3; ++bank) {
    z100::port_out(PORT_BANK_SELECT, DRAWN_BANKS[bank]);
#pragma GCC unroll 3
    for (int plane = 0; plane < 3; ++plane)
#pragma GCC unroll 2
      for (int row = 0; row < 2; ++row)
        z100::plane_move_in(DRAWN_SEGMENTS[plane], static_cast<std::uint16_t>(offset + row * ROW_STRIDE),
                            &row_image[bank][2 * plane + row][first], count);
  }
}

// Gathers whole plane bytes from the values, count bytes, into the gathered
// row from byte on. Where the row above's values at the same place are known
// (above; else nullptr), a group alike there is left as the row image holds it, and of a
// group that differs only the bytes that differ are gathered. A group of one
// value (common in pictures of few colours) goes straight into the row image
// instead, after the groups before it.
void gather_whole_bytes(const std::uint8_t* values, const std::uint8_t* above, int count, int byte) {
  const int end = byte + count;
  while (byte < end) {
    if (byte % GROUP_BYTES == 0 && end - byte >= GROUP_BYTES) {
      unsigned changed = ALL_CHANGED;
      if (above != nullptr) changed = bytes_changed(values, above);
      if (changed == 0 || one_value(values)) {
        if (bytes_sorted < byte) sort_gathered_bytes(bytes_sorted, byte);
        if (changed != 0) put_group_of_one_value(values[0], byte);
        byte += GROUP_BYTES;
        bytes_sorted = byte;
        values += GROUP_PIXELS;
        if (above != nullptr) above += GROUP_PIXELS;
        continue;
      }
      if (changed != ALL_CHANGED && group_sorted_as_gathered[byte / GROUP_BYTES]) {
        for (; changed != 0; changed &= changed - 1) {
          const int at = std::countr_zero(changed);
          gather_byte(values + PIXELS_PER_BYTE * at, byte + at);
        }
        byte += GROUP_BYTES;
        values += GROUP_PIXELS;
        above += GROUP_PIXELS;
        continue;
      }
    }
    const int group_end = std::min(end, byte - byte % GROUP_BYTES + GROUP_BYTES);
    if (above != nullptr) above += (group_end - byte) * PIXELS_PER_BYTE;
    for (; byte < group_end; ++byte, values += PIXELS_PER_BYTE) gather_byte(values, byte);
  }
}

}  // namespace

void prepare_pixel_writer() {
  dot_y = 0;
  byte_lanes[0] = byte_lanes[1] = byte_lanes[2] = 0;
  pixel_in_byte = pixel_column = byte_in_row = bytes_stored = bytes_sorted = 0;
  last_row_kept = false;
  std::memset(group_filled_with, 0, sizeof group_filled_with);
  std::memset(group_sorted_as_gathered, 0, sizeof group_sorted_as_gathered);
  make_block_lanes();
}

// Gathers the blocks of the values into the row image, four at a time where
// a whole plane byte of them lies in the values, and stores what it has drawn
// at the end of every row of blocks and before it returns, so that every
// pixel handed over is on the board, as if drawn straight into the planes: a
// byte stored whole holds the dots drawn so far and, beside them, dots not
// drawn yet, which the clear before the picture left at level 0.
//
// The row ends after the image's width in pixels, or after every pixel when
// the width is 0 (each block then lies at columns 0 and 1, two rows below
// the one before). Blocks below the shown rows are not drawn: only data
// holding more pixels than the image gets there, and plane memory ends at
// row 511.
void write_pixels(const std::uint8_t* values, int count) {
  if (dot_y >= SCREEN_ROWS) return;
  const int row_pixels = image_info.width ? image_info.width / 2 : 1;
  PackedBytes lanes[3] = {byte_lanes[0], byte_lanes[1], byte_lanes[2]};
  int pixel = pixel_in_byte;
  int column = pixel_column;
  int byte = byte_in_row;
  const std::uint8_t* end = values + count;
  const std::uint8_t* row_start = nullptr;  // of the row being gathered, when it began in these values
  const std::uint8_t* row_before = last_row_kept ? last_row : nullptr;
  auto end_row = [&] {
    row_before = row_start;
    if (pixel > 0) keep_byte(byte++, lanes);
    store_kept_bytes(byte);
    dot_y = static_cast<std::uint16_t>(dot_y + 2);
    lanes[0] = lanes[1] = lanes[2] = 0;
    pixel = column = byte = bytes_stored = bytes_sorted = 0;
  };
  while (values < end) {
    if (column == 0) {
      // The row image still holds the row before, when that was handed over
      // whole in these values: a row of the same values (most rows of a
      // drawing or a chart) has its row image already and is only stored.
      if (row_before != nullptr && end - values >= row_pixels && std::memcmp(values, row_before, row_pixels) == 0) {
        row_start = values;
        values += row_pixels;
        byte = bytes_sorted = (row_pixels + PIXELS_PER_BYTE - 1) / PIXELS_PER_BYTE;
        end_row();
        if (dot_y >= SCREEN_ROWS) break;
        continue;
      }
      row_start = values;
    }
    if (pixel == 0) {
      int whole_bytes = static_cast<int>(end - values) / PIXELS_PER_BYTE;
      int row_bytes = (row_pixels - column) / PIXELS_PER_BYTE;
      if (row_bytes < whole_bytes) whole_bytes = row_bytes;
      gather_whole_bytes(values, row_before != nullptr ? row_before + column : nullptr, whole_bytes, byte);
      values += whole_bytes * PIXELS_PER_BYTE;
      byte += whole_bytes;
      column += whole_bytes * PIXELS_PER_BYTE;
      if (column == row_pixels) {
        end_row();
        if (dot_y >= SCREEN_ROWS) break;
        continue;
      }
      if (values == end) break;
    }
    for (int bank = 0; bank < 3; ++bank) lanes[bank] |= block_lanes[pixel][*values][bank];
    ++values;
    ++column;
    ++pixel;
    if (column == row_pixels) {
      end_row();
      if (dot_y >= SCREEN_ROWS) break;
    } else if (pixel == PIXELS_PER_BYTE) {
      keep_byte(byte++, lanes);
      lanes[0] = lanes[1] = lanes[2] = 0;
      pixel = 0;
    }
  }
  // The byte being gathered is stored as far as it goes, and again when it
  // has more blocks.
  if (dot_y < SCREEN_ROWS) {
    if (pixel > 0) keep_byte(byte, lanes);
    store_kept_bytes(pixel > 0 ? byte + 1 : byte);
    bytes_stored = byte;
    // The group of the byte being gathered is sorted again when stored again.
    bytes_sorted = byte - byte % GROUP_BYTES;
  }
  byte_lanes[0] = lanes[0];
  byte_lanes[1] = lanes[1];
  byte_lanes[2] = lanes[2];
  pixel_in_byte = pixel;
  pixel_column = column;
  byte_in_row = byte;
  last_row_kept = column == 0 && row_before != nullptr && row_pixels <= MAX_IMAGE_WIDTH;
  if (last_row_kept && row_before != last_row) std::memcpy(last_row, row_before, row_pixels);
}

std::uint8_t stored_component(std::uint8_t file_byte) { return file_byte; }

void check_image_size(const ImageInfo& image) {
  if (image.width <= MAX_IMAGE_WIDTH && image.height <= MAX_IMAGE_HEIGHT) return;
  advise_full_resolution();
  if (image.width > MAX_IMAGE_WIDTH) quit("Image is wider than 320 pixels");
  quit("Image is taller than 240 pixels");
}

const char* largest_shown_picture() { return "320x240"; }
std::uint16_t drawing_width(std::uint16_t image_width) { return static_cast<std::uint16_t>(2 * image_width); }
