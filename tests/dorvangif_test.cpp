// dorvangif as a user meets it: the MS-DOS names it gives the pictures it
// makes, the GIF87a it makes (fitted, flattened, its palette on the board's
// own values), taken by the program it is for, and never over a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/short_name.h"
#include "gif87a/gif_writer.h"
#include "tests/support/giflib_oracle.h"
#include "tests/support/machine_expect.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

Outcome dorvangif(const std::string& directory, const std::vector<std::string>& arguments) {
  return run({.program = DORVANGIF_PATH, .arguments = arguments, .working_directory = directory, .trace = false,
              .dump = false});
}

// A picture of 4x2 pixels that any reader takes whatever its name says.
std::vector<std::uint8_t> tiny_picture() {
  return gif_writer::make_gif(4, 2, {0, 1, 0, 1, 1, 0, 1, 0}, {{0, 0, 0}, {0xFF, 0xFF, 0xFF}});
}

std::string convert_in(const std::string& directory, const std::string& arguments) {
  const std::string command = "cd '" + directory + "' && convert " + arguments;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return directory;
}

struct NameCase {
  const char* label;
  std::string original;
  std::vector<std::string> present;  // other files in the folder
  std::string made;
};

// Worked by hand from MS-DOS's rules: upper case, A-Z 0-9 and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~ kept, the rest dropped, 8 at most.
const std::vector<NameCase> NAME_CASES = {
    {"a space", "holiday photo.jpg", {}, "HOLIDAYP.GIF"},
    {"taken in another case", "holiday photo.jpg", {"holidayp.gif"}, "HOLIDA~1.GIF"},
    {"taken twice, in mixed case", "holiday photo.jpg", {"HOLIDAYP.GIF", "Holida~1.gif"}, "HOLIDA~2.GIF"},
    {"nine taken after it",
     "holiday photo.jpg",
     {"holidayp.gif", "HOLIDA~1.GIF", "HOLIDA~2.GIF", "HOLIDA~3.GIF", "HOLIDA~4.GIF", "HOLIDA~5.GIF", "HOLIDA~6.GIF",
      "HOLIDA~7.GIF", "HOLIDA~8.GIF", "holida~9.gif"},
     "HOLID~10.GIF"},
    {"a short name", "rose.png", {}, "ROSE.GIF"},
    {"a short name taken by a folder", "rose.png", {"Rose.Gif/"}, "ROSE~1.GIF"},
    {"the original's own name", "rose.gif", {}, "ROSE~1.GIF"},
    {"a long name", "verylongname.tiff", {}, "VERYLONG.GIF"},
    {"dots in the name", "a.b.c.jpeg", {}, "ABC.GIF"},
    {"a leading dot only", ".hidden", {}, "HIDDEN.GIF"},
    {"punctuation MS-DOS takes and does not", "x+y=z,[1];{2}.png", {}, "XYZ1{2}.GIF"},
    {"MS-DOS punctuation kept, cut to 8", "my-pic_(1)!.jpg", {}, "MY-PIC_(.GIF"},
    {"non-ASCII letters dropped", "\xC3\xA9t\xC3\xA9 \xC3\xA0 paris.png", {}, "TPARIS.GIF"},
    {"nothing left", "\xE6\x97\xA5\xE6\x9C\xAC.png", {}, "PICTURE.GIF"},
    {"nothing left, taken", "\xE6\x97\xA5\xE6\x9C\xAC.png", {"picture.gif"}, "PICTUR~1.GIF"},
};

TEST(DorvangifNames, TheMsDosNameMadeOfTheOriginalsAndPrinted) {
  const std::vector<std::uint8_t> picture = tiny_picture();
  for (const NameCase& c : NAME_CASES) {
    SCOPED_TRACE(c.label);
    const std::string directory = scratch_directory();
    write_file(directory + "/" + c.original, picture);
    for (const std::string& name : c.present) {
      if (name.ends_with('/')) fs::create_directory(directory + "/" + name);
      else write_file(directory + "/" + name, {'k', 'e', 'e', 'p'});
    }
    const Outcome made = dorvangif(directory, {"640", c.original});
    EXPECT_EQ(made.exit_status, 0) << made.standard_error;
    EXPECT_EQ(made.standard_output, c.made + "\n");
    EXPECT_TRUE(fs::is_regular_file(directory + "/" + c.made));
    for (const std::string& name : c.present) {
      if (name.ends_with('/')) continue;
      EXPECT_EQ(read_file(directory + "/" + name), std::vector<std::uint8_t>({'k', 'e', 'e', 'p'}));
    }
  }
}

