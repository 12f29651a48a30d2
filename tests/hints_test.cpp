// Advice on standard error where a user may not know what to do next: the
// name typed with its extension, a picture the programs do not take, one
// larger than the screen, a picture found under the name with another
// extension, a name with spaces typed unquoted. Every run printed names the
// program as it was started. Standard output and the status stay as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "gif87a/gif_writer.h"
#include "tests/support/machine_expect.h"
#include "tests/support/picture_model.h"
#include "tests/support/screen_check.h"

using namespace testing_support;
namespace fs = std::filesystem;
namespace gw = gif_writer;

namespace {

// The system's PATH alone: nothing of the build is on it.
const std::map<std::string, std::string> SYSTEM_PATH = {{"PATH", "/usr/bin:/bin"}, {"Z100_WINDOW", "0"}};

// The run of dorvangif beside the program (build/, as the program was
// started) that makes a GIF87a picture that the program takes of SOURCE,
// for the screen SIZE (640 or 320), written as TARGET (each as the shell is
// to see it), and the run that follows it.
std::string conversion(const std::string& size, const std::string& source, const std::string& target,
                       const std::string& run) {
  // SOURCE, TARGET and RUN go in as they are, so the caller quotes them. The && lets RUN start
  // only when dorvangif succeeds. With "640", "photo.jpg", "PHOTO.GIF" and "build/dorvan640 PHOTO
  // I" the result is build/dorvangif 640 photo.jpg PHOTO.GIF && build/dorvan640 PHOTO I, ended by
  // a newline.
  return "build/dorvangif " + size + " " + source + " " + target + " && " + run + "\n";
}

// FOUND as the hint names it, FOUND_WORD as the shell is to see it.
std::string not_taken(const std::string& program, const std::string& found, const std::string& found_word,
                      const std::string& why, const std::string& size, const std::string& target,
                      const std::string& run) {
  // The found name stands twice, once in the sentence and once in the command. The command follows
  // the last colon and space of the line, which is where the test that follows the commands cuts
  // it out, so nothing after that point may hold another colon and space.
  return program + ": " + found + " " + why +
         ", and only GIF87a pictures without extension blocks before the image are taken; dorvangif makes one of "
         "its first frame that fits the screen: " + conversion(size, found_word, target, run);
}

// The first line of the advice when a file does not open. NAME is the one the program tried, its
// added extension included, and already quoted where a shell would need it. The newline at the end
// lets a case append its hint with a plain +.
std::string cannot_read(const std::string& program, const std::string& name,
                        const std::string& reason = "No such file or directory") {
  // The default reason is the system's text for a missing file, which is what nearly every case in
  // the tables meets.
  return program + ": cannot read " + name + ": " + reason + "\n";
}

// A valid GIF of one flat colour, made only to be recognised, measured or refused. The version and
// the bytes before the image are parameters because each of them alone makes the programs refuse a
// picture that is otherwise good.
std::vector<std::uint8_t> picture_of(std::uint16_t width, std::uint16_t height, const std::string& version = "87a",
                                     const std::vector<std::uint8_t>& before_image = {}) {
  gw::File file;
  file.version = version;
  file.width = width;
  file.height = height;
  // Two entries take 6 bytes. interlaced_picture() counts on that size to find the image
  // descriptor, so a longer table here means a new offset there.
  file.global_table = {{0, 0, 0}, {0xFF, 0xFF, 0xFF}};
  file.before_image = before_image;
  // GIF allows no code size below 2, even for two colours.
  file.min_code_size = 2;
  // All pixels have index 1, white. Widening before the multiplication keeps the product out of
  // int, which 65535 x 65535 would overflow.
  const std::vector<std::uint8_t> pixels(std::size_t{width} * height, 1);
  gw::EncodeOptions options;
  // The size is given twice, to the file and to the encoder. They have to agree, since a decoder
  // takes the width of the first codes from the one stored in the file.
  options.min_code_size = 2;
  file.image_data = gw::sub_blocks(gw::lzw_encode(pixels, options));
  return gw::serialize(file);
}

std::vector<std::uint8_t> interlaced_picture() {
  std::vector<std::uint8_t> bytes = picture_of(4, 4);
  // The offset is 28: 13 bytes of signature and screen descriptor, 6 of colour table, then 9 of
  // image separator, position and size. Only the bit is set and no row is moved, which is enough
  // because all rows are alike. It holds only while nothing stands before the image.
  bytes[13 + 6 + 9] |= 0x40;  // the image descriptor's flags, after the 2-entry table
  return bytes;
}

// In the hint cases these few bytes are the whole file, with no picture behind them, so the advice
// expected there cannot depend on the picture being decoded.
const std::vector<std::uint8_t> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const std::vector<std::uint8_t> JPEG_SIGNATURE = {0xFF, 0xD8, 0xFF, 0xE0};

// One run and all that it must leave behind. Status and standard error are compared exactly,
// standard output only at its end.
struct HintCase {
  const char* label;
  // A pointer, so that vantoro, which is run by its path alone, can share the table with the two
  // dorvan programs.
  const Program* program;  // nullptr: vantoro
  std::vector<std::string> arguments;
  std::string file_name;   // written into the run's folder; empty: none
  std::vector<std::uint8_t> file;
  int status;
  std::string output;      // the end of standard output
  std::string error;       // all of standard error; {folder} stands for the run's folder
  // The commands in the hints repeat the folder part of this. Started as "my tools/dorvan320" the
  // hint names 'my tools/vantoro'; started as plain "dorvan640" it names plain vantoro. It has a
  // default so that a case may leave it out.
  std::string started_as = "";  // argv[0]; empty: build/ and the program's name
};

// Each case gets its own run in a folder that holds at most the one file named in the case.
// Comparing the whole of standard error proves both that the hint is there and that nothing else
// is said.
TEST(Hints, ToldOnStandardErrorBesideTheProgramsOwnLine) {
  // The text expected ahead of a message once the console has been entered. The mode D cases leave
  // it out. As only the end of the output is compared, a case without it says nothing about what
  // came before its message.
  const std::string leave = CONSOLE_LEAVE_TEXT;
  const std::string unable = leave + message_line("Unable to open", "pic.GIF", "image file!");
  // Converted copies get a name of at most eight capitals without spaces: "My Holiday Photo.JPG"
  // becomes MYHOLIDA.GIF and photo.jpg becomes PHOTO.GIF. A source that is pic.GIF already would
  // collide with PIC.GIF, as names are found case-blind, so its copy is PIC~1.GIF, quoted for the
  // shell because of the tilde.
  const std::vector<HintCase> cases = {
      {"the name with its extension", &DORVAN640, {"rose.gif", "I"}, "rose.gif", small_gif(), 1,
       leave + message_line("Unable to open", "rose.gif.GIF", "image file!"),
       cannot_read("dorvan640", "rose.gif.GIF") +
           "dorvan640: give the picture's name without its extension: build/dorvan640 rose I\n"},
      {"a control character in the name, shown as text", &DORVAN640, {"a\x1b" "b.gif", "I"}, "", {}, 1,
       leave + message_line("Unable to open", "a\x1b" "b.gif.GIF", "image file!"),
       cannot_read("dorvan640", "'a'$'\\033''b.gif.GIF'") +
           "dorvan640: give the picture's name without its extension: build/dorvan640 'a'$'\\033''b' I\n"},
      {"the name with its extension in capitals, no mode", &DORVAN320, {"sub/ROSE.GIF"}, "", {}, 1,
       leave + message_line("Unable to open", "sub/ROSE.GIF.GIF", "image file!"),
       cannot_read("dorvan320", "sub/ROSE.GIF.GIF") +
           "dorvan320: give the picture's name without its extension: build/dorvan320 sub/ROSE\n"},
      {"a missing name without extension", &DORVAN640, {"rose", "D"}, "", {}, 1,
       message_line("Unable to open", "rose.GIF", "image file!"), cannot_read("dorvan640", "rose.GIF")},
      {"a GIF89a picture, found case-blind", &DORVAN640, {"PIC", "D"}, "pic.gif", picture_of(4, 2, "89a"), 1,
       message_line("Unknown GIF file version!"),
       not_taken("dorvan640", "pic.gif", "pic.gif", "is a GIF89a picture", "640", "'PIC~1.GIF'",
                 "build/dorvan640 'PIC~1' D")},
      {"an extension block before the image", &DORVAN320, {"pic"}, "pic.GIF",
       picture_of(4, 2, "87a", {0x21, 0xF9, 4, 0, 0, 0, 0, 0}), 1,
       leave + message_line("Extension block encountered ... not supported by this program!"),
       not_taken("dorvan320", "pic.GIF", "pic.GIF", "has extension blocks before its image", "320", "'PIC~1.GIF'",
                 "build/dorvan320 'PIC~1'")},
      {"a PNG picture named .GIF, in a folder with a space", &DORVAN640, {"my pics/pic", "I"}, "my pics/pic.GIF",
       PNG_SIGNATURE, 1, message_line("This is not a GIF file!"),
       not_taken("dorvan640", "'my pics/pic.GIF'", "'my pics/pic.GIF'", "is a PNG picture, not a GIF", "640",
                 "'my pics/PIC~1.GIF'", "build/dorvan640 'my pics/PIC~1' I")},
      {"a picture of another kind named with its extension", &DORVAN640, {"rose.png"}, "rose.png", PNG_SIGNATURE, 1,
       leave + message_line("Unable to open", "rose.png.GIF", "image file!"),
       cannot_read("dorvan640", "rose.png.GIF") +
           "dorvan640: rose.png is no GIF picture; dorvangif makes a GIF87a picture of it that fits the screen: " +
           conversion("640", "rose.png", "ROSE.GIF", "build/dorvan640 ROSE")},
      {"a photo under the name, found by its extension", &DORVAN640, {"photo", "I"}, "photo.jpg", JPEG_SIGNATURE, 1,
       leave + message_line("Unable to open", "photo.GIF", "image file!"),
       cannot_read("dorvan640", "photo.GIF") +
           "dorvan640: photo.jpg is no GIF picture; dorvangif makes a GIF87a picture of it that fits the screen: " +
           conversion("640", "photo.jpg", "PHOTO.GIF", "build/dorvan640 PHOTO I")},
      {"a picture under the name in another case, in a folder", &DORVAN320, {"pics/photo"}, "Pics/Photo.PNG",
       PNG_SIGNATURE, 1, leave + message_line("Unable to open", "pics/photo.GIF", "image file!"),
       cannot_read("dorvan320", "pics/photo.GIF") +
           "dorvan320: Pics/Photo.PNG is no GIF picture; dorvangif makes a GIF87a picture of it that fits the "
           "screen: " + conversion("320", "Pics/Photo.PNG", "Pics/PHOTO.GIF", "build/dorvan320 Pics/PHOTO")},
      {"a picture file named with its extension", &DORVAN640, {"sample.512"}, "sample.512",
       random_bytes(PICTURE_FILE_BYTES, 2), 1, leave + message_line("Unable to open", "sample.512.GIF", "image file!"),
       cannot_read("dorvan640", "sample.512.GIF") +
           "dorvan640: sample.512 is a picture file that dorvan320 or dorvan640 saved; vantoro shows it: "
           "build/vantoro sample\n"},
      {"a missing picture file named with its extension", &DORVAN640, {"sample.512", "D"}, "", {}, 1,
       message_line("Unable to open", "sample.512.GIF", "image file!"), cannot_read("dorvan640", "sample.512.GIF")},
      {"a picture file under the name, started from a folder with a space", &DORVAN320, {"sample", "P"}, "SAMPLE.512",
       random_bytes(PICTURE_FILE_BYTES, 3), 1, leave + message_line("Unable to open", "sample.GIF", "image file!"),
       cannot_read("dorvan320", "sample.GIF") +
           "dorvan320: SAMPLE.512 is a picture file that dorvan320 or dorvan640 saved; vantoro shows it: "
           "'my tools/vantoro' sample\n",
       "my tools/dorvan320"},
      {"a picture file named with its extension, started from PATH", &DORVAN640, {"sample.512"}, "sample.512",
       random_bytes(PICTURE_FILE_BYTES, 2), 1, leave + message_line("Unable to open", "sample.512.GIF", "image file!"),
       cannot_read("dorvan640", "sample.512.GIF") +
           "dorvan640: sample.512 is a picture file that dorvan320 or dorvan640 saved; vantoro shows it: vantoro "
           "sample\n",
       "dorvan640"},
      {"a name with a space typed unquoted", &DORVAN640, {"my", "photo"}, "my photo.gif", small_gif(), 1,
       leave + message_line("Unable to open", "my.GIF", "image file!"),
       "dorvan640: only the first letter of the mode counts: \"photo\" is taken as P (Korvex 640x480)\n" +
           cannot_read("dorvan640", "my.GIF") +
           "dorvan640: a name with spaces is typed in quotes: build/dorvan640 'my photo'\n"},
      {"a photo whose name has spaces, typed unquoted", &DORVAN640, {"my", "holiday", "photo"},
       "My Holiday Photo.JPG", JPEG_SIGNATURE, 1, leave + message_line("Unable to open", "my.GIF", "image file!"),
       "dorvan640: only the first letter of the mode counts: \"holiday\" is taken as interlace 640x480, as every "
       "first letter but D and P is\n" +
           cannot_read("dorvan640", "my.GIF") +
           "dorvan640: 'My Holiday Photo.JPG' is no GIF picture; dorvangif makes a GIF87a picture of it that fits "
           "the screen: " +
           conversion("640", "'My Holiday Photo.JPG'", "MYHOLIDA.GIF", "build/dorvan640 MYHOLIDA")},
      {"an interlaced picture", &DORVAN640, {"pic", "P"}, "pic.GIF", interlaced_picture(), 0, FAREWELL,
       "dorvan640: pic.GIF is interlaced: its rows are shown in the order stored, as the Z-100 showed them; "
       "dorvangif rewrites it row by row: " +
           conversion("640", "pic.GIF", "'PIC~1.GIF'", "build/dorvan640 'PIC~1' P")},
      {"an interlaced picture, mode D", &DORVAN640, {"pic", "D"}, "pic.GIF", interlaced_picture(), 0,
       "Image is:  4 x 4 pixels, 2 colors.\n" + FAREWELL, ""},
      {"an option", &DORVAN320, {"--help"}, "", {}, 1, leave + message_line("Unable to open", "--help.GIF", "image file!"),
       cannot_read("dorvan320", "--help.GIF") +
           "dorvan320: options are not taken: run build/dorvan320 alone for its usage text, or give a picture's name "
           "without its extension and a mode: build/dorvan320 NAME I\n"},
      {"a name too long, in a folder", &DORVAN640, {std::string(70, 'd') + "/" + std::string(10, 'x'), "I"}, "", {}, 1,
       message_line("File name too long:", std::string(70, 'd') + "/" + std::string(10, 'x')),
       "dorvan640: a name of at most 75 characters is taken, its folders included; run it from the picture's folder: "
       "cd " + std::string(70, 'd') + " && {folder}/build/dorvan640 " + std::string(10, 'x') + " I\n"},
      {"a name too long by itself", &DORVAN640, {std::string(80, 'x')}, "", {}, 1,
       message_line("File name too long:", std::string(80, 'x')),
       "dorvan640: a name of at most 75 characters is taken, its folders included; give the picture a shorter name\n"},
      {"larger than the screen", &DORVAN640, {"pic", "P"}, "pic.GIF", picture_of(700, 481), 0, FAREWELL,
       "dorvan640: the picture is 700x481 pixels; the screen shows its top-left 640x480; this makes a copy that "
       "fits: " + conversion("640", "pic.GIF", "'PIC~1.GIF'", "build/dorvan640 'PIC~1' P")},
      {"larger than the screen, mode D", &DORVAN640, {"pic", "D"}, "pic.GIF", picture_of(700, 481), 0,
       "Image is:  700 x 481 pixels, 2 colors.\n" + FAREWELL, ""},
      {"as large as the screen", &DORVAN640, {"pic"}, "pic.GIF", picture_of(640, 480), 0, FAREWELL, ""},
      {"too wide for dorvan320", &DORVAN320, {"pic", "i"}, "pic.GIF", picture_of(321, 2), 1,
       leave + message_line("Image is wider than 320 pixels"),
       "dorvan320: dorvan640 shows pictures up to 640x480 dot for dot: build/dorvan640 pic i\n"},
      {"too tall for dorvan320, in mode D, started from PATH", &DORVAN320, {"pic.gif", "D"}, "pic.gif.GIF",
       picture_of(2, 241), 1, message_line("Image is taller than 240 pixels"),
       "dorvan320: dorvan640 shows pictures up to 640x480 dot for dot: dorvan640 pic.gif D\n", "dorvan320"},
      {"vantoro, the name with its extension", nullptr, {"pic.512"}, "pic.512",
       random_bytes(PICTURE_FILE_BYTES, 1), 1, "Can't open 512 color file!\n",
       cannot_read("vantoro", "pic.512.512") +
           "vantoro: give the picture file's name without its extension: build/vantoro pic\n"},
      {"vantoro without a name", nullptr, {}, "", {}, 1, "Can't open 512 color file!\n",
       cannot_read("vantoro", ".512") +
           "vantoro: give the name of a picture file that dorvan320 or dorvan640 saved, without its extension: "
           "build/vantoro NAME, or build/vantoro NAME p to see it built plane by plane\n"},
      {"vantoro, an option", nullptr, {"--help"}, "", {}, 1, "Can't open 512 color file!\n",
       cannot_read("vantoro", "--help.512") +
           "vantoro: options are not taken: give the name of a picture file that dorvan320 or dorvan640 saved, "
           "without its extension: build/vantoro NAME, or build/vantoro NAME p to see it built plane by plane\n"},
      {"vantoro, a GIF picture named with its extension", nullptr, {"photo.gif"}, "photo.gif", small_gif(), 1,
       "Can't open 512 color file!\n",
       cannot_read("vantoro", "photo.gif.512") +
           "vantoro: photo.gif is a GIF picture, which dorvan640 shows (dorvan320 doubles one of at most 320x240): "
           "build/dorvan640 photo\n"},
      {"vantoro, a GIF picture named without extension", nullptr, {"photo"}, "Photo.gif", small_gif(), 1,
       "Can't open 512 color file!\n",
       cannot_read("vantoro", "photo.512") +
           "vantoro: Photo.gif is a GIF picture, which dorvan640 shows (dorvan320 doubles one of at most 320x240): "
           "build/dorvan640 photo\n"},
      {"vantoro, a GIF's name whose picture file is there", nullptr, {"PHOTO.GIF"}, "photo.512",
       random_bytes(PICTURE_FILE_BYTES, 1), 1, "Can't open 512 color file!\n",
       cannot_read("vantoro", "PHOTO.GIF.512") +
           "vantoro: give the name without an extension, and photo.512 is shown: build/vantoro PHOTO\n"},
      {"vantoro, a name too long", nullptr, {std::string(80, 'x')}, "", {}, 1,
       "File name too long: " + std::string(80, 'x') + "\n",
       "vantoro: a name of at most 75 characters is taken, its folders included; run it from the picture file's "
       "folder\n"},
      {"vantoro, a file too short", nullptr, {"pic"}, "pic.512", random_bytes(1000, 1), 1,
       "Error reading 512 color file!\n", "vantoro: cannot read pic.512: it ends before the 345600 bytes of a picture file\n"},
  };
  // The cases are independent of each other, and the checks below are EXPECTs, so one that fails
  // does not stop the rest.
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A null program stands for vantoro here; its path also supplies the name in argv[0] when the
    // case gives none.
    const std::string program = c.program ? c.program->path : VANTORO_PATH;
    // argv[0] is set apart from the path that is executed, so a case can look as if it was started
    // from PATH or from another folder while the built program runs. A null file pointer goes with
    // an empty file name.
    const Outcome outcome = run_with_file(
        {.program = program, .arguments = c.arguments, .dump = false,
         .started_as = c.started_as.empty() ? "build/" + fs::path(program).filename().string() : c.started_as},
        c.file_name, c.file_name.empty() ? nullptr : &c.file);
    // A copy, because the case is const and the folder's path is known only after the run.
    std::string error = c.error;
    // 8 is the length of "{folder}". Only the first one is replaced, so an expected text may hold
    // it once. The case of the long folder name needs it: after its cd, a relative build/ would no
    // longer lead to the program.
    if (const std::size_t at = error.find("{folder}"); at != std::string::npos) error.replace(at, 8, outcome.directory);
    EXPECT_EQ(outcome.exit_status, c.status);
    // What comes before the end differs by mode and is not judged here; printable() keeps control
    // codes out of the failure message.
    EXPECT_TRUE(outcome.standard_output.ends_with(c.output))
        << "output " << printable(outcome.standard_output) << ", wanted it to end with " << printable(c.output);
    // An empty expectation is a check as well: a picture of exactly 640x480, or a large one in
    // mode D, must bring no advice at all.
    EXPECT_EQ(outcome.standard_error, error);
  }
}

