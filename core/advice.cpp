#include "core/advice.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "core/command_line.h"
#include "core/pixel_writer.h"
#include "core/shell_words.h"
#include "core/short_name.h"
#include "platform/z100.h"

namespace {

constexpr std::size_t GIF_EXTENSION_LENGTH = 4;
constexpr char PICTURE_FILE_EXTENSION[] = ".512";
// Built and installed beside the DORVAN programs.
constexpr char CONVERSION_TOOL[] = "dorvangif";

// The extensions of the pictures people have, looked for (in any case, in
// this order) beside a name typed without one: those ImageMagick reads.
constexpr const char* PICTURE_EXTENSIONS[] = {".jpg", ".jpeg", ".jfif", ".png", ".webp", ".heic", ".heif", ".avif", ".bmp",
                                              ".tif", ".tiff", ".pcx", ".tga", ".ppm", ".pgm", ".pbm", ".pnm"};

std::string without_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::size_t slash = name.rfind('/');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? name : name.substr(0, dot);
}

// The run of `program` (a word for the shell) on `base`, with the mode as
// typed.
std::string run_with(const std::string& program, const std::string& base) {
  std::string run = program + " " + shell_word(base);
  if (mode_argument) run += " " + shell_word(mode_argument);
  return run;
}

// The run of this program on `base`, as it was started, so that it can be
// typed as printed.
std::string run_of(const std::string& base) { return run_with(shell_word(started_as), base); }

bool opens(const std::string& name);

// The folder part of a path, with its slash; empty for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The run of dorvangif, which lies beside this program, on `source`, then
// of this program on what it makes: an MS-DOS name of the source's own
// beside it (HOLIDAYP.GIF, or HOLIDA~1.GIF ... where taken in any case, as
// MS-DOS finds names), so that a real Z-100 takes the picture and the .512
// saved of it. The picture made is the first frame, flattened on white,
// fitted within the screen keeping its aspect, its colours chosen among
// those the board shows, rows in order and nothing but the image.
std::string conversion(const std::string& source) {
  const std::string folder = folder_of(source);
  const std::string name = short_picture_name(source.substr(folder.size()),
                                              [&folder](const std::string& candidate) { return opens(folder + candidate); });
  const std::string screen = largest_shown_picture();
  return program_beside(started_as, CONVERSION_TOOL) + " " + screen.substr(0, screen.find('x')) + " " +
         shell_word(source) + " " + shell_word(folder + name) + " && " +
         run_of(folder + name.substr(0, name.size() - GIF_EXTENSION_LENGTH));
}

// The command for the picture file the program opened.
std::string conversion_of_opened_file() { return conversion(z100::dos_found_name()); }

bool opens(const std::string& name) {
  std::FILE* file = z100::dos_open(name.c_str(), "rb");
  if (file) z100::dos_close(file);
  return file != nullptr;
}

bool has_extension(const std::string& name, const char* extension) {
  const std::size_t length = std::strlen(extension);
  return name.size() > length && strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

// NAME with the extension of a kind of picture opens; dos_found_name() then
// names it.
bool opens_as_picture(const std::string& name) {
  for (const char* extension : PICTURE_EXTENSIONS)
    if (opens(name + extension)) return true;
  return false;
}

// The picture file just opened, named `base` without its extension.
void advise_vantoro(const std::string& base) {
  const std::string shown = z100::dos_quoted_name(z100::dos_found_name());
  hint("%s is a picture file that dorvan320 or dorvan640 saved; vantoro shows it: %s %s", shown.c_str(),
       program_beside(started_as, "vantoro").c_str(), shell_word(base).c_str());
}

// The arguments from the name on, joined by single blanks as the shell had
// them before it split them; empty when there was one.
std::string words_typed() {
  if (arguments_typed_count < 2) return "";
  std::string joined = arguments_typed[0];
  for (int i = 1; i < arguments_typed_count; ++i) joined += std::string(" ") + arguments_typed[i];
  return joined;
}

// This program as it can be started from another folder: a folder it was
// started from made whole with the current one.
std::string program_from_anywhere() {
  std::string program = started_as;
  char folder[PATH_MAX];
  if (program.find('/') != std::string::npos && program[0] != '/' && getcwd(folder, sizeof folder))
    program = std::string(folder) + "/" + program;
  return shell_word(program);
}

}  // namespace

void advise_conversion(const char* why) {
  const std::string shown = z100::dos_quoted_name(z100::dos_found_name());
  hint("%s %s, and only GIF87a pictures without extension blocks before the image are taken; dorvangif makes one "
       "of its first frame that fits the screen: %s",
       shown.c_str(), why, conversion_of_opened_file().c_str());
}

