// The answers a DORVAN run may end with, and checks that a run ended in the
// one wanted (or in any of them) with the text display back: its output,
// its status and the ports it touched. Also the small pictures the tests of
// bad input and of a hostile machine feed the programs, and where their
// parts lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gif87a/gif_writer.h"
#include "tests/support/giflib_oracle.h"
#include "tests/support/machine_expect.h"
#include "tests/support/run_program.h"
#include "tests/support/screen_check.h"

namespace testing_support {

inline const std::string BASE_NAME = "PIC";  // PICTURE_FILE without its extension
inline const std::string KEY = "x";          // any key but Q: no picture file

inline Build build_of(const Program& program) { return program.magnifying ? Build::dorvan320 : Build::dorvan640; }

// Tests take the programs by name, so that gtest prints and names them.
inline const std::vector<std::string> PROGRAM_NAMES{DORVAN320.name, DORVAN640.name};
inline const Program& program_named(const std::string& name) {
  return name == DORVAN320.name ? DORVAN320 : DORVAN640;
}

// How far a run got before its line: still in text mode (a header error), on
// the cleared graphics display (a decoder error), or past the key wait.
enum class Stage { text, graphics, key_wait };

struct RunEnding {
  int status;
  std::string message;  // the message line as printed; in mode D all of the output
  Stage stage;
};

inline std::string reading(const std::string& what) { return message_line("Error reading", PICTURE_FILE, what); }

inline const RunEnding SIGNATURE_EXPECTED{1, reading(" ... GIF signature expected!"), Stage::text};
inline const RunEnding SCREEN_DESCRIPTOR_EXPECTED{1, reading(" ... screen descriptor expected!"), Stage::text};
inline const RunEnding END_OF_FILE_IN_HEADER{1, reading(" ... unexpected end of file!"), Stage::text};
inline const RunEnding IMAGE_DESCRIPTOR_EXPECTED{1, reading(" ... image descriptor expected!"), Stage::text};
inline const RunEnding CODE_SIZE_EXPECTED{1, reading(" ... image code size expected!"), Stage::graphics};
inline const RunEnding SHORT_IMAGE_DATA{5, reading(" ... unexpected end of file!"), Stage::graphics};
inline const RunEnding NOT_A_GIF{1, message_line("This is not a GIF file!"), Stage::text};
inline const RunEnding WIDER{1, message_line("Image is wider than 320 pixels"), Stage::text};
inline const RunEnding DRAWN{0, FAREWELL, Stage::key_wait};

// "Image is:  W x H pixels, N colors.\n", mode D's info line.
std::string info_line(unsigned width, unsigned height, int colors);

// Standard output of a run that ends so: in modes I and P the console
// strings come first, the text display being restored before the line.
std::string expected_output(const RunEnding& ending, char mode);

struct Checks {
  bool output = true;
  std::string standard_error = "";
  bool trace = true;
};

// Empty when the run ended as wanted; else what it had and what was wanted.
// Standard error is taken without the programs' advice ("dorvan640: ..."),
// which follows from the header and is checked on its own elsewhere.
std::string differences(const Outcome& got, const RunEnding& wanted, char mode, Checks checks = {});

// Empty when the run ended in one of the defined answers, consistently in
// its output, status and trace.
std::string undefined_answer(const Outcome& got, const Program& program, char mode);

// Runs the program on the bytes as PICTURE_FILE in a fresh directory, in
// the mode given, with the keys on standard input.
Outcome run_dorvan(const Program& program, const std::vector<std::uint8_t>& bytes, char mode, bool screen = false,
                   const std::string& keys = KEY, bool trace = true);

// A run whose surroundings change while it waits for its key: the trace
// on, no dump, SIGPIPE as a shell leaves it unless the caller says otherwise.
Run live_run(const Program& program, const std::vector<std::string>& arguments, const std::string& directory,
             const std::string& keys);

struct GifPicture {
  gif_writer::File file;
  std::vector<std::uint8_t> pixels;
};

// A picture whose tables are powers of two, so that serialize writes them as
// given; pixel i is (i * 5 + i / width) % colours.
GifPicture picture(std::uint16_t width, std::uint16_t height, int colours, int code_size,
                std::vector<gif_writer::Rgb> global, std::vector<gif_writer::Rgb> local = {},
                std::vector<int> sub_block_sizes = {255}, bool interlaced = false);

// Offsets in the file: the image separator ',', the code size byte after the
// descriptor and local table, the zero sub-block that ends the image data.
struct Layout {
  std::size_t separator, code_size, terminator, size;
};
Layout layout_of(const gif_writer::File& file);

// The screen the build draws of the picture.
Screen drawn_screen(const GifPicture& picture, Build build);

// A picture with dots in every bank, large enough that its picture file
// spans many rows of every plane image.
GifPicture save_picture();

void write_picture(const std::string& path, const gif_writer::File& file);

}  // namespace testing_support
