// What the tests expect to see of the simulated Z-100: the programs under
// test, the console strings as they reach redirected output, and the port
// sequences of display control written out as Z100_TRACE lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gif87a/gif_writer.h"
#include "tests/support/run_program.h"

namespace testing_support {

struct Program {
  const char* name;
  const char* path;
  bool magnifying;  // dorvan320: 320x240 limit, 2x2 dithered blocks
};

inline const Program DORVAN320{"dorvan320", DORVAN320_PATH, true};
inline const Program DORVAN640{"dorvan640", DORVAN640_PATH, false};
inline const std::vector<Program> DORVAN_PROGRAMS{DORVAN320, DORVAN640};

// What the mode argument after the name selects: only its first character
// counts, in either case; D is display only, P progressive, any other (or
// none at all) interlaced.
enum class Mode { display_only, interlaced, progressive };
struct ModeCase {
  std::vector<std::string> arguments;  // after the file name
  Mode mode;
};
inline const std::vector<ModeCase> MODE_CASES{
    {{}, Mode::interlaced},           {{"I"}, Mode::interlaced},      {{"i"}, Mode::interlaced},
    {{"x"}, Mode::interlaced},        {{""}, Mode::interlaced},       {{"Interlace"}, Mode::interlaced},
    {{"D"}, Mode::display_only},      {{"d"}, Mode::display_only},    {{"display"}, Mode::display_only},
    {{"P"}, Mode::progressive},       {{"p"}, Mode::progressive},     {{"Prog"}, Mode::progressive},
    {{"D", "P"}, Mode::display_only}, {{"p", "D"}, Mode::progressive},
};

// The console strings without their '$', as print-string sends them.
inline const std::string CONSOLE_ENTER_TEXT = "\x1B" "x1" "\x1B" "x5" "\x1B" "y?" "\x1B" "y7" "\x1B" "y@";
inline const std::string CONSOLE_LEAVE_TEXT = "\x1B" "y1" "\x1B" "y5" "\x1B" "x?";

// The last line of a run that ended well.
inline const std::string FAREWELL = "\nBye!  \n";

// Exit statuses: a Z100_* setting that cannot be taken, and output that
// could not be written.
inline constexpr int BAD_SETTING = 3;
inline constexpr int WRITE_FAILED = 4;

using CrtcTable = std::array<std::uint8_t, 10>;
// Registers 0-9 of the CRT controller for each timing.
inline constexpr CrtcTable TEXT_TIMING{0x71, 0x50, 0x59, 0x39, 0x1B, 0x06, 0x19, 0x1A, 0x00, 0x08};
inline constexpr CrtcTable INTERLACED_TIMING{0x6F, 0x50, 0x58, 0x39, 0x1F, 0x06, 0x1E, 0x1E, 0x03, 0x0E};
inline constexpr CrtcTable PROGRESSIVE_TIMING{0x6B, 0x50, 0x50, 0x39, 0x1E, 0x00, 0x1E, 0x1E, 0x04, 0x0F};

std::string out_line(int port, int value);   // "out PP VV"
std::string in_line(int port, int value);    // "in PP VV"
std::string print_line(const std::string& bytes);  // "print HEX"

using Lines = std::vector<std::string>;
Lines operator+(Lines first, const Lines& second);

Lines crtc_load_lines(const CrtcTable& table);
// A video_setup that succeeds, with port 0xD8 reading control_at_start.
Lines video_setup_lines(bool progressive, int control_at_start = 0x78);
// video_clear while port 0xD8 holds control.
Lines video_clear_lines(int control = 0x78);
Lines video_restore_lines(int saved_control = 0x78);

// "\n%s %s %s\n"
std::string message_line(const std::string& first, const std::string& second = "", const std::string& third = "");
// The "key NN" lines of a trace, in order.
Lines key_lines(const Lines& trace);
// Lines joined with newlines, so that a failed comparison shows a diff.
std::string joined(const Lines& lines);
// The first or last count lines (fewer when there are not as many).
Lines first_lines(const Lines& lines, std::size_t count);
Lines last_lines(const Lines& lines, std::size_t count);

// A small valid GIF87a: width x height pixels of values cycling through
// 0..3 under a four-entry global table.
std::vector<std::uint8_t> small_gif(std::uint16_t width = 4, std::uint16_t height = 2);

// Writes bytes as file_name in a fresh directory (subdirectories made as
// needed) and runs there; a null bytes writes no file.
Outcome run_with_file(Run request, const std::string& file_name, const std::vector<std::uint8_t>* bytes);

}  // namespace testing_support
