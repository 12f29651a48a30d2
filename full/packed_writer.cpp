// The pixel writer of dorvan640: one dot per pixel, gathered sixteen dots at
// a time into nine plane words (three components, three level bits each).
// The words of a row wait in a row image and reach the planes by string
// moves, at the end of the row and before the writer returns to the
// decoder, so that every group completed by then is on the board.
#include "core/pixel_writer.h"
#include "core/video_hardware.h"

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

// The banks in the order they are stored, and in each the plane segments.
constexpr Component STORED_COMPONENTS[3] = {GREEN, RED, BLUE};
constexpr std::uint8_t STORED_BANKS[3] = {BANK_GREEN, BANK_RED, BANK_BLUE};
constexpr int STORED_LEVEL_BITS[3] = {1, 2, 0};
constexpr std::uint16_t STORED_SEGMENTS[3] = {SEGMENT_LEVEL_BIT_1, SEGMENT_LEVEL_BIT_2, SEGMENT_LEVEL_BIT_0};

// The shown bytes of the current row in each plane, as they will be stored:
// row_image[component][level bit][byte].
std::uint8_t row_image[3][3][ROW_BYTES_SHOWN];

// The dots of the group being gathered, and where the writer stands.
PackedWords plane_words[3];
int dot_in_group;
std::uint16_t pixel_column;
std::uint16_t pixel_row;
int group_in_row;     // the group being gathered
int groups_stored;    // the groups of this row already on the board

// The group's words into the row image; groups right of column 639 are not
// kept (nor shown).
void keep_group(int group, PackedWords red, PackedWords green, PackedWords blue) {
  if (group >= WORDS_PER_ROW_SHOWN) return;
  const PackedWords components[3] = {red, green, blue};
  for (int component = 0; component < 3; ++component)
    for (int level_bit = 0; level_bit < 3; ++level_bit) {
      auto word = static_cast<std::uint16_t>(components[component] >> (level_bit * WORD_BITS));
      std::uint8_t* bytes = &row_image[component][level_bit][2 * group];
      bytes[0] = static_cast<std::uint8_t>(word >> 8);
      bytes[1] = static_cast<std::uint8_t>(word);
    }
}

// Stores the kept groups of the row not yet on the board: each bank once,
// each of its planes by one string move.
void store_kept_groups() {
  int end = group_in_row < WORDS_PER_ROW_SHOWN ? group_in_row : WORDS_PER_ROW_SHOWN;
  if (end <= groups_stored) return;
  auto offset = static_cast<std::uint16_t>(pixel_row * ROW_STRIDE + 2 * groups_stored);
  for (int bank = 0; bank < 3; ++bank) {
    z100::port_out(PORT_BANK_SELECT, STORED_BANKS[bank]);
    for (int plane = 0; plane < 3; ++plane)
      z100::plane_move_in(STORED_SEGMENTS[plane], offset,
                          &row_image[STORED_COMPONENTS[bank]][STORED_LEVEL_BITS[plane]][2 * groups_stored],
                          2 * (end - groups_stored));
  }
  groups_stored = end;
}

// Sixteen dots from values, whole.
[[gnu::always_inline]] inline void gather_group(const std::uint8_t* values, PackedWords& red, PackedWords& green,
                                                PackedWords& blue) {
  for (int dot = 0; dot < GROUP_DOTS; ++dot) {
    const PackedWords* words = dot_words[values[dot]];
    red |= words[RED] >> dot;
    green |= words[GREEN] >> dot;
    blue |= words[BLUE] >> dot;
  }
}

}  // namespace

// Gathers the dots of the values, sixteen at a time where a whole group lies
// in them, keeping each group when it is full and at the end of every image
// row, where a group cut short keeps its dots at the left of its words. The
// state is worked on in locals: the values are bytes, which the compiler
// must assume may alias it.
//
// Rows from 480 on are not drawn: only an image taller than the screen, or
// data holding more pixels than the image, gets there. An image of width 0
// has no rows at all and draws nothing.
void pack_pixels(const std::uint8_t* values, int count) {
  const std::uint16_t width = image_info.width;
  if (pixel_row >= SCREEN_ROWS || width == 0) return;
  PackedWords red = plane_words[RED], green = plane_words[GREEN], blue = plane_words[BLUE];
  int dot = dot_in_group;
  int column = pixel_column;
  int group = group_in_row;
  const std::uint8_t* end = values + count;
  auto end_row = [&] {
    group_in_row = group;
    store_kept_groups();
    pixel_row = static_cast<std::uint16_t>(pixel_row + 1);
    group = group_in_row = groups_stored = column = 0;
  };
  while (values < end) {
    if (dot == 0) {
      int whole_groups = static_cast<int>(end - values) / GROUP_DOTS;
      int row_groups = (width - column) / GROUP_DOTS;
      if (row_groups < whole_groups) whole_groups = row_groups;
      for (int i = 0; i < whole_groups; ++i, values += GROUP_DOTS) {
        red = green = blue = 0;
        gather_group(values, red, green, blue);
        keep_group(group++, red, green, blue);
      }
      column += whole_groups * GROUP_DOTS;
      red = green = blue = 0;
      if (column == width) {
        end_row();
        if (pixel_row >= SCREEN_ROWS) break;
        continue;
      }
      if (values == end) break;
    }
    const PackedWords* words = dot_words[*values++];
    red |= words[RED] >> dot;
    green |= words[GREEN] >> dot;
    blue |= words[BLUE] >> dot;
    ++column;
    if (++dot == GROUP_DOTS || column == width) {
      keep_group(group++, red, green, blue);
      red = green = blue = 0;
      dot = 0;
      if (column == width) {
        end_row();
        if (pixel_row >= SCREEN_ROWS) break;
      }
    }
  }
  plane_words[RED] = red;
  plane_words[GREEN] = green;
  plane_words[BLUE] = blue;
  dot_in_group = dot;
  pixel_column = static_cast<std::uint16_t>(column);
  group_in_row = group;
  store_kept_groups();
}

void prepare_pixel_writer() {
  plane_words[RED] = plane_words[GREEN] = plane_words[BLUE] = 0;
  dot_in_group = group_in_row = groups_stored = 0;
  pixel_column = pixel_row = 0;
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