void advise_interlaced() {
  const std::string shown = z100::dos_quoted_name(z100::dos_found_name());
  hint("%s is interlaced: its rows are shown in the order stored, as the Z-100 showed them; dorvangif rewrites it "
       "row by row: %s",
       shown.c_str(), conversion_of_opened_file().c_str());
}

void advise_unopened_name() {
  const std::string typed = picture_argument;
  const std::size_t length = typed.size();
  // The name typed with its extension (tab completion gives it), opened as
  // NAME.gif.GIF.
  if (length > GIF_EXTENSION_LENGTH && strcasecmp(typed.c_str() + length - GIF_EXTENSION_LENGTH, ".gif") == 0) {
    hint("give the picture's name without its extension: %s",
         run_of(typed.substr(0, length - GIF_EXTENSION_LENGTH)).c_str());
    return;
  }
  if (!typed.empty() && typed[0] == '-') {
    const std::string program = shell_word(started_as);
    hint("options are not taken: run %s alone for its usage text, or give a picture's name without its extension "
         "and a mode: %s NAME I",
         program.c_str(), program.c_str());
    return;
  }
  if (has_extension(typed, PICTURE_FILE_EXTENSION) && opens(typed)) {
    advise_vantoro(typed.substr(0, typed.size() - std::strlen(PICTURE_FILE_EXTENSION)));
    return;
  }
  // A picture of another kind: named with its extension, or found under the
  // name typed with the extension of a kind of picture, or under the words
  // typed, a name with spaces.
  bool found = (without_extension(typed) != typed && opens(typed)) || opens_as_picture(typed);
  if (!found && opens(typed + PICTURE_FILE_EXTENSION)) {
    advise_vantoro(typed);
    return;
  }
  // The words after the name were the name's: the run takes no mode.
  const std::string joined = words_typed();
  if (!found && !joined.empty()) {
    if (opens(joined + ".GIF")) {
      mode_argument = nullptr;
      hint("a name with spaces is typed in quotes: %s", run_of(joined).c_str());
      return;
    }
    if ((found = opens_as_picture(joined))) mode_argument = nullptr;
  }
  if (found) {
    const std::string source = z100::dos_found_name();
    hint("%s is no GIF picture; dorvangif makes a GIF87a picture of it that fits the screen: %s",
         std::string(z100::dos_quoted_name(source.c_str())).c_str(),
         conversion(source).c_str());
  }
}

void advise_long_name(std::size_t longest) {
  const std::string typed = picture_argument;
  const std::size_t slash = typed.rfind('/');
  if (slash == std::string::npos || typed.size() - slash - 1 > longest) {
    hint("a name of at most %zu characters is taken, its folders included; give the picture a shorter name", longest);
    return;
  }
  hint("a name of at most %zu characters is taken, its folders included; run it from the picture's folder: cd %s && %s",
       longest, shell_word(typed.substr(0, slash)).c_str(),
       run_with(program_from_anywhere(), typed.substr(slash + 1)).c_str());
}

void advise_mode_word() {
  if (!mode_argument || std::strlen(mode_argument) < 2) return;
  // The word of each mode, which may be typed whole or cut short.
  struct ModeWord {
    char letter;
    const char* word;
    const char* meaning;  // as the usage text has it
  };
  constexpr ModeWord MODE_WORDS[] = {{'D', "display", "just display image specifications"},
                                     {'P', "progressive", "Korvex 640x480"},
                                     {'I', "interlaced", "interlace 640x480"}};
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(mode_argument[0])));
  const ModeWord* named = nullptr;
  for (const ModeWord& mode : MODE_WORDS)
    if (mode.letter == letter) named = &mode;
  const std::size_t length = std::strlen(mode_argument);
  if (named && length <= std::strlen(named->word) && strncasecmp(mode_argument, named->word, length) == 0) return;
  if (named)
    hint("only the first letter of the mode counts: \"%s\" is taken as %c (%s)", mode_argument, letter, named->meaning);
  else
    hint("only the first letter of the mode counts: \"%s\" is taken as interlace 640x480, as every first letter but D "
         "and P is", mode_argument);
}

void advise_larger_than_screen(unsigned width, unsigned height) {
  hint("the picture is %ux%u pixels; the screen shows its top-left %s; this makes a copy that fits: %s", width, height,
       largest_shown_picture(), conversion_of_opened_file().c_str());
}

void advise_full_resolution() {
  hint("dorvan640 shows pictures up to 640x480 dot for dot: %s",
       run_with(program_beside(started_as, "dorvan640"), picture_argument).c_str());
}