// Only the first letter of the mode counts. A word that names the mode its
// letter takes (whole or cut short) is taken silently; any other word of
// more than one letter is told which mode it gave: the second word of a
// name with a space, typed unquoted, or Korvex, which the usage text names.
TEST(Hints, AModeWordIsToldWhichModeItsFirstLetterGave) {
  // One mode word and the remark it must bring, without the fixed beginning that all the remarks
  // share.
  struct ModeWordCase {
    std::string mode;
    std::string told;  // after "dorvan640: only the first letter of the mode counts: "; empty: nothing
  };
  const std::string other = " is taken as interlace 640x480, as every first letter but D and P is";
  // The silent words are single letters, the empty word, and any beginning of display, progressive
  // or interlace(d), in either case. "Disp" is such a beginning; "dx" is not, and "displays" runs
  // one letter past the end, so both are told.
  const std::vector<ModeWordCase> cases = {
      {"I", ""}, {"x", ""}, {"", ""}, {"display", ""}, {"Disp", ""}, {"DISPLAY", ""}, {"Prog", ""},
      {"progressive", ""}, {"Interlace", ""}, {"interlaced", ""},
      {"photo", "\"photo\" is taken as P (Korvex 640x480)"},
      {"displays", "\"displays\" is taken as D (just display image specifications)"},
      {"dx", "\"dx\" is taken as D (just display image specifications)"},
      {"Image", "\"Image\" is taken as I (interlace 640x480)"},
      {"Korvex", "\"Korvex\"" + other},
      {"-p", "\"-p\"" + other},
  };
  // The remarks are the same for both programs, dorvan320 included; only the name in front
  // changes.
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const ModeWordCase& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " pic " + c.mode);
      // The picture opens and fits both programs, so a remark on the mode is the only thing that
      // can appear on standard error.
      const std::vector<std::uint8_t> picture = small_gif();
      // The x on standard input is the key for the modes that draw and then wait; mode D ends
      // without needing it.
      const Outcome outcome = run_with_file(
          {.program = program.path, .arguments = {"pic", c.mode}, .standard_input = "x", .trace = false, .dump = false},
          "pic.GIF", &picture);
      EXPECT_EQ(outcome.exit_status, 0);
      EXPECT_TRUE(outcome.standard_output.ends_with(FAREWELL)) << printable(outcome.standard_output);
      // The silent words must leave standard error empty, not merely without this sentence.
      EXPECT_EQ(outcome.standard_error,
                c.told.empty() ? "" : std::string(program.name) + ": only the first letter of the mode counts: " + c.told + "\n");
    }
  }
}

