// The pixel writer of dorvan320: every pixel a 2x2 block of dots, each
// colour component spread over the block by an ordered dither.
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
// by 2k, which keeps every dot within its lane.
using PackedBytes = std::uint64_t;
constexpr int PIXELS_PER_BYTE = 4;
PackedBytes block_lanes[256][3];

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
      block_lanes[value][bank] = lanes;
    }
  }
}

// The shown bytes of the current pair of dot rows in each plane, as they
// will be stored: row_image[bank][plane][row][byte], in the drawn orders.
std::uint8_t row_image[3][3][2][ROW_BYTES_SHOWN];

// The byte being gathered, and where the writer stands in its row.
PackedBytes byte_lanes[3];
int pixel_in_byte;
int pixel_column;
int byte_in_row;   // the byte being gathered
int bytes_stored;  // the bytes of the row before this one are on the board

void keep_byte(int byte, const PackedBytes lanes[3]) {
  for (int bank = 0; bank < 3; ++bank)
    for (int plane = 0; plane < 3; ++plane)
      for (int row = 0; row < 2; ++row)
        row_image[bank][plane][row][byte] = static_cast<std::uint8_t>(lanes[bank] >> (8 * (2 * plane + row)));
}

// Stores the row image's bytes from bytes_stored up to end: each bank once,
// each row of each of its planes by one string move.
void store_kept_bytes(int end) {
  if (end <= bytes_stored) return;
  auto offset = static_cast<std::uint16_t>(dot_y * ROW_STRIDE + bytes_stored);
  for (int bank = 0; bank < 3; ++bank) {
    z100::port_out(PORT_BANK_SELECT, DRAWN_BANKS[bank]);
    for (int plane = 0; plane < 3; ++plane)
      for (int row = 0; row < 2; ++row)
        z100::plane_move_in(DRAWN_SEGMENTS[plane], static_cast<std::uint16_t>(offset + row * ROW_STRIDE),
                            &row_image[bank][plane][row][bytes_stored], end - bytes_stored);
  }
}

}  // namespace

void prepare_pixel_writer() {
  dot_y = 0;
  byte_lanes[0] = byte_lanes[1] = byte_lanes[2] = 0;
  pixel_in_byte = pixel_column = byte_in_row = bytes_stored = 0;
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
  auto end_row = [&] {
    if (pixel > 0) keep_byte(byte++, lanes);
    store_kept_bytes(byte);
    dot_y = static_cast<std::uint16_t>(dot_y + 2);
    lanes[0] = lanes[1] = lanes[2] = 0;
    pixel = column = byte = bytes_stored = 0;
  };
  while (values < end) {
    if (pixel == 0) {
      int whole_bytes = static_cast<int>(end - values) / PIXELS_PER_BYTE;
      int row_bytes = (row_pixels - column) / PIXELS_PER_BYTE;
      if (row_bytes < whole_bytes) whole_bytes = row_bytes;
      for (int i = 0; i < whole_bytes; ++i, values += PIXELS_PER_BYTE) {
        PackedBytes gathered[3] = {};
        for (int k = 0; k < PIXELS_PER_BYTE; ++k)
          for (int bank = 0; bank < 3; ++bank) gathered[bank] |= block_lanes[values[k]][bank] >> (2 * k);
        keep_byte(byte++, gathered);
      }
      column += whole_bytes * PIXELS_PER_BYTE;
      if (column == row_pixels) {
        end_row();
        if (dot_y >= SCREEN_ROWS) break;
        continue;
      }
      if (values == end) break;
    }
    const PackedBytes* block = block_lanes[*values++];
    for (int bank = 0; bank < 3; ++bank) lanes[bank] |= block[bank] >> (2 * pixel);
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
  }
  byte_lanes[0] = lanes[0];
  byte_lanes[1] = lanes[1];
  byte_lanes[2] = lanes[2];
  pixel_in_byte = pixel;
  pixel_column = column;
  byte_in_row = byte;
}

std::uint8_t stored_component(std::uint8_t file_byte) { return file_byte; }

void check_image_size(const ImageInfo& image) {
  if (image.width <= MAX_IMAGE_WIDTH && image.height <= MAX_IMAGE_HEIGHT) return;
  hint("dorvan640 shows pictures up to 640x480 dot for dot: dorvan640 %s%s%s", picture_argument,
       mode_argument ? " " : "", mode_argument ? mode_argument : "");
  if (image.width > MAX_IMAGE_WIDTH) quit("Image is wider than 320 pixels");
  quit("Image is taller than 240 pixels");
}

std::uint16_t drawing_width(std::uint16_t image_width) { return static_cast<std::uint16_t>(2 * image_width); }
