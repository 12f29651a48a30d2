// vantoro, the viewer of picture files: it shows a saved picture as it was
// shown, in all 512 colours, plane image by plane image in pause mode, and
// leaves the planes, the bank and the timing as each way out should.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/machine_expect.h"
#include "tests/support/picture_model.h"
#include "tests/support/screen_check.h"

using namespace testing_support;

namespace {

// One plane's share of the dump. A row takes 128 bytes here, so 480 rows fill 61440 of the 65536.
constexpr std::size_t PLANE_BYTES = 65536;

// The whole of plane memory after a start with every byte at `fill`, the
// shown part of every plane cleared, and `images` plane images copied in.
std::vector<std::uint8_t> dump_of(std::uint8_t fill, const std::vector<std::uint8_t>& file, std::size_t images) {
  // What the loops below skip must still hold the fill: bytes 80 to 127 of each row and everything
  // from offset 61440 of each plane. A stray write there then shows up as a difference.
  std::vector<std::uint8_t> dump(9 * PLANE_BYTES, fill);
  // The file packs rows 80 bytes apart, plane memory 128 apart. Row 2, byte 3 of image 1 goes to
  // 65536 + 256 + 3 = 65795 and comes from offset 163 of that image in the file. The file is read
  // only for images below the count, so it may be shorter than nine images, but must hold the ones
  // counted.
  for (std::size_t image = 0; image < 9; ++image)
    for (std::size_t row = 0; row < 480; ++row)
      for (std::size_t byte = 0; byte < 80; ++byte)
        dump[image * PLANE_BYTES + row * 128 + byte] =
            image < images ? file[image * PLANE_IMAGE_BYTES + row * 80 + byte] : 0;
  return dump;
}

// The value of the last `out PORT VV` line, or -1.
int last_out(const Lines& trace, int port) {
  // The seven characters are "out", a space, two port digits and a space, which leaves the value
  // in hex from position 7 on.
  const std::string prefix = out_line(port, 0).substr(0, 7);
  for (auto it = trace.rbegin(); it != trace.rend(); ++it)
    if (it->starts_with(prefix)) return std::stoi(it->substr(7), nullptr, 16);
  // No byte written to a port can equal -1, so a port that was never written fails the caller's
  // comparison.
  return -1;
}

// The mask keeps the code to two hex digits, so the text and its terminator take 7 of the 8 bytes
// even for a negative or large key.
std::string key_line(int key) {
  char line[8];
  std::snprintf(line, sizeof line, "key %02X", key & 0xFF);
  return line;
}

// The same value twice, as text for the environment and as a byte for the expected dump; the two
// must change together.
const std::string FILL = "A5";
constexpr std::uint8_t FILL_BYTE = 0xA5;

// A null file pointer is how a case asks for a run with no picture file there. With no keys given,
// a wait meets the end of the input.
Outcome run_vantoro(const std::vector<std::string>& arguments, const std::string& file_name,
                    const std::vector<std::uint8_t>* file, const std::string& keys = "", bool screen = false) {
  return run_with_file({.program = VANTORO_PATH,
                        .arguments = arguments,
                        .environment = {{"Z100_FILL", FILL}},
                        .standard_input = keys,
                        .screen = screen},
                       file_name, file);
}

TEST(Vantoro, ShowsASavedPictureAsItWasShownWhenSaved) {
  for (const Program& program : DORVAN_PROGRAMS) {
    SCOPED_TRACE(program.name);
    // The magnifying program gets a picture of half the width and height. The member is copied
    // out, so it outlives the temporary picture.
    const auto gif = (program.magnifying ? busy_picture(320, 240, 21) : busy_picture(640, 480, 22)).gif;
    const Outcome saved = run_with_file(
        {.program = program.path, .arguments = {"pic"}, .standard_input = "Q", .screen = true}, "pic.GIF", &gif);
    ASSERT_EQ(saved.exit_status, 0) << printable(saved.standard_output);
    const Screen when_saved = read_screen_png(saved.directory + "/screen1.png");
    const auto file = read_file(saved.directory + "/pic.512");

    // The reference is the screen captured at the saving program's own wait, not a computed one,
    // so saving and showing are checked together.
    const Outcome shown = run_vantoro({"pic"}, "pic.512", &file, "x", true);
    EXPECT_EQ(shown.exit_status, 0);
    EXPECT_EQ(printable(shown.standard_output), "\\n");
    EXPECT_EQ(compare_screens(when_saved, read_screen_png(shown.directory + "/screen1.png")), "");
  }
}

TEST(Vantoro, ShowsAll512Colours) {
  // Blocks of 20 x 30 dots, 32 across and 16 down, colour index = block
  // number; the block edges fall inside bytes.
  Screen colours;
  for (int y = 0; y < Screen::HEIGHT; ++y)
    for (int x = 0; x < Screen::WIDTH; ++x) {
      // Dot (50, 70) lies in column 2, row 2: index 2 + 32 * 2 = 66. Its three octal digits, 1, 0
      // and 2, become the red, green and blue levels.
      const int index = x / 20 + 32 * (y / 30);
      colours.at(x, y) = {static_cast<std::uint8_t>(index >> 6), static_cast<std::uint8_t>(index >> 3 & 7),
                          static_cast<std::uint8_t>(index & 7)};
    }
  const auto file = picture_file_of(colours);
  const Outcome outcome = run_vantoro({"all"}, "all.512", &file, "x", true);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(printable(outcome.standard_output), "\\n");
  EXPECT_EQ(compare_screens(colours, read_screen_png(outcome.directory + "/screen1.png")), "");
  // Screen pictures are numbered by key wait, so a second one would mean a second wait.
  EXPECT_FALSE(std::filesystem::exists(outcome.directory + "/screen2.png"));

  // The normal end: shown planes cleared, the rest of plane memory untouched,
  // the bank off, the text timing back.
  EXPECT_EQ(dump_difference(dump_of(FILL_BYTE, file, 0), outcome.dump), "");
  EXPECT_EQ(describe(crtc_loads(outcome.trace)), "[PROGRESSIVE][TEXT]");
  EXPECT_EQ(last_out(outcome.trace, 0xD4), 0x00);
  EXPECT_EQ(last_out(outcome.trace, 0xD6), 0x00);
  EXPECT_EQ(last_out(outcome.trace, 0xD8), 0x78);
  ASSERT_FALSE(outcome.trace.empty());
  EXPECT_EQ(outcome.trace.back(), "exit 0");
}

TEST(Vantoro, PauseModeWaitsBeforeEachPlaneImage) {
  struct PauseCase {
    std::vector<std::string> arguments;
    bool pausing;
  };
  // Only the second argument counts, and only a lower-case p at its start turns pausing on; a
  // third argument changes nothing.
  const std::vector<PauseCase> cases = {
      {{"pic", "p"}, true},      {{"pic", "pause"}, true}, {{"pic", "p", "x"}, true},
      {{"pic", "P"}, false},     {{"pic", "Pause"}, false}, {{"pic", "x"}, false},
      {{"pic", ""}, false},      {{"pic"}, false},
  };
  const auto file = random_bytes(PICTURE_FILE_BYTES, 31);
  for (const PauseCase& c : cases) {
    std::string label;
    for (const auto& argument : c.arguments) label += " '" + argument + "'";
    SCOPED_TRACE("vantoro" + label);
    // Ten keys are on offer in both modes; without pausing only the first is taken.
    const Outcome outcome = run_vantoro(c.arguments, "pic.512", &file, "0123456789", true);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(printable(outcome.standard_output), "\\n");

    // The bank writes and the key waits, in order: the clear at the start
    // selects all banks, every wait takes one key.
    Lines wanted{out_line(0xD4, 0x0F)};
    // The keys run on across the banks: 0 to 2 after the first, 3 to 5 after the second, 6 to 8
    // after the third, and 9 at the last wait. Without pausing, the last wait takes 0.
    int key = '0';
    for (int bank : {0x09, 0x0C, 0x0A}) {
      wanted.push_back(out_line(0xD4, bank));
      if (c.pausing)
        for (int segment = 0; segment < 3; ++segment) wanted.push_back(key_line(key++));
    }
    wanted.push_back(key_line(key));
    wanted = wanted + Lines{out_line(0xD4, 0x0F), out_line(0xD4, 0x00)};
    // Filtering keeps the order of the trace, so a wait that came before its bank write would be
    // caught.
    Lines found;
    for (const auto& line : outcome.trace)
      if (line.starts_with("out D4") || line.starts_with("key")) found.push_back(line);
    EXPECT_EQ(joined(found), joined(wanted));

    const std::size_t waits = c.pausing ? 10 : 1;
    for (std::size_t wait = 1; wait <= waits; ++wait) {
      SCOPED_TRACE("wait " + std::to_string(wait));
      // A pause comes before its image is copied: wait 1 shows none, wait 4 three, and wait 10 all
      // nine.
      const std::size_t images_read = c.pausing ? wait - 1 : 9;
      EXPECT_EQ(compare_screens(screen_of(file, images_read),
                                read_screen_png(outcome.directory + "/screen" + std::to_string(wait) + ".png")),
                "");
    }
    EXPECT_FALSE(std::filesystem::exists(outcome.directory + "/screen" + std::to_string(waits + 1) + ".png"));
  }
}

TEST(Vantoro, CtrlCAtAWaitEndsAtOnce) {
  const auto file = random_bytes(PICTURE_FILE_BYTES, 41);
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"pic", "p"}, {"pic"}}) {
    SCOPED_TRACE(arguments.size() == 2 ? "at the first pause" : "at the last wait");
    const Outcome outcome = run_vantoro(arguments, "pic.512", &file, "\x03");
    EXPECT_EQ(outcome.exit_status, 130);
    // Even the newline that a normal end prints is missing.
    EXPECT_EQ(printable(outcome.standard_output), "");
    // The run ends on the key: no clear and no text timing after it.
    EXPECT_EQ(joined(last_lines(outcome.trace, 2)), joined({"key 03", "exit 130"}));
    EXPECT_EQ(describe(crtc_loads(outcome.trace)), "[PROGRESSIVE]");
  }
}

