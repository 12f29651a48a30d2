/*
 * Decides whether a finished run of a DORVAN program ended in a permitted way, and supplies the
 * runs and GIF pictures to try. A RunEnding holds a status, a message and the stage reached; from
 * these and the mode letter come the exact console output and the trace lines that must open and
 * close the run. The differences function compares one known ending and returns an empty string
 * when everything agrees, while undefined_answer first finds the ending by its output. Mode
 * letters must be upper case: 'd' would be judged as interlaced.
 */
#include "tests/support/run_endings.h"

#include <cstdio>
#include <random>
#include <regex>
#include <sstream>

#include "platform/z100_hardware.h"
#include "test_pictures/heavy_pictures.h"

namespace testing_support {
namespace {

// Reaches the trace as the value 0F in the bank select line that comes before the clear after a
// key wait.
constexpr int ALL_BANKS = 15;

// Every line a DORVAN program has for a file, with its status. The video
// set-up messages are left out: the machine here is always a Z-100 with
// colour video RAM.
std::vector<RunEnding> defined_endings(const Program& program) {
  std::vector<RunEnding> endings{SIGNATURE_EXPECTED,
                              NOT_A_GIF,
                              {1, message_line("Unknown GIF file version!"), Stage::text},
                              SCREEN_DESCRIPTOR_EXPECTED,
                              END_OF_FILE_IN_HEADER,
                              {1, message_line("Extension block encountered ... not supported by this program!"),
                               Stage::text},
                              IMAGE_DESCRIPTOR_EXPECTED,
                              CODE_SIZE_EXPECTED,
                              SHORT_IMAGE_DATA,
                              {1, message_line("GIF file is corrupt"), Stage::graphics},
                              {1, message_line("Internal buffer overflow"), Stage::graphics},
                              DRAWN};
  // Only the magnifying program turns a picture away for its size, so either message from
  // dorvan640 counts as an undefined answer.
  if (program.magnifying) {
    endings.push_back(WIDER);
    endings.push_back({1, message_line("Image is taller than 240 pixels"), Stage::text});
  }
  return endings;
}

// Mode D prints the info line before its farewell.
const std::regex INFO_AND_BYE{"Image is:  [0-9]+ x [0-9]+ pixels, [0-9]+ colors\\.\n\nBye!  \n"};

bool well_formed(const std::string& line) {
  // Static, so that the pattern is compiled once and not for each trace line. Hex digits must be
  // upper case, and a print line may carry no bytes after its space.
  static const std::regex FORM{
      "(out|in) [0-9A-F]{2} [0-9A-F]{2}|print ([0-9A-F]{2})*|key [0-9A-F]{2}|exit [0-9]+"};
  return std::regex_match(line, FORM);
}

// What the trace must begin and end with for the ending: mode D touches no
// port; in modes I and P every way out ends with video_restore, and a run
// that reached the graphics display began with the set-up and the clear.
std::string trace_differences(const Lines& trace, const RunEnding& wanted, char mode) {
  std::ostringstream problems;
  for (const auto& line : trace)
    if (!well_formed(line)) {
      problems << "a stray trace line \"" << printable(line) << "\"; ";
      // One stray line is enough for the report; a garbled trace would otherwise flood it.
      break;
    }
  const Lines exit_line{"exit " + std::to_string(wanted.status)};
  Lines head, tail;
  if (mode == 'D') {
    tail = exit_line;
    if (trace != tail) problems << "trace\n" << joined(trace) << "wanted only\n" << joined(tail);
    return problems.str();
  }
  tail = video_restore_lines() + exit_line;
  // At the text stage head stays empty, because the display was never set up.
  if (wanted.stage != Stage::text) head = video_setup_lines(mode == 'P') + video_clear_lines();
  // A run that got as far as the key wait selects the banks and clears the screen once more before
  // restoring the video, so these lines go in front of the restore and exit lines.
  if (wanted.stage == Stage::key_wait) tail = Lines{out_line(PORT_BANK_SELECT, ALL_BANKS)} + video_clear_lines() + tail;
  // A text ending must match line for line, with nothing extra. For the later stages only the two
  // ends are compared, since the port traffic between them depends on the picture.
  if (wanted.stage == Stage::text && trace != tail) {
    problems << "trace\n" << joined(trace) << "wanted\n" << joined(tail);
  } else if (first_lines(trace, head.size()) != head || last_lines(trace, tail.size()) != tail) {
    problems << "trace begins\n" << joined(first_lines(trace, head.size())) << "wanted\n" << joined(head)
             << "and ends\n" << joined(last_lines(trace, tail.size())) << "wanted\n" << joined(tail);
  }
  return problems.str();
}

// Drops the lines that start with a program's own name and keeps the rest. Each kept line gets a
// newline, even a last one that had none, so a wanted text must be empty or end in a newline.
std::string without_hints(const std::string& text) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("dorvan320: ") && !line.starts_with("dorvan640: ")) kept += line + "\n";
  return kept;
}