// The system's reason, beside "Unable to open": the file missing, a folder,
// a FIFO (opened without waiting for a writer), a file the user may not
// read.
TEST(Hints, APictureThatCannotBeOpenedIsToldWhy) {
  // One way for pic.GIF to fail to open, made in an empty folder before the run.
  struct ReasonCase {
    const char* label;
    // Puts the obstacle in the folder. An ASSERT in it returns from the function only and is
    // recorded as a failure of the test.
    std::function<void(const std::string& folder)> make;
    std::string reason;
    // Set where the run must be made as another user: root reads files whatever their mode, so as
    // root the refusal would never come.
    bool unprivileged = false;
  };
  const std::vector<ReasonCase> cases = {
      {"missing", [](const std::string&) {}, "No such file or directory"},
      {"a folder", [](const std::string& folder) { fs::create_directory(folder + "/pic.gif"); }, "Is a directory"},
      {"a FIFO",
       [](const std::string& folder) { ASSERT_EQ(::mkfifo((folder + "/PIC.GIF").c_str(), 0644), 0); },
       "not a plain file (a FIFO or a device)"},
      {"not readable by the user",
       [](const std::string& folder) {
         // A valid picture, so that the permission is the only thing in the way.
         write_file(folder + "/pic.GIF", small_gif());
         // Read and write for the owner alone, which shuts out the other user.
         ASSERT_EQ(::chmod((folder + "/pic.GIF").c_str(), 0600), 0);
         // The other user must still be able to enter and list the folder; otherwise the refusal
         // could come from the folder instead of the file.
         ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
       },
       "Permission denied", true},
  };
  // Empty when the tests do not run as root or when there is no user to change to.
  const std::string user = unprivileged_user();
  for (const Program& program : DORVAN_PROGRAMS) {
    for (const ReasonCase& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ", " + c.label);
      // Only this case is left out. GTEST_SKIP would end the whole test, with the other reasons
      // unchecked.
      if (c.unprivileged && user.empty()) {
        std::printf("skipped: %s, %s (not root, or no user 'nobody': cannot read as another user)\n", program.name,
                    c.label);
        continue;
      }
      // A fresh folder for each program and case, so that no obstacle of an earlier one is found
      // under the same name.
      const std::string folder = scratch_directory();
      c.make(folder);
      // Mode D keeps the console text out of the output, which lets the next checks compare it
      // whole.
      const Outcome outcome = run({.program = program.path, .arguments = {"pic", "D"}, .working_directory = folder,
                                   .trace = false, .dump = false, .user = c.unprivileged ? user : ""});
      EXPECT_EQ(outcome.exit_status, 1);
      EXPECT_EQ(outcome.standard_output, message_line("Unable to open", "pic.GIF", "image file!"));
      // The name is pic.GIF in each case, though the folder is made as pic.gif and the FIFO as
      // PIC.GIF: the message gives the name asked for, not the one found.
      EXPECT_EQ(outcome.standard_error, cannot_read(program.name, "pic.GIF", c.reason));
    }
  }
}

