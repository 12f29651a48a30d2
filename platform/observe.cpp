// How the simulated machine is described and watched from outside: the
// Z100_* variables set it up at start, and the trace, the dump of plane
// memory and the screen picture report what the programs did to it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/board.h"
#include "platform/dos_breaks.h"
#include "platform/files.h"
#include "platform/observe.h"
#include "platform/png_file.h"
#include "platform/z100.h"
#include "platform/z100_hardware.h"

namespace z100 {

// Defined here, ahead of power_on below: within one file, variables are set
// up in the order they are defined, so all three hold their start values
// before the machine is set up from the environment.
constinit Board board;
constinit BoardSettings board_settings;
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

// The example in the refusal is the setting's own default.
std::uint8_t byte_setting(const char* name, std::uint8_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  int value = std::strlen(text) == 2 ? hex_byte(text) : -1;
  if (value < 0) {
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "two hex digits wanted, as %02X", fallback);
    refuse_setting(name, wanted);
  }
  return static_cast<std::uint8_t>(value);
}

bool flag_setting(const char* name, bool fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  if (std::strcmp(text, "0") && std::strcmp(text, "1")) refuse_setting(name, "0 or 1 wanted");
  return text[0] == '1';
}

const char* path_setting(const char* name) {
  const char* text = std::getenv(name);
  return text && *text ? text : nullptr;
}

