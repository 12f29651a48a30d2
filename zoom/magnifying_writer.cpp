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
constexpr int BLOCK_DX[4] = {0, 1, 0, 1};
constexpr int BLOCK_DY[4] = {0, 0, 1, 1};

constexpr std::uint16_t MAX_IMAGE_WIDTH = 320;
constexpr std::uint16_t MAX_IMAGE_HEIGHT = 240;

std::uint16_t dot_x;
std::uint16_t dot_y;
std::uint16_t red_level;
std::uint16_t green_level;
std::uint16_t blue_level;

// A component as its base level and the remainder that the thresholds test.
struct Dither {
  int base;
  int remainder;
};

Dither dither(std::uint8_t component) { return {component / LEVEL_STEP, component % LEVEL_STEP}; }

std::uint16_t dithered_level(Dither component, int dot) {
  return static_cast<std::uint16_t>(component.base + (component.remainder > DITHER_THRESHOLDS[dot] ? 1 : 0));
}

// Sets or clears the dot's bit in one plane of the selected bank.
void put_level_bit(std::uint16_t segment, std::uint16_t offset, std::uint8_t mask, bool set) {
  if (set)
    z100::plane_or(segment, offset, mask);
  else
    z100::plane_and(segment, offset, static_cast<std::uint8_t>(~mask));
}

void put_level(std::uint8_t bank, std::uint16_t level, std::uint16_t offset, std::uint8_t mask) {
  z100::port_out(PORT_BANK_SELECT, bank);
  put_level_bit(SEGMENT_LEVEL_BIT_1, offset, mask, level & 2);
  put_level_bit(SEGMENT_LEVEL_BIT_2, offset, mask, level & 4);
  put_level_bit(SEGMENT_LEVEL_BIT_0, offset, mask, level & 1);
}

}  // namespace

void plot_dot(std::uint16_t x, std::uint16_t y) {
  std::uint16_t offset = static_cast<std::uint16_t>(y * ROW_STRIDE + x / 8);
  std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
  put_level(BANK_GREEN, green_level, offset, mask);
  put_level(BANK_RED, red_level, offset, mask);
  put_level(BANK_BLUE, blue_level, offset, mask);
}

// Blocks below the shown rows are not drawn: only data holding more pixels
// than the image gets there, and plane memory ends at row 511.
void write_pixel(std::uint8_t value) {
  if (dot_y < SCREEN_ROWS) {
    Dither red = dither(color_table.red[value]);
    Dither green = dither(color_table.green[value]);
    Dither blue = dither(color_table.blue[value]);
    for (int dot = 0; dot < 4; ++dot) {
      red_level = dithered_level(red, dot);
      green_level = dithered_level(green, dot);
      blue_level = dithered_level(blue, dot);
      plot_dot(static_cast<std::uint16_t>(dot_x + BLOCK_DX[dot]), static_cast<std::uint16_t>(dot_y + BLOCK_DY[dot]));
    }
  }
  dot_x = static_cast<std::uint16_t>(dot_x + 2);
  if (dot_x >= image_info.width) {
    dot_x = 0;
    if (dot_y < SCREEN_ROWS) dot_y = static_cast<std::uint16_t>(dot_y + 2);
  }
}

std::uint8_t stored_component(std::uint8_t file_byte) { return file_byte; }

void check_image_size(const ImageInfo& image) {
  if (image.width > MAX_IMAGE_WIDTH) quit("Image is wider than 320 pixels");
  if (image.height > MAX_IMAGE_HEIGHT) quit("Image is taller than 240 pixels");
}

std::uint16_t drawing_width(std::uint16_t image_width) { return static_cast<std::uint16_t>(2 * image_width); }
