// vantoro: shows a picture file that dorvan320 or dorvan640 saved, plane
// image by plane image, optionally waiting for a key before each.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/crtc_tables.h"
#include "core/picture_file.h"
#include "core/shell_words.h"
#include "core/video_hardware.h"

namespace {

// Counts the terminating zero and the extension too, so the longest name taken is 79 characters
// less EXTENSION_LENGTH.
constexpr int PATH_BUFFER_SIZE = 80;
constexpr int EXIT_NORMAL = 0;
constexpr int EXIT_MESSAGE = 1;
// The 1 taken off is the terminating zero, which sizeof counts.
constexpr std::size_t EXTENSION_LENGTH = sizeof PICTURE_FILE_EXTENSION - 1;
constexpr char GIF_EXTENSION[] = ".GIF";

char path_buffer[PATH_BUFFER_SIZE];
// Holds one plane image at a time: each read in main overwrites the last, which is already on the
// screen by then.
std::uint8_t plane_image_buffer[PLANE_IMAGE_BYTES];
constexpr std::uint8_t ZERO_ROW[ROW_BYTES_SHOWN] = {};

// The text timing is loaded before the message is printed, so the message comes out on a text
// screen. It serves the exits after main has loaded the picture timing; the refusal of a long name
// leaves without it.
[[noreturn]] void viewer_exit(const char* message, int status) {
  crtc_load(CRTC_TEXT);
  std::printf("%s\n", message);
  z100::dos_exit(status);
}

// The clear state with every bank selected: one pass of zero rows through
// 0xC000 reaches all nine planes.
void viewer_clear() {
  // Clear mode and all banks must be set before the first row is written. On return every bank is
  // still selected, so the caller has to select its own bank, or none, next.
  z100::port_out(PORT_VIDEO_CONTROL, VIDEO_CONTROL_CLEAR);
  z100::port_out(PORT_CLEAR_MODE, CLEAR_MODE_ON);
  z100::port_out(PORT_BANK_SELECT, BANK_ALL);
  plane_position = {SEGMENT_LEVEL_BIT_0, 0};
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    write_plane_row(ZERO_ROW);
    // write_plane_row leaves the position where it was, so each row's start is set here, a stride
    // further on.
    plane_position.offset = static_cast<std::uint16_t>(plane_position.offset + ROW_STRIDE);
  }
  z100::port_out(PORT_CLEAR_MODE, 0);
  z100::port_out(PORT_VIDEO_CONTROL, VIDEO_CONTROL_PICTURE);
}

// Which file could not be read, and why, beside the program's own line.
void tell_unreadable(const char* program, const char* why) {
  std::fprintf(stderr, "%s: cannot read %s: %s\n", program, z100::dos_quoted_name(path_buffer), why);
}

bool has_extension(const char* name, const char* extension) {
  // The name must be longer than the extension: "a.gif" has .GIF, but ".gif" alone does not, so
  // cutting the extension off never leaves an empty name.
  const std::size_t length = std::strlen(name), extension_length = std::strlen(extension);
  return length > extension_length && strcasecmp(name + length - extension_length, extension) == 0;
}

// After a true result the callers take the file's name from dos_found_name(), so no other open may
// come between.
bool opens(const std::string& name) {
  std::FILE* file = z100::dos_open(name.c_str(), "rb");
  if (file) z100::dos_close(file);
  return file != nullptr;
}

// What the name typed suggests was meant, with the run to type, as started
// (`started`, its argv[0]).
void advise_name(const char* program, const char* started, const char* name) {
  const std::string run = shell_word(started);
  const std::size_t length = std::strlen(name);
  if (length == 0)
    std::fprintf(stderr, "%s: give the name of a picture file that dorvan320 or dorvan640 saved, without its "
                 "extension: %s NAME, or %s NAME p to see it built plane by plane\n", program, run.c_str(), run.c_str());
  // main adds the extension itself, so a name typed with it was looked for with the extension
  // twice.
  if (has_extension(name, PICTURE_FILE_EXTENSION))
    std::fprintf(stderr, "%s: give the picture file's name without its extension: %s %s\n", program, run.c_str(),
                 shell_word(std::string(name, length - EXTENSION_LENGTH)).c_str());
}

