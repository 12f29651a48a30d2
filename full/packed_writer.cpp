// The pixel writer of dorvan640: one dot per pixel, gathered sixteen dots at
// a time into nine plane words (three components, three level bits each),
// which are stored whole.
#include "core/pixel_writer.h"
#include "core/video_hardware.h"

namespace {

enum Component { RED, GREEN, BLUE };

constexpr int GROUP_DOTS = 16;
constexpr std::uint16_t WORDS_PER_ROW_SHOWN = ROW_BYTES_SHOWN / 2;

// The three plane words of one component side by side in one integer:
// level bit 0 in bits 0-15, bit 1 in bits 16-31, bit 2 in bits 32-47. The
// leftmost dot of a group is bit 15 of each word.
using PackedWords = std::uint64_t;
constexpr int WORD_BITS = 16;

std::uint16_t red_level;
std::uint16_t green_level;
std::uint16_t blue_level;

// plane_words[component]: the level bits of the dots gathered so far.
PackedWords plane_words[3];
// Where the next dot goes in its group: 0 for the leftmost (bit 15).
int dot_in_group;
std::uint16_t pixel_column;
std::uint16_t pixel_row;
std::uint16_t word_address;
std::uint16_t group_in_row;

// For every level, the words of a leftmost dot with that level: the colour
// table turns into dots without a test on any level bit.
constexpr PackedWords leftmost_dot(unsigned level) {
  return static_cast<PackedWords>(level & 1) << 15 | static_cast<PackedWords>((level >> 1) & 1) << 31 |
         static_cast<PackedWords>((level >> 2) & 1) << 47;
}
constexpr PackedWords LEFTMOST_DOTS[8] = {leftmost_dot(0), leftmost_dot(1), leftmost_dot(2), leftmost_dot(3),
                                          leftmost_dot(4), leftmost_dot(5), leftmost_dot(6), leftmost_dot(7)};

std::uint16_t word(PackedWords words, int level_bit) {
  return static_cast<std::uint16_t>(words >> (level_bit * WORD_BITS));
}

void store_component(std::uint8_t bank, PackedWords words) {
  z100::port_out(PORT_BANK_SELECT, bank);
  z100::plane_write_word(SEGMENT_LEVEL_BIT_1, word_address, word(words, 1));
  z100::plane_write_word(SEGMENT_LEVEL_BIT_2, word_address, word(words, 2));
  z100::plane_write_word(SEGMENT_LEVEL_BIT_0, word_address, word(words, 0));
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

// Rows from 480 on are not drawn: only an image taller than the screen, or
// data holding more pixels than the image, gets there. An image of width 0
// has no rows at all and draws nothing.
void pack_pixel() {
  if (pixel_row >= SCREEN_ROWS || image_info.width == 0) return;
  plane_words[RED] |= LEFTMOST_DOTS[red_level & 7] >> dot_in_group;
  plane_words[GREEN] |= LEFTMOST_DOTS[green_level & 7] >> dot_in_group;
  plane_words[BLUE] |= LEFTMOST_DOTS[blue_level & 7] >> dot_in_group;
  if (++dot_in_group == GROUP_DOTS) flush_plane_words();
  if (static_cast<std::uint16_t>(pixel_column + 1) == image_info.width) {
    flush_plane_words();
    ++pixel_row;
    word_address = static_cast<std::uint16_t>(pixel_row * ROW_STRIDE);
    group_in_row = 0;
    pixel_column = 0;
  } else {
    ++pixel_column;
  }
}

void write_pixel(std::uint8_t value) {
  red_level = color_table.red[value];
  green_level = color_table.green[value];
  blue_level = color_table.blue[value];
  pack_pixel();
}

std::uint8_t stored_component(std::uint8_t file_byte) { return static_cast<std::uint8_t>(file_byte >> 5); }

void check_image_size(const ImageInfo&) {}

std::uint16_t drawing_width(std::uint16_t image_width) { return image_width; }
