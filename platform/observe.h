// Observation of the simulated machine (observe.cpp), set up from the Z100_*
// variables at start: the trace, the dump of plane memory, the screen
// pictures, the fate of standard output, and the shown picture as RGB for
// the window and the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/board.h"

namespace z100 {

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

}  // namespace z100
