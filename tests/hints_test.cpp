// Advice on standard error where a user may not know what to do next: the
// name typed with its extension, a picture the programs do not take, one
// larger than the screen. Standard output and the status stay as they are.
#include <gtest/gtest.h>

#include "tests/support/gif_writer.h"
#include "tests/support/machine_expect.h"
#include "tests/support/picture_model.h"

using namespace testing_support;
namespace gw = gif_writer;

namespace {

const std::string GIF87A_HINT =
    ": only GIF87a pictures without extension blocks before the image are taken; ImageMagick writes one from any "
    "picture: convert in.png GIF87:out.gif\n";

std::vector<std::uint8_t> picture_of(std::uint16_t width, std::uint16_t height, const std::string& version = "87a",
                                     const std::vector<std::uint8_t>& before_image = {}) {
  gw::File file;
  file.version = version;
  file.width = width;
  file.height = height;
  file.global_table = {{0, 0, 0}, {0xFF, 0xFF, 0xFF}};
  file.before_image = before_image;
  file.min_code_size = 2;
  const std::vector<std::uint8_t> pixels(std::size_t{width} * height, 1);
  gw::EncodeOptions options;
  options.min_code_size = 2;
  file.image_data = gw::sub_blocks(gw::lzw_encode(pixels, options));
  return gw::serialize(file);
}

TEST(Hints, ToldOnStandardErrorBesideTheProgramsOwnLine) {
  struct HintCase {
    const char* label;
    const Program* program;  // nullptr: vantoro
    std::vector<std::string> arguments;
    std::string file_name;   // written into the run's folder; empty: none
    std::vector<std::uint8_t> file;
    int status;
    std::string output;      // the end of standard output
    std::string error;       // all of standard error
  };
  const std::string leave = CONSOLE_LEAVE_TEXT;
  const std::vector<HintCase> cases = {
      {"the name with its extension", &DORVAN640, {"rose.gif", "I"}, "rose.gif", small_gif(), 1,
       leave + message_line("Unable to open", "rose.gif.GIF", "image file!"),
       "dorvan640: give the picture's name without its extension: dorvan640 rose I\n"},
      {"the name with its extension in capitals, no mode", &DORVAN320, {"sub/ROSE.GIF"}, "", {}, 1,
       leave + message_line("Unable to open", "sub/ROSE.GIF.GIF", "image file!"),
       "dorvan320: give the picture's name without its extension: dorvan320 sub/ROSE\n"},
      {"a missing name without extension", &DORVAN640, {"rose", "D"}, "", {}, 1,
       message_line("Unable to open", "rose.GIF", "image file!"), ""},
      {"a GIF89a picture", &DORVAN640, {"pic", "D"}, "pic.GIF", picture_of(4, 2, "89a"), 1,
       message_line("Unknown GIF file version!"), "dorvan640" + GIF87A_HINT},
      {"an extension block before the image", &DORVAN320, {"pic"}, "pic.GIF",
       picture_of(4, 2, "87a", {0x21, 0xF9, 4, 0, 0, 0, 0, 0}), 1,
       leave + message_line("Extension block encountered ... not supported by this program!"),
       "dorvan320" + GIF87A_HINT},
      {"larger than the screen", &DORVAN640, {"pic", "P"}, "pic.GIF", picture_of(700, 481), 0, FAREWELL,
       "dorvan640: the picture is 700x481 pixels; the screen shows its top-left 640x480\n"},
      {"larger than the screen, mode D", &DORVAN640, {"pic", "D"}, "pic.GIF", picture_of(700, 481), 0,
       "Image is:  700 x 481 pixels, 2 colors.\n" + FAREWELL, ""},
      {"as large as the screen", &DORVAN640, {"pic"}, "pic.GIF", picture_of(640, 480), 0, FAREWELL, ""},
      {"too wide for dorvan320", &DORVAN320, {"pic", "i"}, "pic.GIF", picture_of(321, 2), 1,
       leave + message_line("Image is wider than 320 pixels"),
       "dorvan320: dorvan640 shows pictures up to 640x480 dot for dot: dorvan640 pic i\n"},
      {"too tall for dorvan320, in mode D", &DORVAN320, {"pic.gif", "D"}, "pic.gif.GIF", picture_of(2, 241), 1,
       message_line("Image is taller than 240 pixels"),
       "dorvan320: dorvan640 shows pictures up to 640x480 dot for dot: dorvan640 pic.gif D\n"},
      {"vantoro, the name with its extension", nullptr, {"pic.512"}, "pic.512",
       random_bytes(PICTURE_FILE_BYTES, 1), 1, "Can't open 512 color file!\n",
       "vantoro: cannot read pic.512.512: No such file or directory\n"
       "vantoro: give the picture file's name without its extension: vantoro pic\n"},
      {"vantoro, a file too short", nullptr, {"pic"}, "pic.512", random_bytes(1000, 1), 1,
       "Error reading 512 color file!\n", "vantoro: cannot read pic.512: it ends before the 345600 bytes of a picture file\n"},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = run_with_file(
        {.program = c.program ? c.program->path : VANTORO_PATH, .arguments = c.arguments, .dump = false}, c.file_name,
        c.file_name.empty() ? nullptr : &c.file);
    EXPECT_EQ(outcome.exit_status, c.status);
    EXPECT_TRUE(outcome.standard_output.ends_with(c.output))
        << "output " << printable(outcome.standard_output) << ", wanted it to end with " << printable(c.output);
    EXPECT_EQ(outcome.standard_error, c.error);
  }
}

}  // namespace