// The picture file could not be opened: an option, or a GIF picture named
// with its extension or without, for which the picture file saved of it or
// the program that shows it is given.
void advise_unopened_name(const char* program, const char* started, const char* name) {
  const std::string run = shell_word(started);
  if (name[0] == '-') {
    std::fprintf(stderr, "%s: options are not taken: give the name of a picture file that dorvan320 or dorvan640 "
                 "saved, without its extension: %s NAME, or %s NAME p to see it built plane by plane\n", program,
                 run.c_str(), run.c_str());
    return;
  }
  const std::size_t length = std::strlen(name);
  // advise_name, called just before, has already answered these two cases.
  if (length == 0 || has_extension(name, PICTURE_FILE_EXTENSION)) return;
  const bool gif_named = has_extension(name, GIF_EXTENSION);
  // For "photo.gif" the base is "photo": the picture file saved of it is tried first, then
  // photo.gif itself. For "photo" only photo.GIF is tried, since main has just failed to open its
  // picture file. If nothing opens, nothing is said.
  const std::string base = gif_named ? std::string(name, length - std::strlen(GIF_EXTENSION)) : std::string(name);
  if (gif_named && opens(base + PICTURE_FILE_EXTENSION)) {
    std::fprintf(stderr, "%s: give the name without an extension, and %s is shown: %s %s\n", program,
                 std::string(z100::dos_quoted_name(z100::dos_found_name())).c_str(), run.c_str(),
                 shell_word(base).c_str());
    return;
  }
  if (opens(gif_named ? std::string(name) : base + GIF_EXTENSION))
    std::fprintf(stderr, "%s: %s is a GIF picture, which dorvan640 shows (dorvan320 doubles one of at most 320x240): "
                 "%s %s\n", program, std::string(z100::dos_quoted_name(z100::dos_found_name())).c_str(),
                 program_beside(started, "dorvan640").c_str(),
                 shell_word(base).c_str());
}

// Draws into whichever bank main has selected; the segment picks the plane within it. Rows lie
// packed in the buffer, ROW_BYTES_SHOWN apart, but ROW_STRIDE apart in the plane.
void show_plane_image(std::uint16_t segment) {
  plane_position = {segment, 0};
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    write_plane_row(plane_image_buffer + row * ROW_BYTES_SHOWN);
    plane_position.offset = static_cast<std::uint16_t>(plane_position.offset + ROW_STRIDE);
  }
}

}  // namespace

int main(int argument_count, char** arguments) {
  const char* program = std::strrchr(arguments[0], '/') ? std::strrchr(arguments[0], '/') + 1 : arguments[0];
  // Without an argument the name is empty, the path is the extension alone, and advise_name tells
  // what to type when that fails to open.
  const char* name = argument_count > 1 ? arguments[1] : "";
  bool pause = argument_count > 2 && arguments[2][0] == 'p';
  // A name that does not fit is refused whole, before the display is touched.
  if (std::strlen(name) + EXTENSION_LENGTH >= PATH_BUFFER_SIZE) {
    std::fprintf(stderr, "%s: a name of at most %d characters is taken, its folders included; run it from the "
                 "picture file's folder\n", program, PATH_BUFFER_SIZE - 1 - static_cast<int>(EXTENSION_LENGTH));
    std::printf("File name too long: %s\n", name);
    z100::dos_exit(EXIT_MESSAGE);
  }
  // The check above leaves room for the extension and the terminating zero, so nothing is cut off
  // here.
  std::snprintf(path_buffer, sizeof path_buffer, "%s%s", name, PICTURE_FILE_EXTENSION);

  // The planes are emptied before the picture timing is loaded, so that what they held before is
  // not shown.
  viewer_clear();
  crtc_load(CRTC_PROGRESSIVE);
  std::FILE* picture = z100::dos_open(path_buffer, "rb");
  if (!picture) {
    // errno is read first, because the advice below opens files itself and may change it.
    tell_unreadable(program, z100::dos_error_text(errno));
    advise_name(program, arguments[0], name);
    advise_unopened_name(program, arguments[0], name);
    viewer_exit("Can't open 512 color file!", EXIT_MESSAGE);
  }

  // The file holds its plane images bank by bank, and within a bank segment by segment; nine of
  // them at 38400 bytes make the 345600. The loops must keep this order, as nothing in the file is
  // looked at to tell which plane comes next.
  for (std::uint8_t bank : PLANE_FILE_BANKS) {
    z100::port_out(PORT_BANK_SELECT, bank);
    for (std::uint16_t segment : PLANE_FILE_SEGMENTS) {
      // The wait comes before the read, so even the first image waits for a key.
      if (pause) z100::dos_read_key();
      // With items of one byte fread returns the bytes read, so a file that ends within an image
      // is caught here; ferror then tells a failed read from an early end.
      if (std::fread(plane_image_buffer, 1, PLANE_IMAGE_BYTES, picture) != PLANE_IMAGE_BYTES) {
        tell_unreadable(program,
                        std::ferror(picture) ? z100::dos_error_text(errno) : "it ends before the 345600 bytes of a picture file");
        advise_name(program, arguments[0], name);
        viewer_exit("Error reading 512 color file!", EXIT_MESSAGE);
      }
      show_plane_image(segment);
    }
  }
  z100::dos_close(picture);
  // Keeps the finished picture up until a key is typed, with or without the p.
  z100::dos_read_key();
  viewer_clear();
  z100::port_out(PORT_BANK_SELECT, BANK_OFF);
  viewer_exit("", EXIT_NORMAL);
}
