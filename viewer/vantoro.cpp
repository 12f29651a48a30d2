// vantoro: shows a picture file that dorvan320 or dorvan640 saved, plane
// image by plane image, optionally waiting for a key before each.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/crtc_tables.h"
#include "core/picture_file.h"
#include "core/video_hardware.h"

namespace {

constexpr int PATH_BUFFER_SIZE = 80;
constexpr int EXIT_NORMAL = 0;
constexpr int EXIT_MESSAGE = 1;
constexpr std::size_t EXTENSION_LENGTH = sizeof PICTURE_FILE_EXTENSION - 1;

char path_buffer[PATH_BUFFER_SIZE];
std::uint8_t plane_image_buffer[PLANE_IMAGE_BYTES];
constexpr std::uint8_t ZERO_ROW[ROW_BYTES_SHOWN] = {};

[[noreturn]] void viewer_exit(const char* message, int status) {
  crtc_load(CRTC_TEXT);
  std::printf("%s\n", message);
  z100::dos_exit(status);
}

// The clear state with every bank selected: one pass of zero rows through
// 0xC000 reaches all nine planes.
void viewer_clear() {
  z100::port_out(PORT_VIDEO_CONTROL, VIDEO_CONTROL_CLEAR);
  z100::port_out(PORT_CLEAR_MODE, CLEAR_MODE_ON);
  z100::port_out(PORT_BANK_SELECT, BANK_ALL);
  plane_position = {SEGMENT_LEVEL_BIT_0, 0};
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    write_plane_row(ZERO_ROW);
    plane_position.offset = static_cast<std::uint16_t>(plane_position.offset + ROW_STRIDE);
  }
  z100::port_out(PORT_CLEAR_MODE, 0);
  z100::port_out(PORT_VIDEO_CONTROL, VIDEO_CONTROL_PICTURE);
}

// Which file could not be read, and why, beside the program's own line.
void tell_unreadable(const char* program, const char* name, const char* why) {
  std::fprintf(stderr, "%s: cannot read %s: %s\n", program, z100::dos_quoted_name(path_buffer), why);
  std::size_t length = std::strlen(name);
  if (length == 0)
    std::fprintf(stderr, "%s: give the name of a picture file that dorvan320 or dorvan640 saved, without its "
                 "extension: %s NAME, or %s NAME p to see it built plane by plane\n", program, program, program);
  if (length > EXTENSION_LENGTH && strcasecmp(name + length - EXTENSION_LENGTH, PICTURE_FILE_EXTENSION) == 0)
    std::fprintf(stderr, "%s: give the picture file's name without its extension: %s %.*s\n", program, program,
                 static_cast<int>(length - EXTENSION_LENGTH), name);
}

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
  const char* name = argument_count > 1 ? arguments[1] : "";
  bool pause = argument_count > 2 && arguments[2][0] == 'p';
  // A name that does not fit is refused whole, before the display is touched.
  if (std::strlen(name) + EXTENSION_LENGTH >= PATH_BUFFER_SIZE) {
    std::fprintf(stderr, "%s: a name of at most %d characters is taken, its folders included; run it from the "
                 "picture file's folder\n", program, PATH_BUFFER_SIZE - 1 - static_cast<int>(EXTENSION_LENGTH));
    std::printf("File name too long: %s\n", name);
    z100::dos_exit(EXIT_MESSAGE);
  }
  std::snprintf(path_buffer, sizeof path_buffer, "%s%s", name, PICTURE_FILE_EXTENSION);

  viewer_clear();
  crtc_load(CRTC_PROGRESSIVE);
  std::FILE* picture = z100::dos_open(path_buffer, "rb");
  if (!picture) {
    tell_unreadable(program, name, z100::dos_error_text(errno));
    viewer_exit("Can't open 512 color file!", EXIT_MESSAGE);
  }

  for (std::uint8_t bank : PLANE_FILE_BANKS) {
    z100::port_out(PORT_BANK_SELECT, bank);
    for (std::uint16_t segment : PLANE_FILE_SEGMENTS) {
      if (pause) z100::dos_read_key();
      if (std::fread(plane_image_buffer, 1, PLANE_IMAGE_BYTES, picture) != PLANE_IMAGE_BYTES) {
        tell_unreadable(program, name,
                        std::ferror(picture) ? z100::dos_error_text(errno) : "it ends before the 345600 bytes of a picture file");
        viewer_exit("Error reading 512 color file!", EXIT_MESSAGE);
      }
      show_plane_image(segment);
    }
  }
  z100::dos_close(picture);
  z100::dos_read_key();
  viewer_clear();
  z100::port_out(PORT_BANK_SELECT, BANK_OFF);
  viewer_exit("", EXIT_NORMAL);
}
