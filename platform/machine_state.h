// The simulated Z-100 as one record, shared by the parts of platform/ that
// drive it (board.cpp), serve MS-DOS (dos.cpp) and observe it (observe.cpp),
// by the page's stand-ins for the host's screen and keys (web/platform/) and
// by the board's own tests. The programs reach the machine through z100.h.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/z100_hardware.h"

namespace z100 {

constexpr int BANK_COUNT = 3;       // blue, red, green: the order of the dump
constexpr int SEGMENT_COUNT = 3;    // 0xC000, 0xD000, 0xE000
constexpr int PLANE_BYTES = 65536;
constexpr int CRTC_REGISTER_COUNT = 18;

constexpr int BANK_INDEX_BLUE = 0;
constexpr int BANK_INDEX_RED = 1;
constexpr int BANK_INDEX_GREEN = 2;

// 0xC000 -> 0, 0xD000 -> 1, 0xE000 -> 2. Other segments are not plane memory
// and are never asked for; they fall on 0xC000's plane.
constexpr int segment_index(std::uint16_t segment) {
  // Without a branch: the pixel writers move rows through all three in turn.
  return (segment == SEGMENT_LEVEL_BIT_2 ? 1 : 0) + (segment == SEGMENT_LEVEL_BIT_1 ? 2 : 0);
}

using Planes = std::uint8_t[BANK_COUNT][SEGMENT_COUNT][PLANE_BYTES];

// Every field starts at zero, so that the record, planes and all, lies in
// memory the system hands out zero-filled instead of in the program file,
// whose pages would be copied in one by one as the clear first touches them.
// The board's start state is set by reset_board, at power on.
struct Board {
  // Bank-select latch, port 0xD4: bit 3 turns the banks on, bits 0, 1, 2
  // choose blue, green, red.
  std::uint8_t bank_select = 0;
  // Port 0xD6: 1 arms the clear state together with the enables of 0xD8.
  std::uint8_t clear_mode = 0;
  // Port 0xD8. Bits 4-6 are active-low "write to all planes" enables.
  std::uint8_t video_control = 0;
  std::uint8_t crtc_index = 0;
  std::uint8_t crtc_registers[CRTC_REGISTER_COUNT] = {};
  // Written by reset_board alone, which forgets with it the routings that
  // board.cpp has worked out.
  bool color_ram_fitted = false;
  std::uint8_t identification[IDENTIFICATION_SECOND + 1] = {};
  // The nine planes: planes[bank][segment][offset]. On a cache line's start,
  // so that a row's 80 shown bytes lie in two lines, not three: a picture's
  // moves into the planes miss the first cache on every line they touch.
  alignas(64) Planes planes = {};
};

extern Board board;

// The machine the Z100_* variables describe, read once at power on.
struct BoardSettings {
  std::uint8_t identification_first = IDENTIFICATION_Z100;   // Z100_ID
  std::uint8_t identification_second = IDENTIFICATION_Z100;
  bool color_ram_fitted = true;                              // Z100_COLOR_RAM
  std::uint8_t video_control = VIDEO_CONTROL_PICTURE;        // Z100_VIDEO_CONTROL
  std::uint8_t fill = 0x00;                                  // Z100_FILL, every plane byte
};

extern BoardSettings board_settings;

// Puts the whole board in its start state under board_settings: the latches,
// the CRT controller, the identification bytes, every plane byte, and all
// that board.cpp has worked out from them. Called at power on; the board's
// own tests call it again before each case. Nothing is traced.
void reset_board();

// Observation, set up from the Z100_* variables at start.
struct Observer {
  std::FILE* trace = nullptr;
  const char* trace_path = nullptr;
  const char* dump_path = nullptr;
  const char* screen_path = nullptr;
  bool window_allowed = true;  // Z100_WINDOW
  int key_waits = 0;
  // Standard output was closed when the program started (it then writes to
  // a device that refuses every byte), and the first reason a write to it
  // failed, told at the end.
  bool console_closed = false;
  int console_error = 0;
  // A screen picture could not be written: the run ends with WRITE_FAILED.
  bool screen_failed = false;
  // The first file the program opened for reading, and its name without the
  // folders; the window thread reads them, under picture_lock.
  std::mutex picture_lock;
  std::string picture_path;
  std::string picture_name;
};

extern Observer observer;

// The status of a run that would have ended with 0 but could not write its
// standard output, trace, dump or screen picture.
constexpr int WRITE_FAILED_STATUS = 4;

void trace_line(const char* format, unsigned first, unsigned second);
void trace_bytes(const char* label, const char* bytes, std::size_t count);
void write_screen_picture();  // at a key wait, when Z100_SCREEN is set
void flush_console();         // standard output, a failure remembered
// On every way out: tells what could not be written, writes the dump and
// the trace's exit line, and returns the status the process ends with.
int finish_observation(int status);
// A level as the monitor shows it: round(level * 255 / 7).
constexpr std::uint8_t shown_intensity(int level) { return static_cast<std::uint8_t>((level * 255 * 2 + 7) / 14); }
// The levels of the eight dots of one plane byte in one bank: byte i is the
// level of dot i, leftmost first.
std::uint64_t byte_levels(const Planes& planes, int bank, int offset);
// The shown 640x480 picture as 8-bit RGB, from the planes as they are now,
// or from a copy of them.
void render_screen(std::uint8_t* rgb);
void render_planes(const Planes& planes, std::uint8_t* rgb);
// Writes the picture as a PNG file beside `name` and puts it in place, over
// an older file when `replace`, else only where none is. On failure nothing
// is left and `reason` holds why.
bool write_png(const std::string& name, const std::uint8_t* rgb, bool replace, std::string& reason);

// Break handling (dos.cpp). Ctrl-C, SIGINT, SIGTERM, SIGHUP and a closed
// window only note the break; the program's thread ends the run at its next
// board access, file read, console output or key wait, so that the trace
// and the dump are whole. Every other signal that ends a process by default
// ends the run the same way, and then the process by that signal. A second
// break ends the process at once.
extern std::atomic<bool> break_noted;
// A byte lands here when a break is noted, so that a key wait wakes up.
extern int break_wakeup[2];
void install_break_handling();  // at power on, right after the standard handles
void note_break();              // async-signal-safe, from any thread
[[noreturn]] void break_out();
// Raised for the program's thread to look up from its work at its next
// board access or system call: a break has been noted, or the window wants
// a copy of the planes. One relaxed load is all a plane store pays.
extern std::atomic<bool> attention_wanted;
void attend();  // does not return at a break
inline void check_break() {
  if (attention_wanted.load(std::memory_order_relaxed)) [[unlikely]] attend();
}
// Keeps the signals that the handlers above take off the calling thread
// (and threads it starts).
void block_break_signals(sigset_t* before);

// The key wait's source of codes (host_keys.cpp): one code from the window's
// keys, standard input or a key's held second code; -1 at the end of
// standard input.
int read_code();

// The host's terminal (terminal.cpp).
bool terminal_is_ours(int descriptor);  // a terminal, and this process in its foreground
void terminal_begin_wait();             // raw and without echo, when it is ours
void terminal_end_wait();               // as it was before
void terminal_drop_typed_keys();        // keys typed and not read are not left for the shell
// Async-signal-safe, for a stop and a continue in the middle of a wait: the
// terminal as it was before the wait, and raw again when it is ours.
void terminal_put_back();
void terminal_take_again();
// A byte read that ended an escape sequence and is the next key itself.
bool terminal_key_pending();
// One key from standard input: the number of codes (1, or 2 for a key sent
// as 0 and a scan code, or ESC and a character), 0 when nothing is to be
// delivered yet, -1 at the end of the input.
int terminal_read_key(std::uint8_t codes[2]);

// Files: platform/files.h.

// What the CRT controller's registers make of the screen: a picture timing
// shows at least the 480 lines of the planes, and an interlaced one is in
// interlace sync and video mode (register 8 = 3). The 6845 displays rows
// (register 6) times scan lines per row (register 9 + 1, or + 2 interlaced).
struct CrtTiming {
  bool graphics;
  bool interlaced;
};

inline CrtTiming crt_timing() {
  int rows = board.crtc_registers[6];
  bool interlaced = (board.crtc_registers[8] & 3) == 3;
  int lines = rows * (board.crtc_registers[9] + (interlaced ? 2 : 1));
  return {lines >= SCREEN_ROWS, interlaced};
}

// A function of a library loaded at run time (SDL2, libpng), typed as its
// header declares it; false when the library lacks it.
template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// The host's window (window.cpp). Its thread never reads board.planes: the
// program's thread hands it a copy when it asks (at attend) and whenever
// the program comes to rest at a key wait, where nothing else would.
void window_follow_timing();   // after a CRT controller register is written
int window_key_descriptor();   // keys typed into the window, or -1
void window_hand_over_planes(bool asked_only);

}  // namespace z100
