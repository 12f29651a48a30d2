// How the simulated machine is described and watched from outside: the
// Z100_* variables set it up at start, and the trace, the dump of plane
// memory and the screen picture report what the programs did to it.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine_state.h"

namespace z100 {

// Defined here, ahead of power_on below: within one file, variables are set
// up in the order they are defined, so both hold their start values before
// the machine is set up from the environment.
constinit Board board;
Observer observer;

namespace {

constexpr int BAD_SETTING_STATUS = 3;

[[noreturn]] void refuse_setting(const char* name, const char* wanted) {
  std::fprintf(stderr, "%s: %s\n", name, wanted);
  std::exit(BAD_SETTING_STATUS);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits starting at text, or -1.
int hex_byte(const char* text) {
  int high = hex_digit(text[0]);
  int low = high < 0 ? -1 : hex_digit(text[1]);
  return low < 0 ? -1 : high * 16 + low;
}

std::uint8_t byte_setting(const char* name, std::uint8_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  int value = std::strlen(text) == 2 ? hex_byte(text) : -1;
  if (value < 0) refuse_setting(name, "two hex digits wanted, as 78");
  return static_cast<std::uint8_t>(value);
}

const char* path_setting(const char* name) {
  const char* text = std::getenv(name);
  return text && *text ? text : nullptr;
}

// MS-DOS always gives a program its console handles. A standard stream the
// host left closed is opened on the null device, so that no file opened
// later takes its number and receives the program's output.
void keep_standard_handles() {
  for (int handle = 0; handle <= 2; ++handle)
    if (fcntl(handle, F_GETFD) < 0) open("/dev/null", handle == 0 ? O_RDONLY : O_WRONLY);
}

void set_up_machine() {
  keep_standard_handles();
  if (const char* id = std::getenv("Z100_ID")) {
    int first = std::strlen(id) == 5 && id[2] == ',' ? hex_byte(id) : -1;
    int second = first < 0 ? -1 : hex_byte(id + 3);
    if (second < 0) refuse_setting("Z100_ID", "two bytes in hex wanted, as E9,E9");
    board.identification[0] = static_cast<std::uint8_t>(first);
    board.identification[3] = static_cast<std::uint8_t>(second);
  }
  if (const char* fitted = std::getenv("Z100_COLOR_RAM")) {
    if (std::strcmp(fitted, "0") && std::strcmp(fitted, "1")) refuse_setting("Z100_COLOR_RAM", "0 or 1 wanted");
    board.color_ram_fitted = fitted[0] == '1';
  }
  board.video_control = byte_setting("Z100_VIDEO_CONTROL", 0x78);
  // The planes start out zero; only another fill needs a pass over them.
  if (std::uint8_t fill = byte_setting("Z100_FILL", 0x00)) std::memset(board.planes, fill, sizeof board.planes);

  if (const char* trace = path_setting("Z100_TRACE")) {
    observer.trace = std::fopen(trace, "w");
    if (!observer.trace) refuse_setting("Z100_TRACE", "cannot create the trace file");
    static char trace_buffer[1 << 16];
    std::setvbuf(observer.trace, trace_buffer, _IOFBF, sizeof trace_buffer);
  }
  observer.dump_path = path_setting("Z100_DUMP");
  observer.screen_path = path_setting("Z100_SCREEN");
}

// Runs before main: the machine is switched on before the program is loaded.
struct PowerOn {
  PowerOn() { set_up_machine(); }
} power_on;

// round(level * 255 / 7)
std::uint8_t shown_intensity(int level) { return static_cast<std::uint8_t>((level * 255 * 2 + 7) / 14); }

// The levels of the eight dots of one plane byte in one bank, leftmost first.
void byte_levels(int bank, int offset, std::uint8_t levels[8]) {
  const auto& planes = board.planes[bank];
  unsigned bit0 = planes[0][offset];  // 0xC000
  unsigned bit1 = planes[2][offset];  // 0xE000
  unsigned bit2 = planes[1][offset];  // 0xD000
  for (int dot = 0; dot < 8; ++dot) {
    int shift = 7 - dot;
    levels[dot] = static_cast<std::uint8_t>(((bit0 >> shift) & 1) | ((bit1 >> shift) & 1) << 1 |
                                            ((bit2 >> shift) & 1) << 2);
  }
}

std::string screen_file_name() {
  std::string name = observer.screen_path;
  std::size_t mark = name.find("%d");
  if (mark != std::string::npos) name.replace(mark, 2, std::to_string(observer.key_waits));
  return name;
}

}  // namespace

void trace_line(const char* format, unsigned first, unsigned second) {
  std::fprintf(observer.trace, format, first, second);
}

void trace_bytes(const char* label, const char* bytes, std::size_t count) {
  std::fputs(label, observer.trace);
  std::fputc(' ', observer.trace);
  for (std::size_t i = 0; i < count; ++i)
    std::fprintf(observer.trace, "%02X", static_cast<unsigned char>(bytes[i]));
  std::fputc('\n', observer.trace);
}

void render_screen(std::uint8_t* rgb) {
  for (int y = 0; y < SCREEN_HEIGHT; ++y) {
    for (int byte = 0; byte < SCREEN_WIDTH / 8; ++byte) {
      int offset = y * ROW_STRIDE + byte;
      std::uint8_t red[8], green[8], blue[8];
      byte_levels(BANK_INDEX_RED, offset, red);
      byte_levels(BANK_INDEX_GREEN, offset, green);
      byte_levels(BANK_INDEX_BLUE, offset, blue);
      std::uint8_t* dot = rgb + (y * SCREEN_WIDTH + byte * 8) * 3;
      for (int i = 0; i < 8; ++i, dot += 3) {
        dot[0] = shown_intensity(red[i]);
        dot[1] = shown_intensity(green[i]);
        dot[2] = shown_intensity(blue[i]);
      }
    }
  }
}

bool write_png(const char* name, const std::uint8_t* rgb) {
  std::FILE* file = std::fopen(name, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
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
  return std::fclose(file) == 0;
}

void write_screen_picture() {
  static std::uint8_t rgb[SCREEN_WIDTH * SCREEN_HEIGHT * 3];
  render_screen(rgb);
  std::string name = screen_file_name();
  if (!write_png(name.c_str(), rgb)) std::fprintf(stderr, "Z100_SCREEN: cannot write %s\n", name.c_str());
}

void finish_observation(int status) {
  static bool finished = false;
  if (finished) return;
  finished = true;
  if (observer.trace) {
    std::fprintf(observer.trace, "exit %d\n", status);
    std::fclose(observer.trace);
    observer.trace = nullptr;
  }
  if (observer.dump_path) {
    if (std::FILE* dump = std::fopen(observer.dump_path, "wb")) {
      std::fwrite(board.planes, 1, sizeof board.planes, dump);
      std::fclose(dump);
    } else {
      std::fprintf(stderr, "Z100_DUMP: cannot create %s\n", observer.dump_path);
    }
  }
}

}  // namespace z100