TEST(Vantoro, FilesThatAreMissingShortOrLong) {
  struct FileCase {
    const char* label;
    bool present;
    std::size_t size;
    const char* output;
    int status;
    std::size_t images_left;  // plane images in place at the end
    // The last value written to port D4. A missing file fails after the clear at the start but
    // before the first plane bank is selected, hence 0x0F.
    int bank_left;
  };
  // An image that is cut short must leave nothing of itself in the planes: one image and a byte
  // leaves one image, one byte short of the whole leaves eight.
  const std::vector<FileCase> cases = {
      {"missing", false, 0, "Can't open 512 color file!\n", 1, 0, 0x0F},
      {"empty", true, 0, "Error reading 512 color file!\n", 1, 0, 0x09},
      {"one plane image and a byte", true, PLANE_IMAGE_BYTES + 1, "Error reading 512 color file!\n", 1, 1, 0x09},
      {"one byte short", true, PICTURE_FILE_BYTES - 1, "Error reading 512 color file!\n", 1, 8, 0x0A},
      // The normal end clears what was shown.
      {"4000 bytes too long", true, PICTURE_FILE_BYTES + 4000, "\n", 0, 0, 0x00},
  };
  // Each case's file is a prefix of these bytes, so the expected dump can be built from them
  // whatever the file's length.
  const auto bytes = random_bytes(PICTURE_FILE_BYTES + 4000, 51);
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::uint8_t> file(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.size));
    const Outcome outcome = run_vantoro({"pic"}, "pic.512", c.present ? &file : nullptr, "x", true);
    EXPECT_EQ(printable(outcome.standard_output), printable(c.output));
    EXPECT_EQ(outcome.exit_status, c.status);
    EXPECT_EQ(dump_difference(dump_of(FILL_BYTE, bytes, c.images_left), outcome.dump), "");
    EXPECT_EQ(last_out(outcome.trace, 0xD4), c.bank_left);
    EXPECT_EQ(last_out(outcome.trace, 0xD6), 0x00);
    EXPECT_EQ(last_out(outcome.trace, 0xD8), 0x78);
    // Unlike a break with Ctrl-C, a failed read or open still brings the text timing back.
    EXPECT_EQ(describe(crtc_loads(outcome.trace)), "[PROGRESSIVE][TEXT]");
    ASSERT_FALSE(outcome.trace.empty());
    EXPECT_EQ(outcome.trace.back(), "exit " + std::to_string(c.status));
    if (c.status == 0)
      EXPECT_EQ(compare_screens(screen_of(bytes, 9), read_screen_png(outcome.directory + "/screen1.png")), "");
    else
      EXPECT_FALSE(std::filesystem::exists(outcome.directory + "/screen1.png")) << "a key was waited for";
  }
}