// MS-DOS always gives a program its console handles. A standard stream the
// host left closed is opened on a device, so that no file opened later takes
// its number and receives the program's output; output to a closed standard
// output is refused byte for byte and told at the end.
void keep_standard_handles() {
  for (int handle = 0; handle <= 2; ++handle) {
    if (fcntl(handle, F_GETFD) >= 0) continue;
    if (handle == STDOUT_FILENO) observer.console_closed = true;
    if (handle == STDOUT_FILENO && open("/dev/full", O_WRONLY) == handle) continue;
    open("/dev/null", handle == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
}

// The trace and the dump are saved as any file is, so the trace's bytes go
// into its new file (or, in place, into the old one) as they come, and it
// takes its place when the process ends; a FIFO, a device or one of the
// process's own descriptors gets them straight through. The dump's place
// is made ready now, so that a name it could not be written under is
// refused before the program runs, and a FIFO's reader is not handed an
// end of file by a trial open.
SavedFile trace_save;
SavedFile dump_save;

[[noreturn]] void refuse_file(const char* name, const char* path) {
  std::string wanted = "cannot create " + quoted_name(path) + ": " + dos_error_text(errno);
  discard_save(trace_save);
  refuse_setting(name, wanted.c_str());
}

ssize_t write_trace(void*, const char* bytes, std::size_t size) {
  return save_write(trace_save, bytes, size) ? static_cast<ssize_t>(size) : -1;
}

void set_up_machine() {
  // The standard handles first, so that the break handling's pipe cannot
  // take one of their numbers.
  keep_standard_handles();
  install_break_handling();
  if (const char* id = std::getenv("Z100_ID")) {
    int first = std::strlen(id) == 5 && id[2] == ',' ? hex_byte(id) : -1;
    int second = first < 0 ? -1 : hex_byte(id + 3);
    if (second < 0) refuse_setting("Z100_ID", "two bytes in hex wanted, as E9,E9");
    board_settings.identification_first = static_cast<std::uint8_t>(first);
    board_settings.identification_second = static_cast<std::uint8_t>(second);
  }
  // Each default is the one BoardSettings starts with.
  board_settings.color_ram_fitted = flag_setting("Z100_COLOR_RAM", board_settings.color_ram_fitted);
  observer.window_allowed = flag_setting("Z100_WINDOW", true);
  board_settings.video_control = byte_setting("Z100_VIDEO_CONTROL", board_settings.video_control);
  board_settings.fill = byte_setting("Z100_FILL", board_settings.fill);
  reset_board();

  if ((observer.trace_path = path_setting("Z100_TRACE"))) {
    // A FIFO waits here for its reader, or for a break.
    if (!begin_save(observer.trace_path, HOST_FILE_RULES, trace_save)) {
      check_break();
      refuse_file("Z100_TRACE", observer.trace_path);
    }
    observer.trace = fopencookie(nullptr, "w", {nullptr, write_trace, nullptr, nullptr});
    if (!observer.trace) refuse_file("Z100_TRACE", observer.trace_path);
    static char trace_buffer[1 << 16];
    std::setvbuf(observer.trace, trace_buffer, _IOFBF, sizeof trace_buffer);
  }
  if (const char* dump_path = path_setting("Z100_DUMP")) {
    if (!begin_save(dump_path, HOST_FILE_RULES, dump_save)) {
      check_break();
      refuse_file("Z100_DUMP", dump_path);
    }
    observer.dump_path = dump_path;
  }
  observer.screen_path = path_setting("Z100_SCREEN");
}

// Runs before main: the machine is switched on before the program is loaded.
struct PowerOn {
  PowerOn() { set_up_machine(); }
} power_on;

constexpr std::uint8_t SHOWN_INTENSITY[8] = {shown_intensity(0), shown_intensity(1), shown_intensity(2),
                                             shown_intensity(3), shown_intensity(4), shown_intensity(5),
                                             shown_intensity(6), shown_intensity(7)};

// Byte i of SPREAD_BITS[b] is bit 7 - i of b: the eight dots of a plane byte,
// leftmost first, one byte each, so that three of them make eight levels.
struct SpreadBits {
  std::uint64_t of[256];
  constexpr SpreadBits() : of() {
    for (unsigned b = 0; b < 256; ++b)
      for (int dot = 0; dot < 8; ++dot) of[b] |= std::uint64_t{(b >> (7 - dot)) & 1} << (8 * dot);
  }
};
constexpr SpreadBits SPREAD_BITS;

std::string screen_file_name() {
  std::string name = observer.screen_path;
  std::size_t mark = name.find("%d");
  if (mark != std::string::npos) name.replace(mark, 2, std::to_string(observer.key_waits));
  return name;
}

}  // namespace

std::uint64_t byte_levels(const Planes& planes, int bank, int offset) {
  const auto& bank_planes = planes[bank];
  return SPREAD_BITS.of[bank_planes[segment_index(SEGMENT_LEVEL_BIT_0)][offset]] |
         SPREAD_BITS.of[bank_planes[segment_index(SEGMENT_LEVEL_BIT_1)][offset]] << 1 |
         SPREAD_BITS.of[bank_planes[segment_index(SEGMENT_LEVEL_BIT_2)][offset]] << 2;
}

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

void render_planes(const Planes& planes, std::uint8_t* rgb) {
  for (int y = 0; y < SCREEN_ROWS; ++y) {
    for (int byte = 0; byte < ROW_BYTES_SHOWN; ++byte) {
      int offset = y * ROW_STRIDE + byte;
      std::uint64_t red = byte_levels(planes, BANK_INDEX_RED, offset);
      std::uint64_t green = byte_levels(planes, BANK_INDEX_GREEN, offset);
      std::uint64_t blue = byte_levels(planes, BANK_INDEX_BLUE, offset);
      std::uint8_t* dot = rgb + (y * SCREEN_COLUMNS + byte * 8) * 3;
      for (int i = 0; i < 8; ++i, dot += 3) {
        dot[0] = SHOWN_INTENSITY[(red >> (8 * i)) & 7];
        dot[1] = SHOWN_INTENSITY[(green >> (8 * i)) & 7];
        dot[2] = SHOWN_INTENSITY[(blue >> (8 * i)) & 7];
      }
    }
  }
}

void render_screen(std::uint8_t* rgb) { render_planes(board.planes, rgb); }

void write_screen_picture() {
  static std::uint8_t rgb[SCREEN_COLUMNS * SCREEN_ROWS * 3];
  render_screen(rgb);
  std::string name = screen_file_name(), reason;
  if (!write_png(name, rgb, true, reason)) {
    std::fprintf(stderr, "Z100_SCREEN: cannot write %s: %s\n", quoted_name(name).c_str(), reason.c_str());
    observer.screen_failed = true;
  }
}

void flush_console() {
  if (std::fflush(stdout) != 0 && !observer.console_error) observer.console_error = errno ? errno : EIO;
}

namespace {

// Whether standard output took every byte the program wrote; tells it if not.
bool console_written() {
  flush_console();
  if (!observer.console_error && !std::ferror(stdout)) return true;
  int reason = observer.console_closed ? EBADF : observer.console_error ? observer.console_error : EIO;
  std::fprintf(stderr, "standard output: cannot write: %s\n", std::strerror(reason));
  return false;
}

bool dump_written() {
  if (!observer.dump_path) return true;
  if (finish_save(dump_save, board.planes, sizeof board.planes)) return true;
  std::fprintf(stderr, "Z100_DUMP: cannot write %s: %s\n", quoted_name(observer.dump_path).c_str(),
               dos_error_text(errno));
  return false;
}

void tell_trace_failure() {
  std::fprintf(stderr, "Z100_TRACE: cannot write %s: %s\n", quoted_name(observer.trace_path).c_str(),
               dos_error_text(errno ? errno : EIO));
}

}  // namespace

int finish_observation(int status) {
  static bool finished = false;
  if (finished) return status;
  finished = true;
  bool written = console_written();
  written = dump_written() && written;
  written = !observer.screen_failed && written;
  if (!observer.trace) return written || status ? status : WRITE_FAILED_STATUS;
  // The exit line tells the status the process ends with, so a trace that
  // cannot take what came before is known before that line is written.
  errno = 0;
  bool traced = std::fflush(observer.trace) == 0 && !std::ferror(observer.trace);
  if (!traced) tell_trace_failure();
  if (!(written && traced) && status == 0) status = WRITE_FAILED_STATUS;
  std::fprintf(observer.trace, "exit %d\n", status);
  errno = 0;
  bool closed = std::fclose(observer.trace) == 0;
  observer.trace = nullptr;
  // A trace that could not take all of it leaves an old file as it was.
  if (closed) closed = finish_save(trace_save);
  else discard_save(trace_save);
  if (traced && !closed) {
    tell_trace_failure();
    if (status == 0) status = WRITE_FAILED_STATUS;
  }
  return status;
}

}  // namespace z100