// The same rules as a function, where a folder cannot well hold the case:
// the numbers run on, the base cut shorter, to the last that fits.
TEST(DorvangifNames, TheNumbersRunOnAsFarAsEightCharactersHold) {
  EXPECT_EQ(short_picture_name("a.png", [](const std::string&) { return true; }), "");
  EXPECT_EQ(short_picture_name("a.png", [](const std::string& name) { return name != "~9999999.GIF"; }),
            "~9999999.GIF");
  EXPECT_EQ(short_picture_name("holiday photo.jpg", [](const std::string& name) { return name != "HOL~1234.GIF"; }),
            "HOL~1234.GIF");
}

// The values the board shows of an entry's bytes, one component at a time.
std::set<int> board_bytes(bool magnifying) {
  if (!magnifying) return {0, 36, 73, 109, 146, 182, 219, 255};  // round(L * 255 / 7)
  std::set<int> bytes{253};  // level 7: 252-255
  for (int q = 0; q < 7; ++q)
    for (int middle : {3, 11, 18, 25}) bytes.insert(36 * q + middle);
  return bytes;
}

struct Made {
  Decoded decoded;
  std::vector<std::uint8_t> file;
};

// dorvangif's picture of SOURCE (in DIRECTORY) for the program, with the
// dither, then the program's run on it: shown, and left with "Bye!".
Made made_and_shown(const Program& program, const std::string& directory, const std::string& source,
                    const std::string& dither) {
  fs::remove(directory + "/OUT.GIF");
  const Outcome made =
      dorvangif(directory, {"-d", dither, program.magnifying ? "320" : "640", source, "OUT.GIF"});
  EXPECT_EQ(made.exit_status, 0) << made.standard_error;
  EXPECT_EQ(made.standard_output, "OUT.GIF\n");
  const Outcome shown = run({.program = program.path, .arguments = {"OUT", "I"}, .standard_input = "x",
                             .working_directory = directory, .trace = false, .dump = false});
  EXPECT_EQ(shown.exit_status, 0) << shown.standard_error;
  EXPECT_TRUE(shown.standard_output.ends_with(FAREWELL)) << printable(shown.standard_output);
  EXPECT_EQ(shown.standard_error, "");
  Made result;
  result.file = read_file(directory + "/OUT.GIF");
  result.decoded = decode_with_giflib(result.file);
  return result;
}

