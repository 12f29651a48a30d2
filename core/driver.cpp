// The DORVAN program: command line and the run from GIF file to picture.
#include <cstring>

#include "core/advice.h"
#include "core/command_line.h"
#include "core/display_control.h"
#include "core/gif_reader.h"
#include "core/lzw_decoder.h"
#include "core/picture_file.h"
#include "core/pixel_writer.h"
#include "core/program.h"
#include "core/video_hardware.h"

namespace {

constexpr char BELL = 7;

constexpr const char* USAGE_LINES[] = {
    "\n\tUsage:",
    "\t\tDORVAN filename m\n",
    "\twhere;",
    "\t\tfilename = the name of the GIF file to display",
    "\t\t\t    Do not include the .GIF extension",
    "\t\t       m = operating mode, which can be;",
    "\t\t\t\tI = interlace 640x480",
    "\t\t\t\tP = Korvex 640x480",
    "\t\t\t\tD = just display image specifications\n",
    "\n\tAfter the image is on the screen, you may return to DOS by hitting",
    "\tany key.  If you hit 'Q', a VANTORO picture file will be created",
    "\tbefore quitting.  This is a file 345600 bytes long which can be",
    "\tdisplayed quickly by using the Vantoro image viewer.\n",
};

// The farewell line ends a normal run through the same way out as an error.
[[noreturn]] void farewell() { fail_with_status(EXIT_NORMAL, "Bye!", "", ""); }

[[noreturn]] void show_usage() {
  for (const char* line : USAGE_LINES) std::printf("%s\n", line);
  z100::dos_exit(EXIT_USAGE);
}

// Only the first character of the mode argument counts, in either case; any
// letter but D and P is interlaced output.
void take_mode(const char* argument) {
  char letter = argument ? static_cast<char>(argument[0] & ~0x20) : 'I';
  display_only = letter == 'D';
  progressive = letter == 'P';
}

}  // namespace

int main(int argument_count, char** arguments) {
  if (const char* slash = std::strrchr(arguments[0], '/')) program_name = slash + 1;
  else program_name = arguments[0];
  started_as = arguments[0];
  if (argument_count < 2) show_usage();
  picture_argument = arguments[1];
  mode_argument = argument_count > 2 ? arguments[2] : nullptr;
  arguments_typed = arguments + 1;
  arguments_typed_count = argument_count - 1;
  take_mode(mode_argument);
  advise_mode_word();
  build_path(arguments[1], ".GIF");

  read_gif_header();
  if (display_only) farewell();

  image_info.width = drawing_width(image_info.width);
  prepare_pixel_writer();
  if (const char* message = video_setup(progressive)) quit(message);
  video_clear();
  lzw_decode();
  z100::dos_close(current_file);
  current_file = nullptr;

  std::putchar(BELL);
  std::uint8_t key = z100::dos_read_key();
  if (key == 'Q' || key == 'q') save_picture_file(arguments[1]);
  // Every bank, so that no picture is left in the planes behind the text.
  z100::port_out(PORT_BANK_SELECT, BANK_ALL);
  video_clear();
  farewell();
}