// ---------------------------------------------------------------------------
// Every hint that prints a command, followed as a new user follows it: the
// program started from the picture's folder as build/NAME, as the README
// has it, with only the system's PATH; the last line of standard error
// ends in the command, after its last ": "; a shell runs it as printed, in
// that folder, with the same PATH, and the program it names shows the
// picture.

// A picture of two halves: red on the left and blue on the right, or, with
// `stacked`, red above blue. Interlaced: its rows stored in the four passes.
std::vector<std::uint8_t> halves(std::uint16_t width, std::uint16_t height, bool stacked = false,
                                 const std::string& version = "87a", bool interlaced = false) {
  // Two colours in known places show whether the right part of the picture reached the screen, and
  // in the right order. Unlike interlaced_picture(), this one really stores its rows out of order.
  gw::File file;
  file.version = version;
  file.width = width;
  file.height = height;
  // Index 1 is red and index 2 blue. Four entries are what a code size of 2 can address.
  file.global_table = {{0, 0, 0}, {0xFF, 0, 0}, {0, 0, 0xFF}, {0xFF, 0xFF, 0xFF}};
  file.min_code_size = 2;
  // This only marks the file; the order of the rows below has to match it, or the picture would
  // come out scrambled when read properly.
  file.interlaced_flag = interlaced;
  // The picture's rows in the order in which they are stored.
  std::vector<int> rows;
  if (interlaced) {
    for (int pass : {0, 1, 2, 3}) {
      // GIF's four passes. For 32 rows they give 0, 8, 16, 24, then 4, 12, 20, 28, then eight rows
      // from 2 in steps of 4, then the odd ones. Place 20 in the file therefore holds row 9.
      const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
    }
  } else {
    for (int y = 0; y < height; ++y) rows.push_back(y);
  }
  std::vector<std::uint8_t> pixels;
  // The colour follows from y, the row's place in the picture, not from its place in the file.
  // With an odd size the middle row or column belongs to the second half.
  for (int y : rows)
    for (int x = 0; x < width; ++x) pixels.push_back(stacked ? (y < height / 2 ? 1 : 2) : (x < width / 2 ? 1 : 2));
  gw::EncodeOptions options;
  options.min_code_size = 2;
  file.image_data = gw::sub_blocks(gw::lzw_encode(pixels, options));
  return gw::serialize(file);
}

