// Decodes the LZW image data of current_file into pixel values, handed a
// string at a time to the build's write_pixels.
#pragma once

#include <cstdint>

void lzw_decode();
std::uint16_t read_code();
std::uint16_t extract_code(const std::uint8_t* bytes, unsigned bit_offset, std::uint16_t mask);
std::int16_t first_pixel(std::int16_t code);
// Writes the code's string, first pixel first, and returns its first pixel.
std::uint8_t output_code(std::int16_t code);
