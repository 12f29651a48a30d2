// PNG files of the shown picture, through libpng: the Z100_SCREEN pictures
// and the window's screenshots.
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/machine_state.h"

namespace z100 {

namespace {

// libpng's own handlers print to standard error; the caller tells the
// failure once, in its own words.
void quiet_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_png_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_png(const std::string& name, const std::uint8_t* rgb, bool replace, std::string& reason) {
  std::string temporary;
  int descriptor = create_beside(name, temporary);
  std::FILE* file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
  if (!file) {
    reason = std::strerror(errno);
    if (descriptor >= 0) {
      close(descriptor);
      unlink(temporary.c_str());
    }
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_png_error, quiet_png_warning);
  png_infop info = png_create_info_struct(png);
  // A failed write of libpng's lands here, with errno from the write.
  if (setjmp(png_jmpbuf(png))) {
    reason = std::strerror(errno ? errno : EIO);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    unlink(temporary.c_str());
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, SCREEN_WIDTH, SCREEN_HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  // The picture's few colours compress well enough unfiltered, and trying
  // every filter on every row took most of the time of a screen picture.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int y = 0; y < SCREEN_HEIGHT; ++y) png_write_row(png, rgb + y * SCREEN_WIDTH * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // An earlier failed write has jumped above; the close writes the rest.
  errno = 0;
  if (std::fclose(file) != 0) {
    reason = std::strerror(errno ? errno : EIO);
    unlink(temporary.c_str());
    return false;
  }
  if (!put_in_place(temporary, name, replace)) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace z100
