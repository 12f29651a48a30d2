// PNG files of the shown picture, through libpng: the Z100_SCREEN pictures
// and the window's screenshots.
#include <dlfcn.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/machine_state.h"

namespace z100 {

namespace {

// libpng (and with it zlib and libm) is loaded when the first picture is
// written, not at every start: most runs write none, and loading the three
// took about a quarter of a millisecond of each process.
static_assert(PNG_LIBPNG_VER_SONUM == 16, "the library's name below is that of libpng 1.6");
constexpr const char* LIBPNG_NAME = "libpng16.so.16";

#define LIBPNG_FUNCTIONS(X)                                                       \
  X(create_write_struct) X(create_info_struct) X(set_longjmp_fn) X(longjmp)     \
  X(destroy_write_struct) X(init_io) X(set_IHDR) X(set_compression_level)       \
  X(set_filter) X(write_info) X(write_row) X(write_end)

// Each entry has the type png.h declares for it.
struct Libpng {
#define LIBPNG_ENTRY(name) decltype(&::png_##name) name;
  LIBPNG_FUNCTIONS(LIBPNG_ENTRY)
#undef LIBPNG_ENTRY
};

// libpng's functions, or nullptr when it cannot be loaded. Loaded once, by
// whichever thread writes the first picture.
const Libpng* libpng() {
  static const Libpng* const loaded = [] () -> const Libpng* {
    static Libpng png;
    void* library = dlopen(LIBPNG_NAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
#define LIBPNG_LOOK_UP(name) \
  if (!look_up(library, "png_" #name, png.name)) return nullptr;
    LIBPNG_FUNCTIONS(LIBPNG_LOOK_UP)
#undef LIBPNG_LOOK_UP
    return &png;
  }();
  return loaded;
}

// libpng's own handlers print to standard error; the caller tells the
// failure once, in its own words.
void quiet_png_error(png_structp png, png_const_charp) { libpng()->longjmp(png, 1); }
void quiet_png_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_png(const std::string& name, const std::uint8_t* rgb, bool replace, std::string& reason) {
  const Libpng* const lib = libpng();
  if (!lib) {
    reason = std::string(LIBPNG_NAME) + " cannot be loaded";
    return false;
  }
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
  png_structp png = lib->create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_png_error, quiet_png_warning);
  png_infop info = lib->create_info_struct(png);
  // A failed write of libpng's lands here, with errno from the write.
  if (setjmp(*lib->set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
    reason = std::strerror(errno ? errno : EIO);
    lib->destroy_write_struct(&png, &info);
    std::fclose(file);
    unlink(temporary.c_str());
    return false;
  }
  lib->init_io(png, file);
  lib->set_IHDR(png, info, SCREEN_COLUMNS, SCREEN_ROWS, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  lib->set_compression_level(png, 1);
  // The picture's few colours compress well enough unfiltered, and trying
  // every filter on every row took most of the time of a screen picture.
  lib->set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  lib->write_info(png, info);
  for (int y = 0; y < SCREEN_ROWS; ++y) lib->write_row(png, rgb + y * SCREEN_COLUMNS * 3);
  lib->write_end(png, info);
  lib->destroy_write_struct(&png, &info);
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
