/*
 * Builds the expected trace text from the bottom up: single port and print lines, then whole
 * display sequences joined with operator+, for tests to compare with the trace of a run. Line
 * order is part of the expectation, since it stands for the order of the port writes. Other
 * helpers cut traces into the parts a test looks at, or make a small picture and run a program
 * beside it.
 */
#include "tests/support/machine_expect.h"

#include <cstdio>
#include <filesystem>

// The port numbers; the values written there are the tests' own.
#include "platform/z100_hardware.h"

namespace testing_support {
namespace {

constexpr int ALL_BANKS = 15;
constexpr int NO_BANK = 0;

// Both numbers are cut to their low byte, so each prints as two hex digits and a line such as "out
// D8 78" fits the buffer.
std::string port_line(const char* direction, int port, int value) {
  char line[16];
  std::snprintf(line, sizeof line, "%s %02X %02X", direction, port & 0xFF, value & 0xFF);
  return line;
}

}  // namespace

std::string out_line(int port, int value) { return port_line("out", port, value); }
std::string in_line(int port, int value) { return port_line("in", port, value); }

std::string print_line(const std::string& bytes) {
  std::string line = "print ";
  // The unsigned type keeps bytes from 80 hex up from being sign-extended; ESC x 1 becomes "print
  // 1B7831".
  for (unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    line += hex;
  }
  return line;
}

// Lines is a std::vector, so argument-dependent lookup does not find this operator: code outside
// the namespace has to name it.
Lines operator+(Lines first, const Lines& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Lines crtc_load_lines(const CrtcTable& table) {
  Lines lines;
  // Each register takes two writes, its index and then its value, so a table gives twenty lines.
  for (int r = 0; r < 10; ++r) {
    lines.push_back(out_line(PORT_CRTC_INDEX, r));
    lines.push_back(out_line(PORT_CRTC_DATA, table[static_cast<std::size_t>(r)]));
  }
  return lines;
}

Lines video_setup_lines(bool progressive, int control_at_start) {
  // The identification bytes and the video RAM test touch memory only.
  return Lines{in_line(PORT_VIDEO_CONTROL, control_at_start), out_line(PORT_VIDEO_CONTROL, 0x78),
               print_line(CONSOLE_ENTER_TEXT)} +
         crtc_load_lines(progressive ? PROGRESSIVE_TIMING : INTERLACED_TIMING) +
         Lines{out_line(PORT_BANK_SELECT, ALL_BANKS)};
}

// The mask clears bits 4 to 6 while the clear runs, 0x78 becoming 0x08; the last write puts the
// full value back.
Lines video_clear_lines(int control) {
  return {in_line(PORT_VIDEO_CONTROL, control), out_line(PORT_VIDEO_CONTROL, control & 0x8F),
          out_line(PORT_CLEAR_MODE, 1), out_line(PORT_CLEAR_MODE, 0), out_line(PORT_VIDEO_CONTROL, control)};
}

Lines video_restore_lines(int saved_control) {
  return crtc_load_lines(TEXT_TIMING) + Lines{out_line(PORT_VIDEO_CONTROL, saved_control),
                                              out_line(PORT_BANK_SELECT, NO_BANK),
                                              print_line(CONSOLE_LEAVE_TEXT)};
}

// Empty arguments keep their separating spaces: "Bye!" alone gives the same text as FAREWELL.
std::string message_line(const std::string& first, const std::string& second, const std::string& third) {
  return "\n" + first + " " + second + " " + third + "\n";
}

Lines key_lines(const Lines& trace) {
  Lines keys;
  for (const auto& line : trace)
    if (line.starts_with("key ")) keys.push_back(line);
  return keys;
}

std::string joined(const Lines& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The count is limited to the size, as an iterator past the end would be undefined.
Lines first_lines(const Lines& lines, std::size_t count) {
  return Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(count, lines.size())));
}

Lines last_lines(const Lines& lines, std::size_t count) {
  return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end());
}

std::vector<std::uint8_t> small_gif(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 4);
  const std::vector<gif_writer::Rgb> palette{{0, 0, 0}, {0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}};
  gif_writer::EncodeOptions options;
  options.min_code_size = 2;
  return gif_writer::make_gif(width, height, pixels, palette, options);
}

// The request is a copy, so the caller's keeps its own working directory. A pointer to an empty
// vector is not the same as null: it still reaches write_file.
Outcome run_with_file(Run request, const std::string& file_name, const std::vector<std::uint8_t>* bytes) {
  request.working_directory = scratch_directory();
  if (bytes != nullptr) {
    const std::filesystem::path path = std::filesystem::path(request.working_directory) / file_name;
    std::filesystem::create_directories(path.parent_path());
    write_file(path.string(), *bytes);
  }
  return run(request);
}

}  // namespace testing_support
