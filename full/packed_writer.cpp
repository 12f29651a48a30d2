// The pixel writer of dorvan640: one dot per pixel, gathered sixteen dots at
// a time into nine plane words (three components, three level bits each),
// which are stored whole.
#include "core/pixel_writer.h"
#include "core/video_hardware.h"

namespace {

enum Component { RED, GREEN, BLUE };

constexpr std::uint16_t FIRST_DOT = 0x8000;  // the leftmost dot of a group
constexpr std::uint16_t WORDS_PER_ROW_SHOWN = ROW_BYTES_SHOWN / 2;

std::uint16_t red_level;
std::uint16_t green_level;
std::uint16_t blue_level;

// plane_words[component][level bit]
std::uint16_t plane_words[3][3];
std::uint16_t bit_mask = FIRST_DOT;
std::uint16_t pixel_column;
std::uint16_t pixel_row;
std::uint16_t word_address;
std::uint16_t group_in_row;

void store_component(std::uint8_t bank, const std::uint16_t* words) {
  z100::port_out(PORT_BANK_SELECT, bank);
  z100::plane_write_word(SEGMENT_LEVEL_BIT_1, word_address, words[1]);
  z100::plane_write_word(SEGMENT_LEVEL_BIT_2, word_address, words[2]);
  z100::plane_write_word(SEGMENT_LEVEL_BIT_0, word_address, words[0]);
}

void gather(std::uint16_t* words, std::uint16_t level) {
  if (level & 1) words[0] |= bit_mask;
  if (level & 2) words[1] |= bit_mask;
  if (level & 4) words[2] |= bit_mask;
}

}  // namespace

// Groups that would lie right of column 639 are not stored (nor the word of
// zeros after a row that ends on a group boundary, which lies there too).
void flush_plane_words() {
  if (group_in_row < WORDS_PER_ROW_SHOWN) {
    store_component(BANK_GREEN, plane_words[GREEN]);
    store_component(BANK_RED, plane_words[RED]);
    store_component(BANK_BLUE, plane_words[BLUE]);
  }
  word_address = static_cast<std::uint16_t>(word_address + 2);
  if (group_in_row < WORDS_PER_ROW_SHOWN) ++group_in_row;
  bit_mask = FIRST_DOT;
  for (auto& component : plane_words)
    for (auto& word : component) word = 0;
}

// Rows from 480 on are not drawn: only an image taller than the screen, or
// data holding more pixels than the image, gets there. An image of width 0
// has no rows at all and draws nothing.
void pack_pixel() {
  if (pixel_row >= SCREEN_ROWS || image_info.width == 0) return;
  gather(plane_words[RED], red_level);
  gather(plane_words[GREEN], green_level);
  gather(plane_words[BLUE], blue_level);
  bit_mask = static_cast<std::uint16_t>(bit_mask >> 1);
  if (bit_mask == 0) flush_plane_words();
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