// The same halves, side by side, in a file of another kind that ImageMagick
// writes ("jpg:photo.jpg").
void made_by_imagemagick(const std::string& folder, const std::string& output) {
  // Two squares of 32x32 joined side by side give 64x32, the size of halves(64, 32), so the same
  // dots serve for both. The prefix in OUTPUT sets the format whatever the file's name says.
  const Outcome made = run({.program = "/usr/bin/convert",
                            .arguments = {"-size", "32x32", "xc:red", "-size", "32x32", "xc:blue", "+append", output},
                            .environment = SYSTEM_PATH, .working_directory = folder, .trace = false, .dump = false});
  // Ends this helper only; the test that calls it has to look for the failure itself.
  ASSERT_EQ(made.exit_status, 0) << "convert: " << made.standard_error;
}

// The picture file that dorvan640 saves of `name`.GIF at the key q.
void saved_by_dorvan640(const std::string& folder, const std::string& name) {
  // The GIF must be in the folder already, since the program reads it before it can save. The file
  // saved lands in the same folder, beside the GIF.
  const Outcome saved = run({.program = DORVAN640.path, .arguments = {name}, .environment = SYSTEM_PATH,
                             .standard_input = "q", .working_directory = folder, .trace = false, .dump = false});
  ASSERT_EQ(saved.exit_status, 0) << saved.standard_error;
}

