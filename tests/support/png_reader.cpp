/*
 * Loads a PNG through libpng into a flat RGB buffer, whatever sample layout the file uses, and
 * looks up single components in it. A failed read yields an empty Picture, on which every lookup
 * throws, so tests should check the width first.
 */
#include "tests/support/png_reader.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>

namespace testing_support {

int Picture::at(int x, int y, char component) const {
  // An unknown component letter becomes -1 and is refused along with bad coordinates.
  const int index = component == 'r' ? 0 : component == 'g' ? 1 : component == 'b' ? 2 : -1;
  if (index < 0 || x < 0 || y < 0 || x >= width || y >= height) {
    throw std::out_of_range("Picture::at outside the picture");
  }
  // In a picture 640 wide, blue at (2, 1) is byte (640 + 2) * 3 + 2 = 1928.
  return rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3 +
             static_cast<std::size_t>(index)];
}

Picture read_png(const std::string& path) {
  Picture picture;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return picture;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, which then returns nonzero and leads
  // into the clean-up.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return Picture{};
  }
  png_init_io(png, file);
  png_read_info(png, info);
  picture.width = static_cast<int>(png_get_image_width(png, info));
  picture.height = static_cast<int>(png_get_image_height(png, info));
  picture.bit_depth = png_get_bit_depth(png, info);
  picture.color_type = png_get_color_type(png, info);
  // Whatever the file holds, hand back 8-bit RGB; the header fields above
  // still say what the file itself was.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  // Has to follow the conversions and precede the read: it makes them take effect on the row
  // layout, three bytes a dot.
  png_read_update_info(png, info);
  picture.rgb.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3);
  // The row pointers lead into rgb, so it must have its final size already.
  std::vector<png_bytep> rows(static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    rows[static_cast<std::size_t>(y)] = picture.rgb.data() + static_cast<std::size_t>(y) * picture.width * 3;
  }
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return picture;
}

}  // namespace testing_support
