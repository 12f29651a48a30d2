// PNG files of the shown picture, through libpng: the Z100_SCREEN pictures
// and the window's screenshots.
#include <dlfcn.h>
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/library_loading.h"
#include "platform/png_file.h"
#include "platform/z100_hardware.h"

namespace z100 {

namespace {

// libpng (and with it zlib and libm) is loaded when the first picture is
// written, not at every start: most runs write none, and loading the three
// took about a quarter of a millisecond of each process.
static_assert(PNG_LIBPNG_VER_SONUM == 16, "the library's name below is that of libpng 1.6");
constexpr const char* LIBPNG_NAME = "libpng16.so.16";
// The 921600 bytes of the picture with a filter byte a row and the few bytes
// of deflate's stored blocks and the PNG chunks.
constexpr std::size_t PNG_ROOM = 1 << 20;

#define LIBPNG_FUNCTIONS(X)                                                       \
  X(create_write_struct) X(create_info_struct) X(set_longjmp_fn) X(longjmp)     \
  X(destroy_write_struct) X(set_write_fn) X(get_io_ptr) X(set_IHDR) X(set_compression_level)       \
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

// The picture is made in memory and then saved whole, as any file is.
void gather_png(png_structp png, png_bytep bytes, png_size_t size) {
  static_cast<std::string*>(libpng()->get_io_ptr(png))->append(reinterpret_cast<const char*>(bytes), size);
}
void flush_nothing(png_structp) {}

}  // namespace

bool write_png(const std::string& name, const std::uint8_t* rgb, bool replace, std::string& reason) {
  const Libpng* const lib = libpng();
  if (!lib) {
    reason = std::string(LIBPNG_NAME) + " cannot be loaded";
    return false;
  }
  // Room for the largest picture, noise on every dot: libpng's callback then
  // never has to grow it.
  std::string encoded;
  encoded.reserve(PNG_ROOM);
  png_structp png = lib->create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_png_error, quiet_png_warning);
  png_infop info = lib->create_info_struct(png);
  // Only running out of memory lands here.
  if (setjmp(*lib->set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
    reason = std::strerror(ENOMEM);
    lib->destroy_write_struct(&png, &info);
    return false;
  }
  lib->set_write_fn(png, &encoded, gather_png, flush_nothing);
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
  return save_whole_file(name, encoded.data(), encoded.size(), replace ? HOST_FILE_RULES : NEW_HOST_FILE_RULES, reason);
}

}  // namespace z100
