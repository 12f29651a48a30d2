// The command line of both DORVAN builds: the usage text, the mode letter,
// the name built from the first argument, and the exit statuses.
#include <gtest/gtest.h>

#include "tests/support/machine_expect.h"
#include "tests/support/screen_check.h"

using namespace testing_support;

namespace {

// Compared byte for byte, so tabs and blank lines count. The 345600 in the text equals 9 x 480 x
// 80, the visible bytes of nine planes as the display tests lay them out.
const std::string USAGE_TEXT =
    "\n\tUsage:\n"
    "\t\tDORVAN filename m\n\n"
    "\twhere;\n"
    "\t\tfilename = the name of the GIF file to display\n"
    "\t\t\t    Do not include the .GIF extension\n"
    "\t\t       m = operating mode, which can be;\n"
    "\t\t\t\tI = interlace 640x480\n"
    "\t\t\t\tP = Korvex 640x480\n"
    "\t\t\t\tD = just display image specifications\n\n"
    "\n\tAfter the image is on the screen, you may return to DOS by hitting\n"
    "\tany key.  If you hit 'Q', a VANTORO picture file will be created\n"
    "\tbefore quitting.  This is a file 345600 bytes long which can be\n"
    "\tdisplayed quickly by using the Vantoro image viewer.\n\n";


TEST(Driver, UsageTextWithoutArguments) {
  for (const Program& program : DORVAN_PROGRAMS) {
    SCOPED_TRACE(program.name);
    const Outcome outcome = run({.program = program.path});
    EXPECT_EQ(outcome.standard_output, USAGE_TEXT);
    // Status 2 belongs to the usage text; the runs below that fail on a file or a name end with 1.
    EXPECT_EQ(outcome.exit_status, 2);
    // Nothing but the end of the process reaches the machine.
    EXPECT_EQ(joined(outcome.trace), joined({"exit 2"}));
  }
}

// Mode D prints the size and colour count and leaves the machine alone;
// modes I and P load their timing, clear, draw, and after the key select
// every bank, clear again and bring the text timing back.
TEST(Driver, ModeLetterIsTheFirstCharacterUpperCased) {
  const auto picture = small_gif(4, 2);
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const ModeCase& c : MODE_CASES) {
      std::string label = std::string(program.name) + " pic";
      // The quotes make an empty argument or one with blanks visible in the failure label.
      for (const auto& argument : c.arguments) label += " '" + argument + "'";
      SCOPED_TRACE(label);
      // The picture name comes first and the case supplies whatever follows it, so a case may
      // carry more than one argument after the name.
      std::vector<std::string> arguments{"pic"};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      // The x answers the key wait and appears in the trace as "key 78", its ASCII code. That 78
      // has nothing to do with the video control value 0x78.
      const Outcome outcome = run_with_file(
          {.program = program.path, .arguments = arguments, .standard_input = "x"}, "pic.GIF", &picture);
      EXPECT_EQ(outcome.exit_status, 0);
      // The display-only run must end without waiting for a key, although one is supplied, so none
      // of the checks below apply to it.
      if (c.mode == Mode::display_only) {
        EXPECT_EQ(outcome.standard_output, "Image is:  4 x 2 pixels, 4 colors.\n" + FAREWELL);
        EXPECT_EQ(joined(outcome.trace), joined({"exit 0"}));
        continue;
      }
      const bool progressive = c.mode == Mode::progressive;
      EXPECT_EQ(printable(outcome.standard_output),
                printable(drawn_and_ended_output()));
      // This looks through the whole trace and wants exactly two timing loads, graphics and then
      // text. An extra load during the drawing would escape the head and tail comparisons that
      // follow.
      EXPECT_EQ(describe(crtc_loads(outcome.trace)),
                describe({progressive ? PROGRESSIVE_TIMING : INTERLACED_TIMING, TEXT_TIMING}));
      const Lines set_up = video_setup_lines(progressive) + video_clear_lines();
      EXPECT_EQ(joined(first_lines(outcome.trace, set_up.size())), joined(set_up));
      const Lines end = Lines{"key 78", out_line(0xD4, 15)} + video_clear_lines() + video_restore_lines() +
                        Lines{"exit 0"};
      EXPECT_EQ(joined(last_lines(outcome.trace, end.size())), joined(end));
    }
  }
}

