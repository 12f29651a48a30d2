// Display control as the board sees it: the port sequences of video_setup,
// video_clear and video_restore, the console strings, the two failures of
// video_setup with their double restore, and which bytes video_clear zeroes.
#include <gtest/gtest.h>

#include "tests/support/machine_expect.h"
#include "tests/support/png_reader.h"
#include "tests/support/screen_check.h"

using namespace testing_support;

namespace {

// One plane is 65536 bytes laid out as 512 rows of 128 bytes. The visible window is the top 480
// rows and the first 80 bytes of a row, which at eight dots a byte makes 640 dots.
constexpr std::size_t PLANE_BYTES = 65536;
constexpr std::size_t VISIBLE_ROWS = 480;
constexpr std::size_t ROW_BYTES = 128;
constexpr std::size_t SHOWN_BYTES = 80;

// After the key: all banks selected for the last clear, then the text display.
Lines ending_lines(const std::string& key_line, int saved_control = 0x78) {
  // saved_control reaches the restore alone. The clear before it is expected with its default
  // control value, even in a run that started with another one on the port.
  return Lines{key_line, out_line(0xD4, 15)} + video_clear_lines() + video_restore_lines(saved_control) +
         Lines{"exit 0"};
}

TEST(DisplayControl, WholeRunInModesIAndP) {
  const auto picture = small_gif(4, 2);
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const bool progressive : {false, true}) {
      SCOPED_TRACE(std::string(program.name) + (progressive ? " pic P" : " pic I"));
      // No standard_input is given here, and the key wait is then expected as "key 1A". The
      // picture is a valid one, so a failure points at the display sequence and not at the reader.
      const Outcome outcome = run_with_file(
          {.program = program.path, .arguments = {"pic", progressive ? "P" : "I"}}, "pic.GIF", &picture);
      EXPECT_EQ(outcome.exit_status, 0);
      EXPECT_EQ(outcome.standard_output, drawn_and_ended_output());
      const Lines set_up = video_setup_lines(progressive) + video_clear_lines();
      // The comparison covers the head of the trace, as long as the expected set-up, and the tail
      // further down. What lies between them, the drawing, is not compared here.
      EXPECT_EQ(joined(first_lines(outcome.trace, set_up.size())), joined(set_up));
      const Lines ending = ending_lines("key 1A");
      EXPECT_EQ(joined(last_lines(outcome.trace, ending.size())), joined(ending));
    }
  }
}

TEST(DisplayControl, SavedVideoControlGoesBack) {
  const auto picture = small_gif(4, 2);
  for (const Program& program : DORVAN_PROGRAMS) {
    SCOPED_TRACE(program.name);
    // 5A differs from the 0x78 that the program itself writes, so the trace tells a restored value
    // from a constant one.
    const Outcome outcome = run_with_file({.program = program.path,
                                           .arguments = {"pic", "I"},
                                           .environment = {{"Z100_VIDEO_CONTROL", "5A"}}},
                                          "pic.GIF", &picture);
    EXPECT_EQ(outcome.exit_status, 0);
    // video_clear works on what the port holds then (0x78), the restore
    // writes back what video_setup found.
    const Lines set_up = video_setup_lines(false, 0x5A) + video_clear_lines(0x78);
    EXPECT_EQ(joined(first_lines(outcome.trace, set_up.size())), joined(set_up));
    const Lines ending = ending_lines("key 1A", 0x5A);
    EXPECT_EQ(joined(last_lines(outcome.trace, ending.size())), joined(ending));
  }
}

TEST(DisplayControl, RestoreBeforeAnySetupWritesTheInitialControl) {
  for (const Program& program : DORVAN_PROGRAMS) {
    SCOPED_TRACE(program.name);
    // The file does not exist, so the run ends before video_setup has read the port. The port
    // holds 5A, yet 0x78 must be written: the value comes from the program's own initial state.
    // Comparing the whole trace also proves that the port was not read.
    const Outcome outcome = run({.program = program.path,
                                 .arguments = {"nothere", "P"},
                                 .environment = {{"Z100_VIDEO_CONTROL", "5A"}}});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(joined(outcome.trace), joined(video_restore_lines(0x78) + Lines{"exit 1"}));
  }
}

struct SetupFailure {
  const char* name;
  // Settings for the simulated machine, handed unchanged to the run. A variable left out keeps its
  // default, as in the cases that expect 0x78 to be read from port 0xD8.
  std::map<std::string, std::string> environment;
  Lines before_restore;  // the steps of video_setup that ran
  // The value that both restores must write. It equals the one read from port 0xD8 in
  // before_restore, because video_setup saves the control before it checks anything.
  int saved_control;
  std::string message;
};