TEST(Vantoro, NameIsTheArgumentWith512Appended) {
  struct NameCase {
    std::vector<std::string> arguments;
    std::string file_on_disk;
    bool opened;
  };
  // The longest name accepted: 75 characters, 79 with the extension. The next test starts at 76.
  const std::string longest(75, 'n');
  // The extension is added even to a name that already has it, and with no argument it is the
  // whole file name. The pairs with false put a file under the name a wrong rule would open.
  const std::vector<NameCase> cases = {
      {{"pic"}, "pic.512", true},
      {{"pic.512"}, "pic.512.512", true},
      {{"pic.512"}, "pic.512", false},
      {{"sub/dir/pic"}, "sub/dir/pic.512", true},
      {{"pic"}, "other.512", false},
      {{}, ".512", true},
      {{}, "pic.512", false},
      {{longest}, longest + ".512", true},
  };
  const auto file = random_bytes(PICTURE_FILE_BYTES, 61);
  for (const NameCase& c : cases) {
    SCOPED_TRACE("argument " + (c.arguments.empty() ? std::string("none") : c.arguments[0]) + ", on disk " +
                 c.file_on_disk);
    const Outcome outcome = run_vantoro(c.arguments, c.file_on_disk, &file);
    EXPECT_EQ(printable(outcome.standard_output), c.opened ? "\\n" : "Can't open 512 color file!\\n");
    EXPECT_EQ(outcome.exit_status, c.opened ? 0 : 1);
  }
}

