/*
 * Turns a screen picture and a memory dump into the same form, a level for each colour of each
 * dot, so that one comparison serves both. Bad input is reported as a test failure and yields a
 * black screen, so callers go on running. Separately, the port writes in a trace are gathered into
 * complete CRT controller tables and put into words. A further helper prepares a directory with a
 * picture in it and hands the run to run().
 */
#include "tests/support/screen_check.h"

#include "tests/support/png_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace testing_support {

namespace {

constexpr std::size_t PLANE_BYTES = 65536;

// Banks lie in the dump as blue, red, green; a letter other than 'b' or 'r' counts as green.
int bank_of(char component) { return component == 'b' ? 0 : component == 'r' ? 1 : 2; }

int segment_of(std::uint16_t segment) { return segment == 0xC000 ? 0 : segment == 0xD000 ? 1 : 2; }

}  // namespace

// Three planes to a bank: 'r', 0xE000, offset 5 gives (1 * 3 + 2) * 65536 + 5 = 327685.
std::size_t dump_index(char component, std::uint16_t segment, std::size_t offset) {
  return (static_cast<std::size_t>(bank_of(component)) * 3 + segment_of(segment)) * PLANE_BYTES + offset;
}

Screen read_screen_png(const std::string& path) {
  Screen screen;
  const Picture picture = read_png(path);
  if (picture.width != Screen::WIDTH || picture.height != Screen::HEIGHT || picture.bit_depth != 8 ||
      picture.color_type != 2) {
    // ADD_FAILURE marks the test as failed but does not stop it, hence the return that follows.
    ADD_FAILURE() << "screen picture " << path << " is " << picture.width << "x" << picture.height
                  << ", depth " << picture.bit_depth << ", colour type " << picture.color_type
                  << "; wanted 640x480 8-bit RGB (type 2)";
    return screen;
  }
  int odd_values = 0;
  for (std::size_t i = 0; i < screen.dots.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const int value = picture.rgb[3 * i + c];
      // Undoes the scaling with rounding to the nearest level: 109 gives (763 + 127) / 255 = 3.
      // Other values land on a level too, so the next line scales back to find those that were not
      // exact.
      const int level = (value * 7 + 127) / 255;
      if (screen_value(level) != value) ++odd_values;
      screen.dots[i][c] = static_cast<std::uint8_t>(level);
    }
  if (odd_values > 0)
    ADD_FAILURE() << "screen picture " << path << " has " << odd_values
                  << " components that show no level (round(L * 255 / 7))";
  return screen;
}

Screen screen_from_dump(const std::vector<std::uint8_t>& dump) {
  Screen screen;
  if (dump.size() != 9 * PLANE_BYTES) {
    ADD_FAILURE() << "dump holds " << dump.size() << " bytes, wanted " << 9 * PLANE_BYTES;
    return screen;
  }
  static constexpr char COMPONENTS[3] = {'r', 'g', 'b'};
  for (int y = 0; y < Screen::HEIGHT; ++y)
    for (int x = 0; x < Screen::WIDTH; ++x) {
      // A row takes 128 bytes though 640 dots fill only 80; the other 48 are never shown. Dot 639
      // is at byte 79, mask 0x01.
      std::size_t offset = static_cast<std::size_t>(y) * 128 + x / 8;
      int mask = 0x80 >> (x & 7);
      for (int c = 0; c < 3; ++c) {
        char component = COMPONENTS[c];
        // The planes' order in memory is not their weight: D000 lies second but counts 4, E000
        // lies third and counts 2.
        int level = ((dump[dump_index(component, 0xC000, offset)] & mask) ? 1 : 0) |
                    ((dump[dump_index(component, 0xE000, offset)] & mask) ? 2 : 0) |
                    ((dump[dump_index(component, 0xD000, offset)] & mask) ? 4 : 0);
        screen.at(x, y)[c] = static_cast<std::uint8_t>(level);
      }
    }
  return screen;
}

std::string compare_screens(const Screen& wanted, const Screen& found) {
  std::ostringstream report;
  int differing = 0;
  for (int y = 0; y < Screen::HEIGHT; ++y)
    for (int x = 0; x < Screen::WIDTH; ++x) {
      const auto& w = wanted.at(x, y);
      const auto& f = found.at(x, y);
      if (w == f) continue;
      // Later differences are only counted, which keeps the report short and the total right.
      if (++differing <= 12)
        report << "  dot (" << x << "," << y << "): wanted rgb " << int(w[0]) << int(w[1]) << int(w[2])
               << ", found " << int(f[0]) << int(f[1]) << int(f[2]) << "\n";
    }
  if (differing == 0) return {};
  return std::to_string(differing) + " dots differ, the first:\n" + report.str();
}

std::vector<CrtcTable> crtc_loads(const std::vector<std::string>& trace) {
  std::vector<CrtcTable> loads;
  CrtcTable registers{};
  unsigned written = 0;  // bit r: register r written since the last complete load
  int index = -1;
  for (const std::string& line : trace) {
    unsigned port = 0, value = 0;
    // Lines of another shape yield fewer than two values and are passed over.
    if (std::sscanf(line.c_str(), "out %2X %2X", &port, &value) != 2) continue;
    // Port 0xDC selects the register that writes to 0xDD then fill. Until a first selection index
    // is -1, and data is ignored.
    if (port == 0xDC) {
      index = static_cast<int>(value);
    } else if (port == 0xDD && index >= 0 && index < 10) {
      registers[index] = static_cast<std::uint8_t>(value);
      written |= 1u << index;
      // 0x3FF has bits 0 to 9 set. Registers 0-8 may come in any order, but a load counts only at
      // a write of register 9; if that came too early, it must be written again.
      if (index == 9 && written == 0x3FF) {
        loads.push_back(registers);
        written = 0;
      }
    }
  }
  return loads;
}

std::string describe(const std::vector<CrtcTable>& loads) {
  std::ostringstream text;
  for (const auto& table : loads) {
    if (table == TEXT_TIMING) text << "[TEXT]";
    else if (table == INTERLACED_TIMING) text << "[INTERLACED]";
    else if (table == PROGRESSIVE_TIMING) text << "[PROGRESSIVE]";
    else {
      text << "[";
      for (auto value : table) {
        // Room for the space, two digits and the closing null.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", value);
        text << hex;
      }
      text << " ]";
    }
  }
  return loads.empty() ? "none" : text.str();
}

Outcome run_on_picture(const std::string& program, const std::vector<std::uint8_t>& file,
                       const std::vector<std::string>& mode, bool screen,
                       const std::map<std::string, std::string>& environment) {
  testing_support::Run request;
  request.program = program;
  // Made here rather than left to run(), because the picture must be in place before the program
  // starts.
  request.working_directory = scratch_directory();
  write_file(request.working_directory + "/" + PICTURE_FILE, file);
  request.arguments = {"PIC"};
  request.arguments.insert(request.arguments.end(), mode.begin(), mode.end());
  request.environment = environment;
  request.standard_input = "x";
  request.screen = screen;
  return run(request);
}

std::string drawn_and_ended_output() {
  return CONSOLE_ENTER_TEXT + "\a" + CONSOLE_LEAVE_TEXT + message_line("Bye!");
}

std::string printable(const std::string& bytes) {
  std::string text;
  // Unsigned, so that bytes from 0x80 up do not turn negative, which would print as more than two
  // hex digits.
  for (unsigned char c : bytes) {
    if (c == '\n') text += "\\n";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    } else text += static_cast<char>(c);
  }
  return text;
}

}  // namespace testing_support
