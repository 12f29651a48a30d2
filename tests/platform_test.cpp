// The simulated machine under the programs: MS-DOS's case-blind file names,
// keys from standard input, Ctrl-C at a key wait, and the trace and dump
// written on every way out.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/machine_expect.h"
#include "tests/support/screen_check.h"

using namespace testing_support;

namespace {


// Mode D only prints the picture's size and colour count, so the count in the output tells which
// of several files was opened. The program is given a name without extension and looks for that
// name plus .GIF, so "pic" asks for pic.GIF.
TEST(Platform, FileNamesAreCaseBlind) {
  struct NameCase {
    std::vector<const char*> files_on_disk;  // the first holds 4 colours, any other 256
    const char* argument;
    std::string expected_output;
  };
  const std::string four = "Image is:  4 x 2 pixels, 4 colors.\n" + FAREWELL;
  // In the two-file cases the first file matches pic.GIF letter for letter and the second only
  // when case is ignored. They need a host file system that tells case apart; otherwise the second
  // write would replace the first and 256 colours would be reported. The last case shows that
  // ignoring case does not stretch to a longer name.
  const std::vector<NameCase> cases = {
      {{"photos/sunset.gif"}, "photos/sunset", four},
      {{"photos/Sunset.Gif"}, "photos/sunset", four},
      {{"Photos/SUNSET.gif"}, "photos/sunset", four},
      {{"sunset.gif"}, "SUNSET", four},
      // An exact match comes first.
      {{"pic.GIF", "pic.gif"}, "pic", four},
      {{"pic.GIF", "PIC.GIF"}, "pic", four},
      {{"pics.gif"}, "pic", message_line("Unable to open", "pic.GIF", "image file!")},
  };
  const auto four_colours = small_gif(4, 2);
  // Only the length of this table matters, since mode D reports the number of entries. The eight
  // pixels 0 to 7 fill the 4 x 2 picture.
  std::vector<gif_writer::Rgb> grey(256, {0x80, 0x80, 0x80});
  const auto many_colours = gif_writer::make_gif(4, 2, {0, 1, 2, 3, 4, 5, 6, 7}, grey);
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const NameCase& c : cases) {
      std::string label = std::string(program.name) + " " + c.argument + " D, on disk:";
      for (const char* file : c.files_on_disk) label += std::string(" ") + file;
      SCOPED_TRACE(label);
      testing_support::Run request{.program = program.path, .arguments = {c.argument, "D"}};
      request.working_directory = scratch_directory();
      for (std::size_t i = 0; i < c.files_on_disk.size(); ++i) {
        const std::string path = request.working_directory + "/" + c.files_on_disk[i];
        // Names such as photos/sunset.gif need their folder first. For a plain name the parent is
        // the run's directory, which is already there, and create_directories accepts that.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        write_file(path, i == 0 ? four_colours : many_colours);
      }
      const Outcome outcome = run(request);
      EXPECT_EQ(outcome.standard_output, c.expected_output);
    }
  }
}

TEST(Platform, KeysComeFromStandardInputOneByteAKey) {
  struct KeyCase {
    std::string input;
    const char* key_line;
  };
  // At the end of the input a wait gets 0x1A, as MS-DOS gives at the end of
  // a redirected file; only one key is read after drawing.
  const std::vector<KeyCase> cases = {{"", "key 1A"}, {"x", "key 78"}, {"xy", "key 78"}, {"\x1B", "key 1B"}};
  const auto picture = small_gif(4, 2);
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const KeyCase& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " with " + std::to_string(c.input.size()) + " bytes of input");
      const Outcome outcome = run_with_file(
          {.program = program.path, .arguments = {"pic", "I"}, .standard_input = c.input}, "pic.GIF", &picture);
      EXPECT_EQ(outcome.exit_status, 0);
      Lines keys;
      for (const auto& line : outcome.trace) {
        // With a start position of 0, rfind matches only at the beginning of the line, so this is
        // a prefix test.
        if (line.rfind("key ", 0) == 0) keys.push_back(line);
      }
      // Comparing the whole list also proves the count: for "xy" a second line, "key 79", would
      // fail here.
      EXPECT_EQ(joined(keys), joined({c.key_line}));
      EXPECT_EQ(outcome.standard_output, drawn_and_ended_output());
    }
  }
}

