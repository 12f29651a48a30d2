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

std::uint16_t dot_x;
std::uint16_t dot_y;

// For every pixel value, the level bits of its block, made from the colour
// table before the first pixel: block_bits[value][bank][plane] (in the drawn
// orders above) holds the block's dots of row y in bits 3 (left) and 2
// (right), and those of row y + 1 in bits 1 and 0.
std::uint8_t block_bits[256][3][3];

// A component as its base level and the remainder that the thresholds test.
struct Dither {
  int base;
  int remainder;
};

Dither dither(std::uint8_t component) { return {component / LEVEL_STEP, component % LEVEL_STEP}; }

int dithered_level(Dither component, int dot) {
  return component.base + (component.remainder > DITHER_THRESHOLDS[dot] ? 1 : 0);
}

void make_block_bits() {
  for (int value = 0; value < 256; ++value) {
    const Dither components[3] = {dither(color_table.green[value]), dither(color_table.red[value]),
                                  dither(color_table.blue[value])};
    for (int bank = 0; bank < 3; ++bank) {
      for (int plane = 0; plane < 3; ++plane) {
        int bits = 0;
        for (int dot = 0; dot < 4; ++dot)
          bits |= ((dithered_level(components[bank], dot) >> DRAWN_LEVEL_BITS[plane]) & 1) << (3 - dot);
        block_bits[value][bank][plane] = static_cast<std::uint8_t>(bits);
      }
    }
  }
}

// The block's two dots of one row in one plane: only their bits change, the
// other six dots of the byte keep their levels.
[[gnu::always_inline]] inline void put_dot_pair(std::uint16_t segment, std::uint16_t offset, std::uint8_t pair_mask,
                                                std::uint8_t bits) {
  std::uint8_t byte = z100::plane_read(segment, offset);
  z100::plane_write(segment, offset, static_cast<std::uint8_t>((byte & ~pair_mask) | bits));
}

// Both rows of the block in one plane.
[[gnu::always_inline]] inline void put_block_plane(std::uint16_t segment, std::uint16_t offset, int shift,
                                                   std::uint8_t pair_mask, int bits) {
  put_dot_pair(segment, offset, pair_mask, static_cast<std::uint8_t>((bits >> 2) << shift));
  put_dot_pair(segment, static_cast<std::uint16_t>(offset + ROW_STRIDE), pair_mask,
               static_cast<std::uint8_t>((bits & 3) << shift));
}

// Draws the pixel's 2x2 block at (dot_x, dot_y): both of its columns lie in
// one byte of each row, since dot_x is even.
void plot_block(std::uint8_t value) {
  std::uint16_t offset = static_cast<std::uint16_t>(dot_y * ROW_STRIDE + dot_x / 8);
  int shift = 6 - (dot_x % 8);
  std::uint8_t pair_mask = static_cast<std::uint8_t>(3 << shift);
  for (int bank = 0; bank < 3; ++bank) {
    const std::uint8_t* bits = block_bits[value][bank];
    z100::port_out(PORT_BANK_SELECT, DRAWN_BANKS[bank]);
    put_block_plane(SEGMENT_LEVEL_BIT_1, offset, shift, pair_mask, bits[0]);
    put_block_plane(SEGMENT_LEVEL_BIT_2, offset, shift, pair_mask, bits[1]);
    put_block_plane(SEGMENT_LEVEL_BIT_0, offset, shift, pair_mask, bits[2]);
  }
}

// Blocks below the shown rows are not drawn: only data holding more pixels
// than the image gets there, and plane memory ends at row 511.
void write_pixel(std::uint8_t value) {
  if (dot_y < SCREEN_ROWS) plot_block(value);
  dot_x = static_cast<std::uint16_t>(dot_x + 2);
  if (dot_x >= image_info.width) {
    dot_x = 0;
    if (dot_y < SCREEN_ROWS) dot_y = static_cast<std::uint16_t>(dot_y + 2);
  }
}

}  // namespace

void prepare_pixel_writer() {
  dot_x = dot_y = 0;
  make_block_bits();
}

void write_pixels(const std::uint8_t* values, int count) {
  for (int i = 0; i < count; ++i) write_pixel(values[i]);
}

std::uint8_t stored_component(std::uint8_t file_byte) { return file_byte; }

void check_image_size(const ImageInfo& image) {
  if (image.width > MAX_IMAGE_WIDTH) quit("Image is wider than 320 pixels");
  if (image.height > MAX_IMAGE_HEIGHT) quit("Image is taller than 240 pixels");
}

std::uint16_t drawing_width(std::uint16_t image_width) { return static_cast<std::uint16_t>(2 * image_width); }
