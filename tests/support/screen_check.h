// Reading what the simulated board shows: the Z100_SCREEN picture as levels,
// the dump's planes, and the CRT controller tables the trace shows loaded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/machine_expect.h"
#include "tests/support/run_program.h"

namespace testing_support {

// The 640x480 screen, three levels (0..7) per dot: red, green, blue.
struct Screen {
  static constexpr int WIDTH = 640, HEIGHT = 480;
  std::vector<std::array<std::uint8_t, 3>> dots =
      std::vector<std::array<std::uint8_t, 3>>(WIDTH * HEIGHT, {0, 0, 0});
  std::array<std::uint8_t, 3>& at(int x, int y) { return dots[y * WIDTH + x]; }
  const std::array<std::uint8_t, 3>& at(int x, int y) const { return dots[y * WIDTH + x]; }
};

// A Z100_SCREEN picture (level L stored as round(L * 255 / 7)). Fails the
// running test, and returns a cleared screen, when the file is missing or is
// not a 640x480 RGB picture of those eight values.
Screen read_screen_png(const std::string& path);

// The visible dots of a Z100_DUMP.
Screen screen_from_dump(const std::vector<std::uint8_t>& dump);

// Empty when the screens agree; else how many dots differ and the first few,
// with the levels wanted and found.
std::string compare_screens(const Screen& wanted, const Screen& found);

// Byte offset in a Z100_DUMP of plane byte `offset` of a segment (0xC000,
// 0xD000, 0xE000) in the bank of component 'r', 'g' or 'b'.
std::size_t dump_index(char component, std::uint16_t segment, std::size_t offset);

// The CRT controller register sets 0-9 that the trace shows written, in order:
// one entry each time register 9 is written after registers 0-8.
std::vector<CrtcTable> crtc_loads(const std::vector<std::string>& trace);
// Names the timings (TEXT, INTERLACED, PROGRESSIVE), hex for anything else.
std::string describe(const std::vector<CrtcTable>& loads);

// The name under which run_on_picture puts the file, as the programs build it.
inline const std::string PICTURE_FILE = "PIC.GIF";

// Runs a program on the GIF file bytes, written as PICTURE_FILE into a fresh
// directory, with the first argument PIC, the mode arguments after it, the
// key 'x' at the wait, and the trace and dump on (the screen picture too
// when `screen`).
Outcome run_on_picture(const std::string& program, const std::vector<std::uint8_t>& file,
                       const std::vector<std::string>& mode = {}, bool screen = true,
                       const std::map<std::string, std::string>& environment = {});

// Standard output of a run that drew its picture and ended at the key:
// the console strings, the BEL before the wait, the farewell line.
std::string drawn_and_ended_output();

// Makes bytes readable in a failure message (control bytes as \xNN).
std::string printable(const std::string& bytes);

}  // namespace testing_support
