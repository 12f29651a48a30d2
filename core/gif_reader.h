// Reads a GIF87a file up to its image data: signature, screen descriptor,
// colour tables, the first image descriptor.
#pragma once

#include <cstdint>

struct ColorTable {
  std::uint8_t red[256];
  std::uint8_t green[256];
  std::uint8_t blue[256];
};

struct ImageInfo {
  std::uint16_t width;
  std::uint16_t height;
  std::int16_t color_count;
};

extern ColorTable color_table;
extern ImageInfo image_info;
extern std::uint16_t global_color_count;

// Opens path_buffer as current_file and leaves it on the image data; every
// error ends the process.
void read_gif_header();
void load_color_table(std::int16_t count);