// A GIF87a of the image alone: the header, the screen and its table, then
// the image descriptor at once.
void expect_plain_gif87a(const std::vector<std::uint8_t>& file) {
  ASSERT_GE(file.size(), 13u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");
  ASSERT_TRUE(file[10] & 0x80) << "no global table";
  const std::size_t after_table = 13 + 3 * (2u << (file[10] & 7));
  ASSERT_GT(file.size(), after_table);
  EXPECT_EQ(file[after_table], ',') << "a block before the image";
  EXPECT_EQ(file[after_table + 9] & 0x40, 0) << "interlaced";
}

TEST(DorvangifPictures, APhotoFittedWithEveryEntryOnTheBoardsValuesAndShown) {
  // A photograph-like picture: ImageMagick's plasma (random colours, the
  // same from run to run by the seed), 1000x700, which fits 640x448
  // (s = 0.64) and 320x224 (s = 0.32).
  const std::string directory = scratch_directory();
  convert_in(directory, "-seed 7 -size 1000x700 plasma:fractal -blur 0x2 photo.png");
  for (const Program& program : DORVAN_PROGRAMS) {
    const std::set<int> allowed = board_bytes(program.magnifying);
    for (const std::string dither : {"diffusion", "ordered", "none"}) {
      SCOPED_TRACE(std::string(program.name) + ", " + dither);
      const Made made = made_and_shown(program, directory, "photo.png", dither);
      expect_plain_gif87a(made.file);
      EXPECT_EQ(made.decoded.width, program.magnifying ? 320 : 640);
      EXPECT_EQ(made.decoded.height, program.magnifying ? 224 : 448);
      const int entries = 2 << (made.file[10] & 7);
      std::set<int> used(made.decoded.pixels.begin(), made.decoded.pixels.end());
      EXPECT_LE(entries, 256);
      EXPECT_GT(used.size(), 16u) << "a photo in few colours";
      for (int entry = 0; entry < entries; ++entry)
        for (int c = 0; c < 3; ++c)
          EXPECT_TRUE(allowed.count(made.file[13 + 3 * entry + c]))
              << "entry " << entry << " component " << c << ": " << int(made.file[13 + 3 * entry + c]);
    }
  }
}

TEST(DorvangifPictures, SmallKeptTransparencyWhiteFirstFrameOnly) {
  const std::string directory = scratch_directory();
  // 60x40, clear but for a red square at 10-19 x 10-19; and an animation
  // of a red frame, then a blue one.
  convert_in(directory, "-size 60x40 xc:none -fill red -draw 'rectangle 10,10 19,19' clear.png");
  convert_in(directory, "-size 30x20 xc:red xc:blue -loop 0 anim.gif");
  for (const Program& program : DORVAN_PROGRAMS) {
    SCOPED_TRACE(program.name);
    // White and red as written: level 7 is 255 (dorvan640), 253 (dorvan320);
    // level 0 is 0 and 3.
    const int high = program.magnifying ? 253 : 255, low = program.magnifying ? 3 : 0;
    const gif_writer::Rgb white{std::uint8_t(high), std::uint8_t(high), std::uint8_t(high)};
    const gif_writer::Rgb red{std::uint8_t(high), std::uint8_t(low), std::uint8_t(low)};
    auto colour_at = [](const Made& made, int x, int y) {
      const int value = made.decoded.pixels.at(static_cast<std::size_t>(y) * made.decoded.width + x);
      return gif_writer::Rgb{made.file[13 + 3 * value], made.file[14 + 3 * value], made.file[15 + 3 * value]};
    };
    const Made clear = made_and_shown(program, directory, "clear.png", "diffusion");
    EXPECT_EQ(clear.decoded.width, 60);
    EXPECT_EQ(clear.decoded.height, 40);
    EXPECT_EQ(colour_at(clear, 0, 0), white);
    EXPECT_EQ(colour_at(clear, 59, 39), white);
    EXPECT_EQ(colour_at(clear, 15, 15), red);
    const Made first = made_and_shown(program, directory, "anim.gif", "diffusion");
    ASSERT_EQ(first.decoded.pixels.size(), 600u);
    for (int i = 0; i < 600; ++i) EXPECT_EQ(colour_at(first, i % 30, i / 30), red) << "pixel " << i;
  }
}

TEST(DorvangifPictures, NeverOverAnExistingFile) {
  const std::string directory = scratch_directory();
  write_file(directory + "/pic.gif", tiny_picture());
  const std::vector<std::uint8_t> kept{'k', 'e', 'e', 'p'};
  write_file(directory + "/OUT.GIF", kept);
  const Outcome refused = dorvangif(directory, {"640", "pic.gif", "OUT.GIF"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.standard_output, "");
  EXPECT_EQ(refused.standard_error, "dorvangif: cannot make OUT.GIF: File exists\n");
  EXPECT_EQ(read_file(directory + "/OUT.GIF"), kept);
  // A link to nothing is not followed to make its file.
  fs::create_symlink(directory + "/elsewhere.gif", directory + "/LINK.GIF");
  EXPECT_EQ(dorvangif(directory, {"640", "pic.gif", "LINK.GIF"}).exit_status, 1);
  EXPECT_FALSE(fs::exists(directory + "/elsewhere.gif"));
  // The original, and a picture that cannot be read, are left alone.
  const Outcome unreadable = dorvangif(directory, {"320", "OUT.GIF"});
  EXPECT_EQ(unreadable.exit_status, 1);
  EXPECT_EQ(unreadable.standard_output, "");
  EXPECT_FALSE(fs::exists(directory + "/OUT~1.GIF"));
  EXPECT_EQ(read_file(directory + "/pic.gif"), tiny_picture());
}

TEST(DorvangifPictures, AChoiceItDoesNotKnowIsRefusedWithItsUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"640"}, {"-d", "sideways", "640", "pic.gif"}, {"800", "pic.gif"}, {"--help"}}) {
    const Outcome outcome = dorvangif(scratch_directory(), arguments);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_TRUE(outcome.standard_error.starts_with("usage: dorvangif ")) << outcome.standard_error;
  }
}

}  // namespace
