/*
 * Converts between screen levels and the planar picture file, one bit of one colour component per
 * plane image, with PLANE_IMAGES fixing the order in both directions. The comparison functions
 * turn the offset of the first wrong byte back into plane, row and byte for a failure message. The
 * random pictures come from a seeded generator, so a failing case can be repeated.
 */
#include "tests/support/picture_model.h"

#include <algorithm>
#include <random>
#include <sstream>

#include "gif87a/gif_writer.h"

namespace testing_support {

namespace {

// A plane of the dump: the whole 64K segment, rows 128 bytes apart.
constexpr std::size_t DUMP_PLANE_BYTES = 65536;

}  // namespace

// The leftmost dot of a byte is its top bit. Red level 5 at (10, 1) has level bits 4 and 1, so it
// sets mask 0x20 in byte 81 of the images red C000 and red D000.
std::vector<std::uint8_t> picture_file_of(const Screen& screen) {
  // The loops only set bits, so the file has to start as zeros.
  std::vector<std::uint8_t> file(PICTURE_FILE_BYTES, 0);
  for (std::size_t image = 0; image < 9; ++image)
    for (int y = 0; y < Screen::HEIGHT; ++y)
      for (int x = 0; x < Screen::WIDTH; ++x)
        if (screen.at(x, y)[PLANE_IMAGES[image].component] & PLANE_IMAGES[image].level_bit)
          file[image * PLANE_IMAGE_BYTES + y * 80 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
  return file;
}

// The caller must keep images to nine at most and the file at least that many plane images long;
// neither is checked here.
Screen screen_of(const std::vector<std::uint8_t>& file, std::size_t images) {
  Screen screen;
  for (std::size_t image = 0; image < images; ++image)
    for (int y = 0; y < Screen::HEIGHT; ++y)
      for (int x = 0; x < Screen::WIDTH; ++x)
        if (file[image * PLANE_IMAGE_BYTES + y * 80 + x / 8] & (0x80 >> (x & 7)))
          screen.at(x, y)[PLANE_IMAGES[image].component] |= static_cast<std::uint8_t>(PLANE_IMAGES[image].level_bit);
  return screen;
}

std::string picture_file_difference(const std::vector<std::uint8_t>& wanted,
                                    const std::vector<std::uint8_t>& found) {
  std::ostringstream report;
  if (wanted.size() != found.size())
    report << "size " << found.size() << " bytes, wanted " << wanted.size() << "; ";
  std::size_t differing = 0, first = 0;
  // The counter is raised only on a mismatch, and only the first one finds it at 0 and records its
  // offset.
  for (std::size_t i = 0; i < std::min(wanted.size(), found.size()); ++i)
    if (wanted[i] != found[i] && differing++ == 0) first = i;
  if (differing > 0) {
    // Offset 115281 is 3 * 38400 + 81: image 3, red C000, row 1, byte 1.
    const std::size_t image = first / PLANE_IMAGE_BYTES, within = first % PLANE_IMAGE_BYTES;
    report << differing << " bytes differ, the first at offset " << first << " (plane image "
           << (image < 9 ? PLANE_IMAGES[image].name : "past the ninth") << ", row " << within / 80 << ", byte "
           << within % 80 << "): wanted " << int(wanted[first]) << ", found " << int(found[first]);
  }
  return report.str();
}

std::string dump_difference(const std::vector<std::uint8_t>& wanted, const std::vector<std::uint8_t>& found) {
  // Unlike picture files, dumps of different sizes are not compared any further.
  if (wanted.size() != found.size())
    return "dump of " + std::to_string(found.size()) + " bytes, wanted " + std::to_string(wanted.size());
  std::size_t differing = 0, first = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (wanted[i] != found[i] && differing++ == 0) first = i;
  if (differing == 0) return {};
  // Dump rows are 128 bytes apart, not 80: offset 300 within a plane is row 2, byte 44.
  const std::size_t plane = first / DUMP_PLANE_BYTES, within = first % DUMP_PLANE_BYTES;
  std::ostringstream report;
  report << differing << " plane bytes differ, the first in " << (plane < 9 ? PLANE_IMAGES[plane].name : "no plane")
         << " at offset " << within << " (row " << within / 128 << ", byte " << within % 128 << "): wanted "
         << int(wanted[first]) << ", found " << int(found[first]);
  return report.str();
}

BusyPicture busy_picture(std::uint16_t width, std::uint16_t height, unsigned seed) {
  // Palette and pixels draw from one generator in turn; swapping the two loops would change the
  // picture that a seed gives.
  std::mt19937 random(seed);
  std::vector<gif_writer::Rgb> palette(256);
  for (auto& entry : palette)
    for (auto& component : entry) component = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (auto& pixel : pixels) pixel = static_cast<std::uint8_t>(random());
  BusyPicture picture{gif_writer::make_gif(width, height, pixels, palette), {}};
  for (int y = 0; y < height && y < Screen::HEIGHT; ++y)
    for (int x = 0; x < width && x < Screen::WIDTH; ++x) {
      // Rows are stepped by the picture's own width, even where the screen cuts them off.
      const auto& colour = palette[pixels[static_cast<std::size_t>(y) * width + x]];
      // The shift leaves a level of 0 to 7; a component of 200 becomes 6.
      picture.screen.at(x, y) = {static_cast<std::uint8_t>(colour[0] >> 5), static_cast<std::uint8_t>(colour[1] >> 5),
                                 static_cast<std::uint8_t>(colour[2] >> 5)};
    }
  return picture;
}

std::vector<std::uint8_t> random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

}  // namespace testing_support
