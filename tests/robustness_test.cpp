// Bad input and a hostile machine around the programs: every prefix of a few
// small pictures, single-byte changes, a picture file that cannot be written,
// standard output that goes nowhere, keys that run out, and large but valid
// data. Every run must end in one of the answers the programs define (the
// picture, or one message line with its status) with the text display back.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "gif87a/gif_writer.h"
#include "tests/support/giflib_oracle.h"
#include "tests/support/heavy_pictures.h"
#include "tests/support/machine_expect.h"
#include "tests/support/picture_model.h"
#include "tests/support/run_program.h"
#include "tests/support/screen_check.h"

namespace {

using namespace testing_support;
namespace gw = gif_writer;
namespace fs = std::filesystem;

const std::string BASE_NAME = "PIC";  // PICTURE_FILE without its extension
const std::string KEY = "x";          // any key but Q: no picture file
constexpr std::size_t PICTURE_FILE_BYTES = 345600;
constexpr int PORT_BANK_SELECT = 0xD4;
constexpr int BANK_ALL = 15;

Build build_of(const Program& program) { return program.magnifying ? Build::dorvan320 : Build::dorvan640; }

// Tests take the programs by name, so that gtest prints and names them.
const std::vector<std::string> PROGRAM_NAMES{DORVAN320.name, DORVAN640.name};
const Program& program_named(const std::string& name) { return name == DORVAN320.name ? DORVAN320 : DORVAN640; }

// ---------------------------------------------------------------------------
// The answers a DORVAN run may end with.

// How far a run got before its line: still in text mode (a header error), on
// the cleared graphics display (a decoder error), or past the key wait.
enum class Stage { text, graphics, key_wait };

struct Ending {
  int status;
  std::string message;  // the message line as printed; in mode D all of the output
  Stage stage;
};

std::string reading(const std::string& what) { return message_line("Error reading", PICTURE_FILE, what); }

const Ending SIGNATURE_EXPECTED{1, reading(" ... GIF signature expected!"), Stage::text};
const Ending SCREEN_DESCRIPTOR_EXPECTED{1, reading(" ... screen descriptor expected!"), Stage::text};
const Ending END_OF_FILE_IN_HEADER{1, reading(" ... unexpected end of file!"), Stage::text};
const Ending IMAGE_DESCRIPTOR_EXPECTED{1, reading(" ... image descriptor expected!"), Stage::text};
const Ending CODE_SIZE_EXPECTED{1, reading(" ... image code size expected!"), Stage::graphics};
const Ending SHORT_IMAGE_DATA{5, reading(" ... unexpected end of file!"), Stage::graphics};
const Ending NOT_A_GIF{1, message_line("This is not a GIF file!"), Stage::text};
const Ending WIDER{1, message_line("Image is wider than 320 pixels"), Stage::text};
const Ending DRAWN{0, FAREWELL, Stage::key_wait};

// Every line a DORVAN program has for a file, with its status. The video
// set-up messages are left out: the machine here is always a Z-100 with
// colour video RAM.
std::vector<Ending> defined_endings(const Program& program) {
  std::vector<Ending> endings{SIGNATURE_EXPECTED,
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
  if (program.magnifying) {
    endings.push_back(WIDER);
    endings.push_back({1, message_line("Image is taller than 240 pixels"), Stage::text});
  }
  return endings;
}

// Mode D prints the info line before its farewell.
const std::regex INFO_AND_BYE{"Image is:  [0-9]+ x [0-9]+ pixels, [0-9]+ colors\\.\n\nBye!  \n"};

std::string info_line(unsigned width, unsigned height, int colors) {
  char line[80];
  std::snprintf(line, sizeof line, "Image is:  %u x %u pixels, %d colors.\n", width, height, colors);
  return line;
}

// Standard output of a run that ends so: in modes I and P the console
// strings come first, the text display being restored before the line.
std::string expected_output(const Ending& ending, char mode) {
  if (mode == 'D') return ending.message;
  switch (ending.stage) {
    case Stage::text: return CONSOLE_LEAVE_TEXT + ending.message;
    case Stage::graphics: return CONSOLE_ENTER_TEXT + CONSOLE_LEAVE_TEXT + ending.message;
    case Stage::key_wait: break;
  }
  return CONSOLE_ENTER_TEXT + "\a" + CONSOLE_LEAVE_TEXT + ending.message;
}

bool well_formed(const std::string& line) {
  static const std::regex FORM{
      "(out|in) [0-9A-F]{2} [0-9A-F]{2}|print ([0-9A-F]{2})*|key [0-9A-F]{2}|exit [0-9]+"};
  return std::regex_match(line, FORM);
}

// What the trace must begin and end with for the ending: mode D touches no
// port; in modes I and P every way out ends with video_restore, and a run
// that reached the graphics display began with the set-up and the clear.
std::string trace_differences(const Lines& trace, const Ending& wanted, char mode) {
  std::ostringstream problems;
  for (const auto& line : trace)
    if (!well_formed(line)) {
      problems << "a stray trace line \"" << printable(line) << "\"; ";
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
  if (wanted.stage != Stage::text) head = video_setup_lines(mode == 'P') + video_clear_lines();
  if (wanted.stage == Stage::key_wait) tail = Lines{out_line(PORT_BANK_SELECT, BANK_ALL)} + video_clear_lines() + tail;
  if (wanted.stage == Stage::text && trace != tail) {
    problems << "trace\n" << joined(trace) << "wanted\n" << joined(tail);
  } else if (first_lines(trace, head.size()) != head || last_lines(trace, tail.size()) != tail) {
    problems << "trace begins\n" << joined(first_lines(trace, head.size())) << "wanted\n" << joined(head)
             << "and ends\n" << joined(last_lines(trace, tail.size())) << "wanted\n" << joined(tail);
  }
  return problems.str();
}

struct Checks {
  bool output = true;
  std::string standard_error = "";
  bool trace = true;
};

// Empty when the run ended as wanted; else what it had and what was wanted.
// Standard error without the programs' advice ("dorvan640: ..."), which
// follows from the header and is checked on its own elsewhere.
std::string without_hints(const std::string& text) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("dorvan320: ") && !line.starts_with("dorvan640: ")) kept += line + "\n";
  return kept;
}

std::string differences(const Outcome& got, const Ending& wanted, char mode, Checks checks = {}) {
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

// Empty when the run ended in one of the defined answers, consistently in
// its output, status and trace.
std::string undefined_answer(const Outcome& got, const Program& program, char mode) {
  for (const Ending& ending : defined_endings(program)) {
    if (mode == 'D' && ending.stage != Stage::text) continue;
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

Outcome run_dorvan(const Program& program, const std::vector<std::uint8_t>& bytes, char mode, bool screen = false,
                   const std::string& keys = KEY, bool trace = true) {
  Run request{.program = program.path,
              .arguments = {BASE_NAME, std::string(1, mode)},
              .standard_input = keys,
              .trace = trace,
              .dump = false,
              .screen = screen};
  return run_with_file(request, PICTURE_FILE, &bytes);
}

// ---------------------------------------------------------------------------
// Small pictures and where their parts lie.

int size_field(std::size_t entries) {  // entries is a power of two, 2..256
  int field = 0;
  while ((std::size_t{2} << field) < entries) ++field;
  return field;
}

struct Picture {
  gw::File file;
  std::vector<std::uint8_t> pixels;
};

// A picture whose tables are powers of two, so that serialize writes them as given.
Picture picture(std::uint16_t width, std::uint16_t height, int colours, int code_size, std::vector<gw::Rgb> global,
                std::vector<gw::Rgb> local = {}, std::vector<int> sub_block_sizes = {255},
                bool interlaced = false) {
  Picture made;
  for (int i = 0; i < width * height; ++i)
    made.pixels.push_back(static_cast<std::uint8_t>((i * 5 + i / width) % colours));
  gw::EncodeOptions options;
  options.min_code_size = code_size;
  made.file.width = width;
  made.file.height = height;
  made.file.global_table = std::move(global);
  made.file.local_table = std::move(local);
  made.file.interlaced_flag = interlaced;
  made.file.min_code_size = code_size;
  made.file.image_data = gw::sub_blocks(gw::lzw_encode(made.pixels, options), sub_block_sizes);
  return made;
}

// Offsets in the file: the image separator ',', the code size byte after the
// descriptor and local table, the zero sub-block that ends the image data.
struct Layout {
  std::size_t separator, code_size, terminator, size;
};

Layout layout_of(const gw::File& file) {
  Layout at{};
  at.separator = 6 + 7 + 3 * file.global_table.size() + file.before_image.size();
  at.code_size = at.separator + 10 + 3 * file.local_table.size();
  at.terminator = at.code_size + file.image_data.size();
  at.size = at.terminator + (file.trailer ? 2 : 1);
  return at;
}

ColorEntries table_of(const Picture& picture, Build build) {
  const auto tables = color_tables(size_field(picture.file.global_table.size()), picture.file.global_table,
                                   picture.file.local_table);
  return build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640;
}

Screen drawn_screen(const Picture& picture, Build build) {
  return expected_screen(build, picture.pixels, picture.file.width, table_of(picture, build));
}

// ---------------------------------------------------------------------------
// Every prefix of a picture.

struct SweepPicture {
  const char* name;
  Picture picture;
};

const std::vector<SweepPicture>& sweep_pictures() {
  static const std::vector<SweepPicture> pictures{
      {"global_table", picture(5, 3, 4, 2, palette(4))},
      {"local_table", picture(4, 4, 8, 3, palette(2), palette(8))},
      {"interlaced_flag", picture(7, 9, 16, 4, palette(16), {}, {255}, true)},
      // Codes of 9 bits and more, each spread over two or three sub-blocks.
      {"one_byte_sub_blocks", picture(6, 4, 3, 8, palette(4), {}, {1})},
  };
  return pictures;
}

// The answer for the file cut to its first `cut` bytes.
Ending expected_cut(const Picture& picture, std::size_t cut, char mode) {
  const Layout at = layout_of(picture.file);
  if (cut < 6) return SIGNATURE_EXPECTED;
  if (cut < 13) return SCREEN_DESCRIPTOR_EXPECTED;
  // A global table cut short is not noticed; the block scan then meets the end.
  if (cut <= at.separator) return END_OF_FILE_IN_HEADER;
  if (cut < at.separator + 10) return IMAGE_DESCRIPTOR_EXPECTED;
  if (mode == 'D') {
    const std::size_t local = picture.file.local_table.size();
    const int colors = static_cast<int>(local ? local : picture.file.global_table.size());
    return {0, info_line(picture.file.width, picture.file.height, colors) + FAREWELL, Stage::text};
  }
  // Likewise a local table cut short: the decoder misses its code size.
  if (cut <= at.code_size) return CODE_SIZE_EXPECTED;
  // Each sub-block is read with the length byte after it, so the image data
  // is short until the terminator is in; the trailer is never read.
  if (cut <= at.terminator) return SHORT_IMAGE_DATA;
  return DRAWN;
}

const Picture& sweep_picture(const std::string& name) {
  for (const auto& sweep : sweep_pictures())
    if (sweep.name == name) return sweep.picture;
  throw std::invalid_argument("no sweep picture " + name);
}

std::vector<std::string> sweep_names() {
  std::vector<std::string> names;
  for (const auto& sweep : sweep_pictures()) names.push_back(sweep.name);
  return names;
}

class PrefixSweep : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(PrefixSweep, EveryCutGivesTheAnswerForAFileEndingThere) {
  const Picture& picture = sweep_picture(std::get<0>(GetParam()));
  const Program& program = program_named(std::get<1>(GetParam()));
  const std::vector<std::uint8_t> bytes = gw::serialize(picture.file);
  const Layout at = layout_of(picture.file);
  ASSERT_EQ(bytes.size(), at.size) << "the fixture is not laid out as reckoned";

  std::vector<std::string> failures;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    const Ending wanted = expected_cut(picture, cut, 'I');
    const bool drawn = wanted.stage == Stage::key_wait;
    const Outcome got = run_dorvan(program, prefix, 'I', drawn);
    std::string problem = differences(got, wanted, 'I');
    if (drawn && problem.empty())
      problem = compare_screens(drawn_screen(picture, build_of(program)),
                                read_screen_png(got.directory + "/screen1.png"));
    if (!problem.empty()) failures.push_back("cut at " + std::to_string(cut) + ", mode I: " + problem);

    if (cut > at.code_size + 1) continue;
    const Outcome shown = run_dorvan(program, prefix, 'D');
    problem = differences(shown, expected_cut(picture, cut, 'D'), 'D');
    if (!problem.empty()) failures.push_back("cut at " + std::to_string(cut) + ", mode D: " + problem);
  }
  EXPECT_TRUE(failures.empty()) << program.name << " on " << bytes.size() << " bytes:\n" << joined(failures);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PrefixSweep,
                         testing::Combine(testing::ValuesIn(sweep_names()), testing::ValuesIn(PROGRAM_NAMES)),
                         [](const auto& test) { return std::get<0>(test.param) + "_" + std::get<1>(test.param); });

// ---------------------------------------------------------------------------
// One byte changed at every offset of a small picture.

class ByteChanges : public testing::TestWithParam<std::string> {};

TEST_P(ByteChanges, EveryChangeEndsInADefinedAnswer) {
  const Program& program = program_named(GetParam());
  // Header, table, descriptor, code size and the first sub-blocks: all of it.
  const Picture changed = picture(8, 4, 4, 2, palette(4), {}, {5});
  const std::vector<std::uint8_t> bytes = gw::serialize(changed.file);
  const Layout at = layout_of(changed.file);

  std::vector<std::string> failures;
  for (std::size_t offset = 0; offset < bytes.size(); ++offset) {
    const std::uint8_t original = bytes[offset];
    std::vector<std::uint8_t> replacements;
    for (const int value : {0x00, 0xFF, ~original & 0xFF})
      if (value != original && std::count(replacements.begin(), replacements.end(), value) == 0)
        replacements.push_back(static_cast<std::uint8_t>(value));
    for (const std::uint8_t replacement : replacements) {
      std::vector<std::uint8_t> file = bytes;
      file[offset] = replacement;
      std::vector<char> modes{'I', 'P'};
      if (offset <= at.code_size) modes.push_back('D');
      for (const char mode : modes) {
        const std::string problem = undefined_answer(run_dorvan(program, file, mode), program, mode);
        if (problem.empty()) continue;
        char where[64];
        std::snprintf(where, sizeof where, "byte %zu %02X -> %02X, mode %c: ", offset, original, replacement, mode);
        failures.push_back(where + problem);
      }
    }
  }
  EXPECT_TRUE(failures.empty()) << program.name << ":\n" << joined(failures);
}

INSTANTIATE_TEST_SUITE_P(Both, ByteChanges, testing::ValuesIn(PROGRAM_NAMES),
                         [](const auto& test) { return test.param; });

// ---------------------------------------------------------------------------
// Runs whose surroundings change while they wait for their key: the trace
// on, no dump, SIGPIPE as a shell leaves it unless a case says otherwise.

testing_support::Run live_run(const Program& program, const std::vector<std::string>& arguments,
                              const std::string& directory, const std::string& keys) {
  return {.program = program.path,
          .arguments = arguments,
          .standard_input = keys,
          .working_directory = directory,
          .dump = false,
          .default_sigpipe = true};
}

// A picture with dots in every bank, large enough that its picture file
// spans many rows of every plane image.
Picture save_picture() {
  Picture made;
  std::mt19937 random(6);
  made.pixels.resize(160 * 120);
  for (auto& pixel : made.pixels) pixel = static_cast<std::uint8_t>(random() % 16);
  made.file.width = 160;
  made.file.height = 120;
  made.file.global_table = palette(16);
  gw::EncodeOptions options;
  options.min_code_size = 4;
  made.file.min_code_size = 4;
  made.file.image_data = gw::sub_blocks(gw::lzw_encode(made.pixels, options));
  return made;
}

void write_picture(const std::string& path, const gw::File& file) { write_file(path, gw::serialize(file)); }

// ---------------------------------------------------------------------------
// The picture file cannot be written.

enum class SaveTrouble { directory_gone, name_is_directory, small_disk };

struct SaveFault {
  const char* name;
  SaveTrouble trouble;
  const char* folder;  // where the GIF file lies, under the run's directory
  const char* message;
  const char* reason;  // on standard error, after "PROGRAM: cannot save NAME.512: "
};
void PrintTo(const SaveFault& fault, std::ostream* os) { *os << fault.name; }

const std::vector<SaveFault> SAVE_FAULTS{
    // The folder of the GIF file is taken away while the picture is shown.
    {"directory_gone", SaveTrouble::directory_gone, "pictures", "Can't create Vantoro 512 color file!",
     "No such file or directory"},
    // A directory of that name is refused before anything is written.
    {"name_is_directory", SaveTrouble::name_is_directory, "", "Can't create Vantoro 512 color file!", "Is a directory"},
    // A 64 KiB file system: the GIF file fits, the picture file does not.
    {"small_disk", SaveTrouble::small_disk, "disk", "Error writing Vantoro 512 color file!", "No space left on device"},
};

class SaveFaults : public testing::TestWithParam<std::tuple<SaveFault, std::string>> {};

TEST_P(SaveFaults, EndWithTheWriterMessageAndTheDisplayBack) {
  const auto& [fault, name] = GetParam();
  const Program& program = program_named(name);
  const std::string directory = scratch_directory();
  const std::string folder = std::string(fault.folder).empty() ? directory : directory + "/" + fault.folder;
  const std::string argument = std::string(fault.folder).empty() ? BASE_NAME : fault.folder + ("/" + BASE_NAME);
  const std::string saved = folder + "/" + BASE_NAME + ".512";
  fs::create_directories(folder);

  struct Unmount {
    std::string path;
    ~Unmount() {
      if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount;
  switch (fault.trouble) {
    case SaveTrouble::directory_gone: break;
    case SaveTrouble::name_is_directory: fs::create_directory(saved); break;
    case SaveTrouble::small_disk:
      if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs for a full disk here: " << std::strerror(errno);
      unmount.path = folder;
      break;
  }
  const Picture shown = save_picture();
  write_picture(folder + "/" + PICTURE_FILE, shown.file);

  testing_support::Run request = live_run(program, {argument, "I"}, directory, "Q");
  if (fault.trouble == SaveTrouble::directory_gone) request.at_bell = [&] { fs::remove_all(folder); };
  const Outcome got = run(request);

  const Ending wanted{1, message_line(fault.message), Stage::key_wait};
  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(got.exit_status, 1);
  EXPECT_EQ(printable(got.standard_output), printable(expected_output(wanted, 'I')));
  EXPECT_EQ(got.standard_error, name + ": cannot save " + argument + ".512: " + fault.reason + "\n");
  // After the key: the writer's bank selects (none when no file could be
  // made, and no bank again after the failing row), then the restore.
  const auto key = std::find(got.trace.begin(), got.trace.end(), "key 51");
  ASSERT_NE(key, got.trace.end()) << "no key Q in the trace\n" << joined(got.trace);
  const Lines after_key(key + 1, got.trace.end());
  const Lines restore = video_restore_lines() + Lines{"exit 1"};
  const Lines banks{out_line(PORT_BANK_SELECT, 9), out_line(PORT_BANK_SELECT, 12), out_line(PORT_BANK_SELECT, 10)};
  const std::size_t selects = after_key.size() - std::min(after_key.size(), restore.size());
  const bool opened = fault.trouble == SaveTrouble::small_disk;
  const Lines wanted_after = first_lines(banks, opened ? std::max<std::size_t>(selects, 1) : 0) + restore;
  EXPECT_EQ(joined(after_key), joined(wanted_after)) << "the trace after the key Q";

  if (fault.trouble == SaveTrouble::name_is_directory) {
    EXPECT_TRUE(fs::is_directory(saved));
  }
  // Nothing of the failed save is left: neither the picture file nor the
  // file it was being written into.
  if (fault.trouble == SaveTrouble::small_disk) {
    EXPECT_FALSE(fs::exists(saved)) << "a partly written picture file";
  }
  if (fs::exists(folder)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(BASE_NAME + ".512."), std::string::npos)
          << "left behind: " << entry.path().filename();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, SaveFaults, testing::Combine(testing::ValuesIn(SAVE_FAULTS), testing::ValuesIn(PROGRAM_NAMES)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param);
                         });

// ---------------------------------------------------------------------------
// Standard output that goes nowhere: the program still runs to its end with
// the display restored and its picture file saved, no output of it lands in
// another file, and the lost output is told on standard error, a run that
// would have ended with 0 ending with 4 instead.

struct OutputFault {
  const char* name;
  StandardOutput output;
  bool default_sigpipe;
  bool valid;  // a picture; else a file that is no GIF
  const char* keys;
};
void PrintTo(const OutputFault& fault, std::ostream* os) { *os << fault.name; }

const std::vector<OutputFault> OUTPUT_FAULTS{
    {"closed_then_saved", StandardOutput::closed, true, true, "Q"},
    {"closed_not_a_gif", StandardOutput::closed, true, false, ""},
    {"pipe_closed_before_start", StandardOutput::closed_before_start, true, true, "x"},
    {"pipe_closed_before_start_not_a_gif", StandardOutput::closed_before_start, true, false, ""},
    {"pipe_closed_at_key_wait", StandardOutput::closed_at_bell, true, true, "x"},
    {"pipe_closed_before_start_broken_pipe_ignored", StandardOutput::closed_before_start, false, true, "x"},
};


class OutputFaults : public testing::TestWithParam<std::tuple<OutputFault, std::string>> {};

TEST_P(OutputFaults, EndWithTheStatusAndTheDisplayBack) {
  const auto& [fault, name] = GetParam();
  const Program& program = program_named(name);
  const std::string directory = scratch_directory();
  const Picture shown = save_picture();
  if (fault.valid) {
    write_picture(directory + "/" + PICTURE_FILE, shown.file);
  } else {
    const std::string text = "Not a picture at all";
    write_file(directory + "/" + PICTURE_FILE, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  testing_support::Run request = live_run(program, {BASE_NAME, "I"}, directory, fault.keys);
  request.output = fault.output;
  request.default_sigpipe = fault.default_sigpipe;
  const Outcome got = run(request);
  Ending wanted = fault.valid ? DRAWN : NOT_A_GIF;
  if (wanted.status == 0) wanted.status = WRITE_FAILED;
  const std::string reason = fault.output == StandardOutput::closed ? "Bad file descriptor" : "Broken pipe";
  const std::string problem =
      differences(got, wanted, 'I', {.output = false, .standard_error = "standard output: cannot write: " + reason + "\n"});
  EXPECT_TRUE(problem.empty()) << problem;
  if (fault.output == StandardOutput::closed_at_bell) {
    EXPECT_EQ(printable(got.standard_output), printable(CONSOLE_ENTER_TEXT + "\a")) << "the output up to the bell";
  }
  if (std::string(fault.keys) == "Q") {
    const std::vector<std::uint8_t> written = read_file(directory + "/" + BASE_NAME + ".512");
    EXPECT_TRUE(written == picture_file_of(drawn_screen(shown, build_of(program))))
        << "the picture file holds " << written.size() << " bytes, not the " << PICTURE_FILE_BYTES
        << " of the picture shown";
  }
}

INSTANTIATE_TEST_SUITE_P(Both, OutputFaults,
                         testing::Combine(testing::ValuesIn(OUTPUT_FAULTS), testing::ValuesIn(PROGRAM_NAMES)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param);
                         });

// ---------------------------------------------------------------------------
// Key input at its end: every wait gets 0x1A.

class KeysAtEnd : public testing::TestWithParam<std::string> {};

TEST_P(KeysAtEnd, TheWaitEndsTheRunWithoutAPictureFile) {
  const Program& program = program_named(GetParam());
  const Outcome got = run_dorvan(program, gw::serialize(save_picture().file), 'I', false, "");
  const std::string problem = differences(got, DRAWN, 'I');
  EXPECT_TRUE(problem.empty()) << problem;
  EXPECT_EQ(std::count(got.trace.begin(), got.trace.end(), "key 1A"), 1) << joined(got.trace);
  EXPECT_FALSE(fs::exists(got.directory + "/" + BASE_NAME + ".512"));
}

INSTANTIATE_TEST_SUITE_P(Both, KeysAtEnd, testing::ValuesIn(PROGRAM_NAMES),
                         [](const auto& test) { return test.param; });

TEST(VantoroKeysAtEnd, PauseModeGoesThroughAllTenWaits) {
  std::vector<std::uint8_t> file(PICTURE_FILE_BYTES);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + i / 80);
  testing_support::Run request{.program = VANTORO_PATH, .arguments = {BASE_NAME, "p"}, .dump = false};
  const Outcome got = run_with_file(request, BASE_NAME + ".512", &file);
  EXPECT_EQ(got.signal, 0);
  EXPECT_EQ(printable(got.standard_output), printable("\n"));
  EXPECT_EQ(got.standard_error, "");
  EXPECT_EQ(std::count(got.trace.begin(), got.trace.end(), "key 1A"), 10) << joined(got.trace);
  const Lines tail = crtc_load_lines(TEXT_TIMING) + Lines{"exit " + std::to_string(got.exit_status)};
  EXPECT_EQ(joined(last_lines(got.trace, tail.size())), joined(tail));
}

// ---------------------------------------------------------------------------
// Large but valid data.

struct Heavy {
  std::vector<std::uint8_t> file;
  Ending ending;               // in mode I
  std::optional<Screen> screen;  // at the key wait, when drawn
  std::optional<Ending> display_only;
};

Screen filled(std::array<std::uint8_t, 3> levels) {
  Screen screen;
  for (auto& dot : screen.dots) dot = levels;
  return screen;
}

// The display's size in image pixels: dorvan320 shows each as a 2x2 block.
std::pair<std::uint16_t, std::uint16_t> screenful(Build build) {
  return build == Build::dorvan320 ? std::pair<std::uint16_t, std::uint16_t>{320, 240}
                                   : std::pair<std::uint16_t, std::uint16_t>{640, 480};
}

// One colour under code size 2 with the clear deferred: the table fills to
// strings of 4091 pixels and stays full. The descriptor says a screenful; the
// data holds some 8 million pixels. Its colour is levels 7, 3, 1 in both
// builds (dorvan320 shows multiples of 36 undithered).
Heavy longest_strings(Build build) {
  const auto [width, height] = screenful(build);
  return {longest_strings_picture(width, height).file, DRAWN, filled({7, 3, 1}), std::nullopt};
}

// A few kilobytes that decode to 4096 x 2048 pixels of one colour.
Heavy millions_from_kilobytes(Build build) {
  const auto [width, height] =
      build == Build::dorvan640 ? std::pair<std::uint16_t, std::uint16_t>{4096, 2048} : screenful(build);
  return {millions_from_kilobytes_picture(width, height).file, DRAWN, filled({1, 7, 4}), std::nullopt};
}

// 65535 x 65535 over 40 pixels: dorvan640 draws the two whole groups of 16
// dots of its first row; dorvan320 refuses the width.
Heavy huge_descriptor(Build build) {
  const HeavyPicture made = huge_descriptor_picture();
  Heavy heavy{made.file, WIDER, std::nullopt, Ending{WIDER.status, WIDER.message, Stage::text}};
  if (build == Build::dorvan640) {
    heavy.ending = DRAWN;
    heavy.screen = expected_screen(build, made.pixels, made.width, color_tables(1, made.colours, {}).dorvan640);
    heavy.display_only = Ending{0, info_line(65535, 65535, 4) + FAREWELL, Stage::text};
  }
  return heavy;
}

// A screenful of noise in 256 colours, every sub-block one byte long.
Heavy one_byte_sub_blocks(Build build) {
  const auto [width, height] = screenful(build);
  const HeavyPicture made = one_byte_sub_blocks_picture(width, height);
  const auto tables = color_tables(7, made.colours, {});
  return {made.file, DRAWN,
          expected_screen(build, made.pixels, width, build == Build::dorvan320 ? tables.dorvan320 : tables.dorvan640),
          std::nullopt};
}

struct HeavyCase {
  const char* name;
  Heavy (*make)(Build);
};
void PrintTo(const HeavyCase& c, std::ostream* os) { *os << c.name; }

const std::vector<HeavyCase> HEAVY_CASES{
    {"longest_strings_full_table", longest_strings},
    {"millions_from_kilobytes", millions_from_kilobytes},
    {"huge_descriptor", huge_descriptor},
    {"one_byte_sub_blocks_whole_screen", one_byte_sub_blocks},
};

class HeavyData : public testing::TestWithParam<std::tuple<HeavyCase, std::string>> {};

TEST_P(HeavyData, EndsWithTheRightOutcome) {
  const auto& [heavy_case, name] = GetParam();
  const Program& program = program_named(name);
  const Heavy heavy = heavy_case.make(build_of(program));
  if (std::string(heavy_case.name) == "millions_from_kilobytes") {
    ASSERT_LT(heavy.file.size(), 16384u) << "the fixture is meant to be a few kilobytes";
  }
  // The trace of millions of pixels would be a bank select each; the output
  // shows the console strings all the same.
  const bool drawn = heavy.screen.has_value();
  const Outcome got = run_dorvan(program, heavy.file, 'I', drawn, KEY, !drawn);
  const std::string problem = differences(got, heavy.ending, 'I', {.trace = !drawn});
  EXPECT_TRUE(problem.empty()) << problem;
  if (drawn) {
    const std::string difference = compare_screens(*heavy.screen, read_screen_png(got.directory + "/screen1.png"));
    EXPECT_TRUE(difference.empty()) << "at the key wait: " << difference;
  }
  if (heavy.display_only) {
    const std::string shown = differences(run_dorvan(program, heavy.file, 'D'), *heavy.display_only, 'D');
    EXPECT_TRUE(shown.empty()) << "mode D: " << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Both, HeavyData,
                         testing::Combine(testing::ValuesIn(HEAVY_CASES), testing::ValuesIn(PROGRAM_NAMES)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param);
                         });

}  // namespace
