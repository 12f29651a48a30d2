// Advice on standard error where a user may not know what to do next: the
// name typed with its extension, a picture the programs do not take, one
// larger than the screen. Standard output and the status stay as they are.
#include <gtest/gtest.h>

#include "gif87a/gif_writer.h"
#include "tests/support/machine_expect.h"
#include "tests/support/picture_model.h"

using namespace testing_support;
namespace gw = gif_writer;

namespace {

// The run of dorvangif, from the program's folder, that makes a GIF87a
// picture that the program takes of SOURCE, written as TARGET (each as the
// shell is to see it), then the program's run on RUN, all as typed: the
// program by the path the test started it with.
std::string conversion(const Program& program, const std::string& source, const std::string& target,
                       const std::string& run) {
  const std::string path = program.path;
  return path.substr(0, path.rfind('/') + 1) + "dorvangif " + (program.magnifying ? "320 " : "640 ") + source + " " +
         target + " && " + path + " " + run + "\n";
}

// FOUND as the hint names it, and as the shell is to see it in the command.
std::string not_taken(const Program& program, const std::string& found, const std::string& found_word,
                      const std::string& why, const std::string& target, const std::string& run) {
  return std::string(program.name) + ": " + found + " " + why +
         ", and only GIF87a pictures without extension blocks before the image are taken; dorvangif makes one of "
         "its first frame that fits the screen: " + conversion(program, found_word, target, run);
}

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

std::vector<std::uint8_t> interlaced_picture() {
  std::vector<std::uint8_t> bytes = picture_of(4, 4);
  bytes[13 + 6 + 9] |= 0x40;  // the image descriptor's flags, after the 2-entry table
  return bytes;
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
      {"a GIF89a picture, found case-blind", &DORVAN640, {"PIC", "D"}, "pic.gif", picture_of(4, 2, "89a"), 1,
       message_line("Unknown GIF file version!"),
       not_taken(DORVAN640, "pic.gif", "pic.gif", "is a GIF89a picture", "'PIC~1.GIF'", "'PIC~1' D")},
      {"an extension block before the image", &DORVAN320, {"pic"}, "pic.GIF",
       picture_of(4, 2, "87a", {0x21, 0xF9, 4, 0, 0, 0, 0, 0}), 1,
       leave + message_line("Extension block encountered ... not supported by this program!"),
       not_taken(DORVAN320, "pic.GIF", "pic.GIF", "has extension blocks before its image", "'PIC~1.GIF'", "'PIC~1'")},
      {"a PNG picture named .GIF, in a folder with a space", &DORVAN640, {"my pics/pic", "I"}, "my pics/pic.GIF",
       {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, 1, message_line("This is not a GIF file!"),
       not_taken(DORVAN640, "my pics/pic.GIF", "'my pics/pic.GIF'", "is a PNG picture, not a GIF", "'my pics/PIC~1.GIF'",
                 "'my pics/PIC~1' I")},
      {"a picture of another kind named with its extension", &DORVAN640, {"rose.png"}, "rose.png",
       {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, 1, leave + message_line("Unable to open", "rose.png.GIF", "image file!"),
       "dorvan640: rose.png is no GIF picture; dorvangif makes a GIF87a picture of it that fits the screen: " +
           conversion(DORVAN640, "rose.png", "ROSE.GIF", "ROSE")},
      {"an interlaced picture", &DORVAN640, {"pic", "P"}, "pic.GIF", interlaced_picture(), 0, FAREWELL,
       "dorvan640: pic.GIF is interlaced: its rows are shown in the order stored, as the Z-100 showed them; "
       "dorvangif rewrites it row by row: " + conversion(DORVAN640, "pic.GIF", "'PIC~1.GIF'", "'PIC~1' P")},
      {"an interlaced picture, mode D", &DORVAN640, {"pic", "D"}, "pic.GIF", interlaced_picture(), 0,
       "Image is:  4 x 4 pixels, 2 colors.\n" + FAREWELL, ""},
      {"an option", &DORVAN320, {"--help"}, "", {}, 1, leave + message_line("Unable to open", "--help.GIF", "image file!"),
       "dorvan320: options are not taken: run dorvan320 alone for its usage text, or give a picture's name without "
       "its extension and a mode: dorvan320 NAME I\n"},
      {"a name too long, in a folder", &DORVAN640, {std::string(70, 'd') + "/" + std::string(10, 'x'), "I"}, "", {}, 1,
       message_line("File name too long:", std::string(70, 'd') + "/" + std::string(10, 'x')),
       "dorvan640: a name of at most 75 characters is taken, its folders included; run it from the picture's folder: "
       "cd " + std::string(70, 'd') + " && dorvan640 " + std::string(10, 'x') + " I\n"},
      {"a name too long by itself", &DORVAN640, {std::string(80, 'x')}, "", {}, 1,
       message_line("File name too long:", std::string(80, 'x')),
       "dorvan640: a name of at most 75 characters is taken, its folders included; give the picture a shorter name\n"},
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
      {"vantoro without a name", nullptr, {}, "", {}, 1, "Can't open 512 color file!\n",
       "vantoro: cannot read .512: No such file or directory\n"
       "vantoro: give the name of a picture file that dorvan320 or dorvan640 saved, without its extension: vantoro "
       "NAME, or vantoro NAME p to see it built plane by plane\n"},
      {"vantoro, a name too long", nullptr, {std::string(80, 'x')}, "", {}, 1,
       "File name too long: " + std::string(80, 'x') + "\n",
       "vantoro: a name of at most 75 characters is taken, its folders included; run it from the picture file's "
       "folder\n"},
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