TEST(DisplayControl, FailedSetupRestoresTwice) {
  const std::string not_z100 = "This does not seem to be a Zenith Z-100 computer!";
  const std::string no_ram = "Color video RAM not found!";
  // A failed identification stops after the read of port 0xD8, so one line is expected. The colour
  // RAM test comes after 0x78 has been written there, so two are. With 5A on the port the last
  // case reads 5A, writes 78 and must still restore 5A.
  const std::vector<SetupFailure> cases = {
      {"first identification byte", {{"Z100_ID", "E8,E9"}}, {in_line(0xD8, 0x78)}, 0x78, not_z100},
      {"second identification byte", {{"Z100_ID", "E9,E8"}}, {in_line(0xD8, 0x78)}, 0x78, not_z100},
      {"no identification", {{"Z100_ID", "00,00"}, {"Z100_VIDEO_CONTROL", "5A"}}, {in_line(0xD8, 0x5A)}, 0x5A,
       not_z100},
      {"no colour video RAM", {{"Z100_COLOR_RAM", "0"}}, {in_line(0xD8, 0x78), out_line(0xD8, 0x78)}, 0x78, no_ram},
      {"no colour video RAM, control 5A", {{"Z100_COLOR_RAM", "0"}, {"Z100_VIDEO_CONTROL", "5A"}},
       {in_line(0xD8, 0x5A), out_line(0xD8, 0x78)}, 0x5A, no_ram},
  };
  const auto picture = small_gif(4, 2);
  for (const SetupFailure& c : cases) {
    for (const Program& program : DORVAN_PROGRAMS) {
      for (const char* mode : {"I", "P"}) {
        SCOPED_TRACE(std::string(c.name) + ", " + program.name + " pic " + mode);
        const Outcome outcome = run_with_file(
            {.program = program.path, .arguments = {"pic", mode}, .environment = c.environment}, "pic.GIF", &picture);
        EXPECT_EQ(outcome.exit_status, 1);
        // The output is compared in full: two leave strings and then the message. An enter string,
        // or a message printed ahead of a restore, would fail the test.
        EXPECT_EQ(outcome.standard_output, CONSOLE_LEAVE_TEXT + CONSOLE_LEAVE_TEXT + message_line(c.message));
        EXPECT_EQ(joined(outcome.trace), joined(c.before_restore + video_restore_lines(c.saved_control) +
                                                video_restore_lines(c.saved_control) + Lines{"exit 1"}));
      }
    }
  }
}

// Checks each plane byte against one value for the visible window of the
// planes and another for the rest.
void expect_planes(const std::vector<std::uint8_t>& dump, std::uint8_t shown, std::uint8_t hidden) {
  // A fatal assertion leaves this function but not the test that called it. It has to come first,
  // since the loops below index the dump up to 9 x 65536 bytes without another check.
  ASSERT_EQ(dump.size(), 9 * PLANE_BYTES) << "no dump";
  std::size_t wrong = 0;
  std::string first;
  for (std::size_t plane = 0; plane < 9; ++plane) {
    for (std::size_t offset = 0; offset < PLANE_BYTES; ++offset) {
      // The quotient is the row and the remainder the byte column. Offset 79 is row 0, column 79
      // and shown; offset 80 is hidden. The last shown offset is 479 x 128 + 79 = 61391, and from
      // 61440, row 480, on all is hidden.
      const bool is_shown = offset / ROW_BYTES < VISIBLE_ROWS && offset % ROW_BYTES < SHOWN_BYTES;
      const std::uint8_t want = is_shown ? shown : hidden;
      const std::uint8_t got = dump[plane * PLANE_BYTES + offset];
      // The increment runs only for a differing byte, and its old value is 0 just once, so the
      // text describes the first mismatch while the count goes on. One assertion after the loops
      // then replaces thousands of failure lines.
      if (got != want && wrong++ == 0) {
        first = "plane " + std::to_string(plane) + " offset " + std::to_string(offset) + ": got " +
                std::to_string(got) + ", wanted " + std::to_string(want);
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "bytes differ, the first: " << first;
}

TEST(DisplayControl, ClearReachesAllBanksAndOnlyTheShownBytes) {
  // One black pixel: after the first clear the whole screen must be black,
  // and after the last one every shown byte of every bank is zero while the
  // bytes beyond column 79 and below row 479 keep the fill.
  const auto picture = gif_writer::make_gif(1, 1, {0}, {{0, 0, 0}, {0, 0, 0}});
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const char* mode : {"I", "P"}) {
      SCOPED_TRACE(std::string(program.name) + " pic " + mode);
      // The fill must not be zero, or a byte that was never cleared would look the same as a
      // cleared one.
      testing_support::Run request{.program = program.path, .arguments = {"pic", mode}, .environment = {{"Z100_FILL", "A5"}}};
      request.screen = true;
      const Outcome outcome = run_with_file(request, "pic.GIF", &picture);
      EXPECT_EQ(outcome.exit_status, 0);
      const Picture screen = read_png(outcome.directory + "/screen1.png");
      ASSERT_EQ(screen.width, 640) << "no screen picture at the key wait";
      EXPECT_EQ(screen.height, 480);
      EXPECT_EQ(screen.bit_depth, 8);
      EXPECT_EQ(screen.color_type, 2) << "8-bit RGB";
      std::size_t lit = 0;
      // The comparison yields 0 or 1, so this counts nonzero colour components, not pixels: a
      // white dot adds 3.
      for (std::uint8_t value : screen.rgb) lit += value != 0;
      EXPECT_EQ(lit, 0u) << "components not black on the screen at the key wait";
      expect_planes(outcome.dump, 0x00, 0xA5);
    }
  }
}

TEST(DisplayControl, ModeDLeavesTheBoardAlone) {
  const auto picture = small_gif(4, 2);
  for (const Program& program : DORVAN_PROGRAMS) {
    SCOPED_TRACE(program.name);
    const Outcome outcome = run_with_file(
        {.program = program.path, .arguments = {"pic", "D"}, .environment = {{"Z100_FILL", "A5"}}}, "pic.GIF",
        &picture);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(joined(outcome.trace), joined({"exit 0"}));
    // Both values are the fill, so a write to any byte of the nine planes shows up, in the visible
    // window or outside it. The trace above covers the ports.
    expect_planes(outcome.dump, 0xA5, 0xA5);
  }
}

}  // namespace