// The field n stands for 2 << n entries: 2 gives 0, 16 gives 3 and 256 gives 7. An empty table
// also gives 0.
int size_field(std::size_t entries) {  // entries is a power of two, 2..256
  int field = 0;
  while ((std::size_t{2} << field) < entries) ++field;
  return field;
}

// The size field is taken from the global table even when the picture has a local one.
ColorEntries table_of(const GifPicture& picture, Build build) {
  const auto tables = color_tables(size_field(picture.file.global_table.size()), picture.file.global_table,
                                   picture.file.local_table);
  return build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640;
}

}  // namespace

std::string info_line(unsigned width, unsigned height, int colors) {
  char line[80];
  std::snprintf(line, sizeof line, "Image is:  %u x %u pixels, %d colors.\n", width, height, colors);
  return line;
}

// Mode D never switches the console, so its output is the bare message. Otherwise the leave string
// is sent even when graphics were never entered, and a run that reached the key wait has a bell
// between the enter and leave strings.
std::string expected_output(const RunEnding& ending, char mode) {
  if (mode == 'D') return ending.message;
  switch (ending.stage) {
    case Stage::text: return CONSOLE_LEAVE_TEXT + ending.message;
    case Stage::graphics: return CONSOLE_ENTER_TEXT + CONSOLE_LEAVE_TEXT + ending.message;
    case Stage::key_wait: break;
  }
  return CONSOLE_ENTER_TEXT + "\a" + CONSOLE_LEAVE_TEXT + ending.message;
}

// Signal, standard error and status are compared in every case; checks can turn off only the
// output and the trace. Hints are ignored in the comparison but still shown in the report.
std::string differences(const Outcome& got, const RunEnding& wanted, char mode, Checks checks) {
  std::ostringstream problems;
  if (got.signal != 0) problems << "killed by signal " << got.signal << "; ";
  if (without_hints(got.standard_error) != checks.standard_error)
    problems << "standard error \"" << printable(got.standard_error) << "\", wanted \"" << printable(checks.standard_error)
             << "\"; ";
  if (got.exit_status != wanted.status) problems << "status " << got.exit_status << ", wanted " << wanted.status << "; ";
  const std::string output = expected_output(wanted, mode);
  if (checks.output && got.standard_output != output)
    problems << "output \"" << printable(got.standard_output) << "\", wanted \"" << printable(output) << "\"; ";
  if (checks.trace) problems << trace_differences(got.trace, wanted, mode);
  return problems.str();
}

std::string undefined_answer(const Outcome& got, const Program& program, char mode) {
  for (const RunEnding& ending : defined_endings(program)) {
    // Mode D draws nothing, so endings from the later stages cannot be its answer.
    if (mode == 'D' && ending.stage != Stage::text) continue;
    // The output alone picks the ending; status, standard error and trace must then fit it too.
    if (got.standard_output == expected_output(ending, mode)) return differences(got, ending, mode);
  }
  if (mode == 'D' && std::regex_match(got.standard_output, INFO_AND_BYE))
    return differences(got, {0, got.standard_output, Stage::text}, mode);
  std::ostringstream problem;
  problem << "output \"" << printable(got.standard_output) << "\" is none of the defined answers (status "
          << got.exit_status << ", signal " << got.signal << ", standard error \"" << printable(got.standard_error)
          << "\"); ";
  return problem.str();
}

