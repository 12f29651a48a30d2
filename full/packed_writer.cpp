// The pixel writer of dorvan640: one dot per pixel, gathered sixteen dots at
// a time into nine plane words (three components, three level bits each),
// which are stored whole.
#include "core/pixel_writer.h"
#include "core/video_hardware.h"

void flush_plane_words();

namespace {

enum Component { RED, GREEN, BLUE };

constexpr int GROUP_DOTS = 16;
constexpr std::uint16_t WORDS_PER_ROW_SHOWN = ROW_BYTES_SHOWN / 2;

// The three plane words of one component side by side in one integer:
// level bit 0 in bits 0-15, bit 1 in bits 16-31, bit 2 in bits 32-47. The
// leftmost dot of a group is bit 15 of each word, so the dot k places along
// is the leftmost dot's pattern shifted right by k.
using PackedWords = std::uint64_t;
constexpr int WORD_BITS = 16;

constexpr PackedWords leftmost_dot(unsigned level) {
  return static_cast<PackedWords>(level & 1) << 15 | static_cast<PackedWords>((level >> 1) & 1) << 31 |
         static_cast<PackedWords>((level >> 2) & 1) << 47;
}

// For every pixel value, the words of a leftmost dot of its colour, made from
// the colour table before the first pixel: dots are then gathered without a
// test on any level bit.
PackedWords dot_words[256][3];

// plane_words[component]: the level bits of the dots gathered so far.
PackedWords plane_words[3];
int dot_in_group;
std::uint16_t pixel_column;
std::uint16_t pixel_row;
std::uint16_t word_address;
std::uint16_t group_in_row;

std::uint16_t word(PackedWords words, int level_bit) {
  return static_cast<std::uint16_t>(words >> (level_bit * WORD_BITS));
}

void store_component(std::uint8_t bank, PackedWords words) {
  z100::port_out(PORT_BANK_SELECT, bank);
  z100::plane_write_word(SEGMENT_LEVEL_BIT_1, word_address, word(words, 1));
  z100::plane_write_word(SEGMENT_LEVEL_BIT_2, word_address, word(words, 2));
  z100::plane_write_word(SEGMENT_LEVEL_BIT_0, word_address, word(words, 0));
}

void end_row() {
  flush_plane_words();
  ++pixel_row;
  word_address = static_cast<std::uint16_t>(pixel_row * ROW_STRIDE);
  group_in_row = 0;
  pixel_column = 0;
}

}  // namespace

// Groups that would lie right of column 639 are not stored (nor the word of
// zeros after a row that ends on a group boundary, which lies there too).
void flush_plane_words() {
  if (group_in_row < WORDS_PER_ROW_SHOWN) {
    store_component(BANK_GREEN, plane_words[GREEN]);
    store_component(BANK_RED, plane_words[RED]);
    store_component(BANK_BLUE, plane_words[BLUE]);
    ++group_in_row;
  }
  word_address = static_cast<std::uint16_t>(word_address + 2);
  dot_in_group = 0;
  plane_words[RED] = plane_words[GREEN] = plane_words[BLUE] = 0;
}

// Gathers the dots of the values one by one, storing each group when it is
// full and again at the end of every image row. The state is worked on in
// locals: the values are bytes, which the compiler must assume may alias it.
//
// Rows from 480 on are not drawn: only an image taller than the screen, or
// data holding more pixels than the image, gets there. An image of width 0
// has no rows at all and draws nothing.
void pack_pixels(const std::uint8_t* values, int count) {
  const std::uint16_t width = image_info.width;
  if (pixel_row >= SCREEN_ROWS || width == 0) return;
  PackedWords red = plane_words[RED], green = plane_words[GREEN], blue = plane_words[BLUE];
  int dot = dot_in_group;
  std::uint16_t column = pixel_column;
  for (int i = 0; i < count; ++i) {
    const PackedWords* words = dot_words[values[i]];
    red |= words[RED] >> dot;
    green |= words[GREEN] >> dot;
    blue |= words[BLUE] >> dot;
    bool group_full = ++dot == GROUP_DOTS;
    column = static_cast<std::uint16_t>(column + 1);
    bool row_end = column == width;
    if (group_full || row_end) {
      plane_words[RED] = red;
      plane_words[GREEN] = green;
      plane_words[BLUE] = blue;
      if (group_full) flush_plane_words();
      if (row_end) {
        end_row();
        column = 0;
        if (pixel_row >= SCREEN_ROWS) return;
      }
      // Every store starts the next group empty.
      red = green = blue = 0;
      dot = 0;
    }
  }
  plane_words[RED] = red;
  plane_words[GREEN] = green;
  plane_words[BLUE] = blue;
  dot_in_group = dot;
  pixel_column = column;
}

void prepare_pixel_writer() {
  for (int value = 0; value < 256; ++value) {
    dot_words[value][RED] = leftmost_dot(color_table.red[value] & 7u);
    dot_words[value][GREEN] = leftmost_dot(color_table.green[value] & 7u);
    dot_words[value][BLUE] = leftmost_dot(color_table.blue[value] & 7u);
  }
}

void write_pixels(const std::uint8_t* values, int count) { pack_pixels(values, count); }

std::uint8_t stored_component(std::uint8_t file_byte) { return static_cast<std::uint8_t>(file_byte >> 5); }

void check_image_size(const ImageInfo&) {}

std::uint16_t drawing_width(std::uint16_t image_width) { return image_width; }