TEST(Driver, NameIsTheArgumentAsTypedWithGifAppended) {
  struct NameCase {
    const char* file_on_disk;
    const char* argument;
    std::string expected_output;
    int expected_status;
  };
  // File and argument vary separately. The second case has pic.gif on disk and still fails,
  // because the program looks for pic.gif.GIF; the third provides that file and succeeds with the
  // same argument.
  const std::vector<NameCase> cases = {
      {"sub/dir/pic.GIF", "sub/dir/pic", "Image is:  4 x 2 pixels, 4 colors.\n" + FAREWELL, 0},
      // The extension is appended even when the name carries one.
      {"pic.gif", "pic.gif", message_line("Unable to open", "pic.gif.GIF", "image file!"), 1},
      {"pic.gif.GIF", "pic.gif", "Image is:  4 x 2 pixels, 4 colors.\n" + FAREWELL, 0},
      {"pic.GIF", "other", message_line("Unable to open", "other.GIF", "image file!"), 1},
  };
  const auto picture = small_gif(4, 2);
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const NameCase& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " " + c.argument + " D, on disk " + c.file_on_disk);
      // Mode D keeps console strings out of the output, so a failing case can be compared with the
      // bare message.
      const Outcome outcome =
          run_with_file({.program = program.path, .arguments = {c.argument, "D"}}, c.file_on_disk, &picture);
      EXPECT_EQ(outcome.standard_output, c.expected_output);
      EXPECT_EQ(outcome.exit_status, c.expected_status);
    }
  }
}

TEST(Driver, NameOfSeventyFiveCharactersFitsTheBuffer) {
  // This is the longest name that is accepted: 75 characters and ".GIF" make 79, or 80 bytes with
  // the terminating null.
  const std::string name(75, 'n');
  const auto picture = small_gif(4, 2);
  for (const Program& program : DORVAN_PROGRAMS) {
    SCOPED_TRACE(program.name);
    const Outcome outcome =
        run_with_file({.program = program.path, .arguments = {name, "D"}}, name + ".GIF", &picture);
    EXPECT_EQ(outcome.standard_output, "Image is:  4 x 2 pixels, 4 colors.\n" + FAREWELL);
    EXPECT_EQ(outcome.exit_status, 0);
  }
}

TEST(Driver, LongerNameIsRefusedBeforeAnyFileIsOpened) {
  const auto picture = small_gif(4, 2);
  for (const Program& program : DORVAN_PROGRAMS) {
    // 76 is the first length to be refused, as it would need 81 bytes with extension and null. The
    // lengths 80 and 300 lie further past the limit.
    for (std::size_t length : {76, 80, 300}) {
      for (const char* mode : {"D", "I"}) {
        SCOPED_TRACE(std::string(program.name) + ", name of " + std::to_string(length) + " characters, mode " + mode);
        const std::string name(length, 'n');
        // Pictures under the full name and under the name cut to fit: a
        // program that opened either would show it.
        testing_support::Run request{.program = program.path, .arguments = {name, mode}};
        // The directory is prepared by hand because several files must lie in it, while
        // run_with_file places a single one.
        request.working_directory = scratch_directory();
        // File systems commonly limit a name to 255 bytes. With 300 characters the full name would
        // take 304, so that file is left out and the two shortened names remain as bait.
        if (length + 4 <= 255) write_file(request.working_directory + "/" + name + ".GIF", picture);
        write_file(request.working_directory + "/" + name.substr(0, 75) + ".GIF", picture);
        write_file(request.working_directory + "/" + name.substr(0, 75), picture);
        const Outcome outcome = run(request);
        EXPECT_EQ(outcome.exit_status, 1);
        // The check asks for the name somewhere in the output and leaves the wording of the
        // message open.
        EXPECT_NE(outcome.standard_output.find(name), std::string::npos)
            << "the message names the argument; output was: " << outcome.standard_output;
        // This text would betray an opened picture in mode D; the enter string checked next would
        // betray it in mode I.
        EXPECT_EQ(outcome.standard_output.find("Image is:"), std::string::npos) << outcome.standard_output;
        EXPECT_EQ(outcome.standard_output.find(CONSOLE_ENTER_TEXT), std::string::npos)
            << "graphics were entered: " << outcome.standard_output;
        // back() on an empty trace is undefined, so the test has to stop here if nothing was
        // recorded.
        ASSERT_FALSE(outcome.trace.empty());
        // Only the last line is fixed. Whether a restore precedes the exit is left open here.
        EXPECT_EQ(outcome.trace.back(), "exit 1");
      }
    }
  }
}

TEST(Driver, MissingFileInModeIRestoresTheTextDisplayFirst) {
  for (const Program& program : DORVAN_PROGRAMS) {
    SCOPED_TRACE(program.name);
    const Outcome outcome = run({.program = program.path, .arguments = {"nothere", "I"}});
    EXPECT_EQ(outcome.exit_status, 1);
    // The leave string must come before the message, so that the message is printed after the
    // switch back to text.
    EXPECT_EQ(outcome.standard_output,
              CONSOLE_LEAVE_TEXT + message_line("Unable to open", "nothere.GIF", "image file!"));
    // No video_setup ran, so the initial 0x78 goes back to the video control port.
    EXPECT_EQ(joined(outcome.trace), joined(video_restore_lines(0x78) + Lines{"exit 1"}));
  }
}

}  // namespace
