#include "core/advice.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/pixel_writer.h"
#include "core/program.h"
#include "core/short_name.h"
#include "platform/z100.h"

namespace {

constexpr std::size_t GIF_EXTENSION_LENGTH = 4;
// Installed and built beside the DORVAN programs.
constexpr char CONVERSION_TOOL[] = "dorvangif";

// A word the shell passes on as it is, quoted where it would not.
std::string shell_word(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/+-,:=") ==
                           std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string without_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  std::size_t slash = name.rfind('/');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? name : name.substr(0, dot);
}

// The run of this program on `base`, with the mode as typed.
std::string run_of(const std::string& base) {
  std::string run = std::string(program_name) + " " + shell_word(base);
  if (mode_argument) run += " " + shell_word(mode_argument);
  return run;
}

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
  const std::string base = folder + name.substr(0, name.size() - GIF_EXTENSION_LENGTH);
  const std::string screen = largest_shown_picture();
  std::string run = shell_word(folder_of(started_as) + CONVERSION_TOOL) + " " + screen.substr(0, screen.find('x')) +
                    " " + shell_word(source) + " " + shell_word(folder + name) + " && " + shell_word(started_as) + " " +
                    shell_word(base);
  if (mode_argument) run += " " + shell_word(mode_argument);
  return run;
}

// The command for the picture file the program opened.
std::string conversion_of_opened_file() { return conversion(z100::dos_found_name()); }

bool opens(const std::string& name) {
  std::FILE* file = z100::dos_open(name.c_str(), "rb");
  if (file) z100::dos_close(file);
  return file != nullptr;
}

}  // namespace

void advise_conversion(const char* why) {
  hint("%s %s, and only GIF87a pictures without extension blocks before the image are taken; dorvangif makes one "
       "of its first frame that fits the screen: %s",
       z100::dos_found_name(), why, conversion_of_opened_file().c_str());
}

void advise_interlaced() {
  hint("%s is interlaced: its rows are shown in the order stored, as the Z-100 showed them; dorvangif rewrites it "
       "row by row: %s",
       z100::dos_found_name(), conversion_of_opened_file().c_str());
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
    hint("options are not taken: run %s alone for its usage text, or give a picture's name without its extension "
         "and a mode: %s NAME I",
         program_name, program_name);
    return;
  }
  // A picture of another kind, named with its extension: the GIF87a made of
  // it takes its name, unless a file has that name already.
  const std::string base = without_extension(typed);
  if (base != typed && opens(typed)) {
    const std::string source = z100::dos_found_name();
    hint("%s is no GIF picture; dorvangif makes a GIF87a picture of it that fits the screen: %s", source.c_str(),
         conversion(source).c_str());
  }
}

void advise_long_name() {
  const std::string typed = picture_argument;
  const std::size_t slash = typed.rfind('/');
  if (slash == std::string::npos || typed.size() - slash - 1 + GIF_EXTENSION_LENGTH >= PATH_BUFFER_SIZE) {
    hint("a name of at most %d characters is taken, its folders included; give the picture a shorter name",
         PATH_BUFFER_SIZE - 1 - static_cast<int>(GIF_EXTENSION_LENGTH));
    return;
  }
  hint("a name of at most %d characters is taken, its folders included; run it from the picture's folder: cd %s && %s",
       PATH_BUFFER_SIZE - 1 - static_cast<int>(GIF_EXTENSION_LENGTH), shell_word(typed.substr(0, slash)).c_str(),
       run_of(typed.substr(slash + 1)).c_str());
}