Outcome run_dorvan(const Program& program, const std::vector<std::uint8_t>& bytes, char mode, bool screen,
                   const std::string& keys, bool trace) {
  Run request;
  request.program = program.path;
  request.arguments = {BASE_NAME, std::string(1, mode)};
  request.standard_input = keys;
  request.trace = trace;
  request.dump = false;
  request.screen = screen;
  return run_with_file(request, PICTURE_FILE, &bytes);
}

// Only fills in the request; the caller starts it, in a directory that must already hold any file
// the arguments name.
Run live_run(const Program& program, const std::vector<std::string>& arguments, const std::string& directory,
             const std::string& keys) {
  Run request;
  request.program = program.path;
  request.arguments = arguments;
  request.standard_input = keys;
  request.working_directory = directory;
  request.dump = false;
  request.default_sigpipe = true;
  return request;
}

// Pixels follow a fixed pattern that shifts from row to row: with width 4 and 4 colours, pixel 5
// is (25 + 1) % 4 = 2. The values must fit code_size, which goes to both the encoder and the file
// so that they agree. Interlaced sets just the flag; the pixels are encoded in the same order
// either way.
GifPicture picture(std::uint16_t width, std::uint16_t height, int colours, int code_size,
                std::vector<gif_writer::Rgb> global, std::vector<gif_writer::Rgb> local,
                std::vector<int> sub_block_sizes, bool interlaced) {
  GifPicture made;
  for (int i = 0; i < width * height; ++i)
    made.pixels.push_back(static_cast<std::uint8_t>((i * 5 + i / width) % colours));
  gif_writer::EncodeOptions options;
  options.min_code_size = code_size;
  made.file.width = width;
  made.file.height = height;
  made.file.global_table = std::move(global);
  made.file.local_table = std::move(local);
  made.file.interlaced_flag = interlaced;
  made.file.min_code_size = code_size;
  made.file.image_data = gif_writer::sub_blocks(gif_writer::lzw_encode(made.pixels, options), sub_block_sizes);
  return made;
}

// Byte offsets in the serialized file, for tests that cut or alter it. With 4 global colours, no
// local table, nothing before the image and 10 bytes of image data, the separator is at 6 + 7 + 12
// = 25, the code size at 35, the terminator at 45, and the size with a trailer is 47.
Layout layout_of(const gif_writer::File& file) {
  Layout at{};
  at.separator = 6 + 7 + 3 * file.global_table.size() + file.before_image.size();
  at.code_size = at.separator + 10 + 3 * file.local_table.size();
  at.terminator = at.code_size + file.image_data.size();
  at.size = at.terminator + (file.trailer ? 2 : 1);
  return at;
}

Screen drawn_screen(const GifPicture& picture, Build build) {
  return expected_screen(build, picture.pixels, picture.file.width, table_of(picture, build));
}

// The fixed seed gives the same pixels on every run, and values 0 to 15 fit the code size of 4.
GifPicture save_picture() {
  GifPicture made;
  std::mt19937 random(6);
  made.pixels.resize(160 * 120);
  for (auto& pixel : made.pixels) pixel = static_cast<std::uint8_t>(random() % 16);
  made.file.width = 160;
  made.file.height = 120;
  made.file.global_table = test_pictures::palette(16);
  gif_writer::EncodeOptions options;
  options.min_code_size = 4;
  made.file.min_code_size = 4;
  made.file.image_data = gif_writer::sub_blocks(gif_writer::lzw_encode(made.pixels, options));
  return made;
}

void write_picture(const std::string& path, const gif_writer::File& file) {
  write_file(path, gif_writer::serialize(file));
}

}  // namespace testing_support