TEST(Platform, CtrlCAtTheKeyWaitEndsAtOnce) {
  const auto picture = small_gif(4, 2);
  for (const Program& program : DORVAN_PROGRAMS) {
    SCOPED_TRACE(program.name);
    const Outcome outcome = run_with_file(
        {.program = program.path, .arguments = {"pic", "I"}, .standard_input = "\x03"}, "pic.GIF", &picture);
    // 130 is the shell's number for an interrupt, 128 + 2. The program exits with it by itself,
    // hence the signal of 0 below.
    EXPECT_EQ(outcome.exit_status, 130);
    EXPECT_EQ(outcome.signal, 0);
    // Nothing after the BEL: no clear, no restore, no farewell.
    EXPECT_EQ(outcome.standard_output, CONSOLE_ENTER_TEXT + "\a");
    // Must be an ASSERT, because back() on an empty trace is undefined.
    ASSERT_FALSE(outcome.trace.empty());
    EXPECT_EQ(outcome.trace.back(), "exit 130");
    for (const auto& line : outcome.trace) {
      EXPECT_NE(line, print_line(CONSOLE_LEAVE_TEXT)) << "the display was restored";
    }
    EXPECT_EQ(outcome.dump.size(), 9u * 65536u) << "no dump at Ctrl-C";
  }
}

TEST(Platform, TraceAndDumpAreCompleteOnEveryWayOut) {
  gif_writer::File short_data;
  short_data.width = 4;
  short_data.height = 2;
  short_data.global_table = {{0, 0, 0}, {0xFF, 0xFF, 0xFF}};
  short_data.min_code_size = 2;
  short_data.image_data = {10, 0x04, 0x00, 0x00};  // a sub-block of 10 bytes, 3 there
  // A trailer byte would follow the three bytes and be taken for a fourth byte of the sub-block.
  short_data.trailer = false;
  const auto short_file = gif_writer::serialize(short_data);
  const auto picture = small_gif(4, 2);
  struct WayOut {
    const char* name;
    std::vector<std::string> arguments;
    // Null where the run is to find no picture. Otherwise it points at one of the locals above,
    // which outlive the table.
    const std::vector<std::uint8_t>* file;
    std::map<std::string, std::string> environment;
    std::string input;
    int status;
  };
  // Status 2 stands for the usage text, 5 for image data that ends early, 130 for Ctrl-C, and 1
  // for the other refusals.
  const std::vector<WayOut> cases = {
      {"usage text", {}, nullptr, {}, "", 2},
      {"missing file, mode D", {"pic", "D"}, nullptr, {}, "", 1},
      {"missing file, mode I", {"pic", "I"}, nullptr, {}, "", 1},
      {"mode D", {"pic", "D"}, &picture, {}, "", 0},
      {"picture shown", {"pic", "I"}, &picture, {}, "", 0},
      {"not a Z-100", {"pic", "P"}, &picture, {{"Z100_ID", "00,E9"}}, "", 1},
      {"Ctrl-C", {"pic", "P"}, &picture, {}, "\x03", 130},
      {"short image data", {"pic", "I"}, &short_file, {}, "", 5},
      {"name too long", {std::string(90, 'n'), "I"}, nullptr, {}, "", 1},
  };
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const WayOut& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + program.name);
      const Outcome outcome = run_with_file(
          {.program = program.path, .arguments = c.arguments, .environment = c.environment, .standard_input = c.input},
          "pic.GIF", c.file);
      EXPECT_EQ(outcome.exit_status, c.status);
      std::size_t exits = 0;
      // Each comparison adds 0 or 1. Together with the check of the last line, a count of 1 means
      // that nothing is traced after the exit.
      for (const auto& line : outcome.trace) exits += line.rfind("exit ", 0) == 0;
      EXPECT_EQ(exits, 1u) << joined(outcome.trace);
      ASSERT_FALSE(outcome.trace.empty());
      EXPECT_EQ(outcome.trace.back(), "exit " + std::to_string(c.status));
      // 589824 bytes, the same size even for runs that end before any picture is opened.
      EXPECT_EQ(outcome.dump.size(), 9u * 65536u);
    }
  }
}

}  // namespace