TEST(Vantoro, LongerNameIsRefusedBeforeTheDisplayIsTouched) {
  const auto file = random_bytes(PICTURE_FILE_BYTES, 71);
  for (std::size_t length : {76, 80, 300}) {
    SCOPED_TRACE("name of " + std::to_string(length) + " characters");
    const std::string name(length, 'n');
    // Picture files under the full name and under the name cut to fit: a
    // program that opened either would show it.
    testing_support::Run request{.program = VANTORO_PATH, .arguments = {name}, .standard_input = "x"};
    request.working_directory = scratch_directory();
    // File names are commonly limited to 255 bytes, so the 300-character name, 304 with its
    // extension, gets only the cut file.
    if (length + 4 <= 255) write_file(request.working_directory + "/" + name + ".512", file);
    write_file(request.working_directory + "/" + name.substr(0, 75) + ".512", file);
    const Outcome outcome = run(request);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_NE(outcome.standard_output.find(name), std::string::npos)
        << "the message names the argument; output was: " << outcome.standard_output;
    EXPECT_TRUE(outcome.standard_output.ends_with("\n")) << outcome.standard_output;
    // The exit is the whole trace: no port written and no key taken, although one was waiting.
    EXPECT_EQ(joined(outcome.trace), joined({"exit 1"}));
  }
}

}  // namespace