// A dot of the screen: `colour` 'r' or 'b' at its brightest, the other
// components dark (a level apart, for a dither or a photo's coding).
struct Dot {
  // Screen coordinates, not picture coordinates: under dorvan320 they are twice those in the
  // picture.
  int x, y;
  char colour;
};

// Returns an empty string when all dots are right. It goes on after a wrong one, so that a failure
// shows every dot at once, which tells a shifted picture from a blank one.
std::string check_dots(const Screen& screen, const std::vector<Dot>& dots) {
  std::string wrong;
  for (const Dot& dot : dots) {
    const auto& levels = screen.at(dot.x, dot.y);
    const int red = levels[0], green = levels[1], blue = levels[2];
    // Levels run from 0 to 7, so 6 or 7 counts as bright and 0 or 1 as dark. 7,1,0 passes as red;
    // 5,0,0 does not, and white fails for both colours.
    const bool shown = dot.colour == 'r' ? red >= 6 && green <= 1 && blue <= 1 : blue >= 6 && red <= 1 && green <= 1;
    if (!shown)
      wrong += "dot (" + std::to_string(dot.x) + ", " + std::to_string(dot.y) + ") is " + std::to_string(red) + "," +
               std::to_string(green) + "," + std::to_string(blue) + ", wanted " + (dot.colour == 'r' ? "red" : "blue") +
               "; ";
  }
  return wrong;
}

// A mistake a new user can make, with the dots that must be on the screen after the printed
// command has been followed.
struct FollowCase {
  const char* label;
  // Serves three times: to find the program in the build folder, as argv[0] after build/, and as
  // the beginning that the hint's line must have.
  const char* program;  // as built: dorvan320, dorvan640, vantoro
  std::vector<std::string> arguments;
  std::function<void(const std::string& folder)> make;
  // These belong to the program that the command names, which may not be the one first run. The
  // 400x300 picture refused by dorvan320 is shown by dorvan640 undoubled, so x 350 is looked at as
  // it stands.
  std::vector<Dot> dots;
};

// Makes the folders on the way first, which the case with the picture in a long folder needs.
void write_halves(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  write_file(path, bytes);
}

// Each case runs twice: first the program with the user's mistake, then the command cut from its
// advice. The second run must succeed in silence and leave the right picture, so wrong quoting, a
// wrong path or an unusable target name all show up here.
TEST(Hints, EachCommandPrintedRunsAsPrintedAndThenShowsThePicture) {
  // Side by side, 64x32: red at x 8, blue at x 56; doubled by dorvan320.
  const std::vector<Dot> beside = {{8, 16, 'r'}, {56, 16, 'b'}};
  // Each coordinate is doubled: 8, 16 becomes 16, 32 and 56, 16 becomes 112, 32.
  const std::vector<Dot> beside_doubled = {{16, 32, 'r'}, {112, 32, 'b'}};
  // With the slash and a name of 10 the path is 81 characters, over the limit of 75, while the
  // name alone is well under it once the shell is in the folder.
  const std::string long_folder(70, 'd');
  const std::vector<FollowCase> cases = {
      {"a photo under the name", "dorvan640", {"photo"},
       [](const std::string& folder) { made_by_imagemagick(folder, "jpg:photo.jpg"); }, beside},
      {"a PNG under the name in another case, for dorvan320", "dorvan320", {"photo", "P"},
       [](const std::string& folder) { made_by_imagemagick(folder, "png:Photo.PNG"); }, beside_doubled},
      {"a picture of another kind named with its extension", "dorvan640", {"rose.png"},
       [](const std::string& folder) { made_by_imagemagick(folder, "png:rose.png"); }, beside},
      {"a photo whose name has spaces, typed unquoted", "dorvan640", {"my", "holiday", "photo"},
       [](const std::string& folder) { made_by_imagemagick(folder, "jpg:My Holiday Photo.JPG"); }, beside},
      {"a name with a space typed unquoted", "dorvan640", {"my", "photo"},
       [](const std::string& folder) { write_halves(folder + "/my photo.gif", halves(64, 32)); }, beside},
      {"the name with its extension", "dorvan640", {"rose.gif", "I"},
       [](const std::string& folder) { write_halves(folder + "/rose.gif", halves(64, 32)); }, beside},
      {"a GIF89a, for dorvan320", "dorvan320", {"pic"},
       [](const std::string& folder) { write_halves(folder + "/pic.gif", halves(64, 32, false, "89a")); },
       beside_doubled},
      // Shown as stored, screen row 20 would be the picture's row 9, red.
      {"an interlaced picture", "dorvan640", {"rows"},
       [](const std::string& folder) { write_halves(folder + "/rows.gif", halves(16, 32, true, "87a", true)); },
       {{8, 4, 'r'}, {8, 20, 'b'}}},
      // Fitted it is 640x200; of the picture as it is, x 600 is in the red half.
      {"larger than the screen", "dorvan640", {"big", "P"},
       [](const std::string& folder) { write_halves(folder + "/big.gif", halves(1280, 400)); },
       {{20, 100, 'r'}, {600, 100, 'b'}}},
      {"too large for dorvan320", "dorvan320", {"big"},
       [](const std::string& folder) { write_halves(folder + "/big.gif", halves(400, 300)); },
       {{20, 150, 'r'}, {350, 150, 'b'}}},
      {"a picture file named with its extension", "dorvan640", {"sample.512"},
       [](const std::string& folder) {
         // The order matters: the picture file is saved from this GIF, and afterwards both are in
         // the folder.
         write_halves(folder + "/sample.gif", halves(64, 32));
         saved_by_dorvan640(folder, "sample");
       },
       beside},
      {"vantoro given a GIF picture's name", "vantoro", {"photo.gif"},
       [](const std::string& folder) { write_halves(folder + "/photo.gif", halves(64, 32)); }, beside},
      {"vantoro given a GIF picture's name without extension", "vantoro", {"photo"},
       [](const std::string& folder) { write_halves(folder + "/photo.gif", halves(64, 32)); }, beside},
      {"vantoro given a GIF picture's name, its picture file beside it", "vantoro", {"PHOTO.GIF"},
       [](const std::string& folder) {
         // The GIF stays beside the file saved from it, so vantoro has two answers to choose from;
         // the case is about the advice given when its own kind of file is there.
         write_halves(folder + "/photo.gif", halves(64, 32));
         saved_by_dorvan640(folder, "photo");
       },
       beside},
      {"a name too long, in a folder", "dorvan640", {long_folder + "/" + std::string(10, 'x'), "I"},
       [long_folder](const std::string& folder) {
         // The folder's name is captured by copy, so the case does not depend on the local
         // variable.
         write_halves(folder + "/" + long_folder + "/" + std::string(10, 'x') + ".gif", halves(64, 32));
       },
       beside},
  };
  const fs::path build = fs::path(DORVAN640.path).parent_path();
  for (const FollowCase& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ", " + c.label);
    const std::string folder = scratch_directory();
    // The commands are printed with a relative build/, so the picture's folder needs an entry of
    // that name for the shell to find the programs.
    fs::create_directory_symlink(build, folder + "/build");
    c.make(folder);
    // An ASSERT that failed inside make() has returned only from there. Without this check the run
    // would go on without its file and report a second, misleading failure.
    if (testing::Test::HasFatalFailure()) continue;
    // No screen file is asked for here. A picture that this run draws itself, such as the
    // interlaced one in its stored order, can thus not be taken for the result of the command.
    const Outcome advised = run({.program = (build / c.program).string(), .arguments = c.arguments,
                                 .environment = SYSTEM_PATH, .standard_input = "x", .working_directory = folder,
                                 .trace = false, .dump = false, .started_as = std::string("build/") + c.program});
    std::string last_line = advised.standard_error;
    if (last_line.ends_with('\n')) last_line.pop_back();
    // The text after the last remaining newline, or all of it when there is one line only. The
    // earlier lines, such as the one saying what could not be read, hold no command.
    last_line = last_line.substr(last_line.rfind('\n') == std::string::npos ? 0 : last_line.rfind('\n') + 1);
    // The search goes from the end because a hint has other colons before its command. From
    // "dorvan640: give the picture's name without its extension: build/dorvan640 rose I" it takes
    // build/dorvan640 rose I.
    const std::size_t colon = last_line.rfind(": ");
    // This stops a run that said nothing or ended in some other program's line. A bare "cannot
    // read" line gets through, but its reason is then run as a command and fails by its exit
    // status.
    if (!last_line.starts_with(std::string(c.program) + ": ") || colon == std::string::npos) {
      ADD_FAILURE() << "no hint with a command: " << advised.standard_error;
      continue;
    }
    const std::string command = last_line.substr(colon + 2);
    std::map<std::string, std::string> environment = SYSTEM_PATH;
    // Added to a copy for the second run only, and absolute, so that it holds even when the
    // command changes folder.
    environment["Z100_SCREEN"] = folder + "/screen.png";
    // Bounded, so that a command that waits fails the test instead of hanging it.
    const Outcome followed =
        run({.program = "/usr/bin/timeout", .arguments = {"60", "/bin/sh", "-c", command}, .environment = environment,
             .standard_input = "x", .working_directory = folder, .trace = false, .dump = false});
    // A failing dorvangif shows here too, as && passes its status on; a command stopped by timeout
    // gives 124.
    EXPECT_EQ(followed.exit_status, 0) << "`" << command << "`: " << followed.standard_error;
    // Following the advice must not lead to more advice: a converted copy has to fit the screen,
    // have its rows in order and be of the kind taken.
    EXPECT_EQ(followed.standard_error, "") << "`" << command << "`";
    // A command can end well without drawing, so the file is looked for before it is read.
    if (!fs::is_regular_file(folder + "/screen.png")) {
      ADD_FAILURE() << "`" << command << "` showed nothing";
      continue;
    }
    EXPECT_EQ(check_dots(read_screen_png(folder + "/screen.png"), c.dots), "") << "`" << command << "`";
  }
}

}  // namespace
