#include "core/picture_file.h"

#include <cerrno>

#include "core/command_line.h"
#include "core/program.h"
#include "core/video_hardware.h"
#include "platform/z100.h"

namespace {

constexpr char CANNOT_CREATE[] = "Can't create Vantoro 512 color file!";
constexpr char CANNOT_WRITE[] = "Error writing Vantoro 512 color file!";

// Which file, and the host's reason, beside the program's own line.
[[noreturn]] void refuse_save(const char* message) {
  const char* reason = z100::dos_error_text(errno);
  hint("cannot save %s: %s", z100::dos_quoted_name(path_buffer), reason);
  quit(message);
}

}  // namespace

// The file system keeps an existing picture file as it was until the new one
// is closed complete, so a failed save loses nothing; the bytes reach the
// disk at the close, where a full disk shows.
void save_picture_file(const char* base_name) {
  build_path(base_name, PICTURE_FILE_EXTENSION);
  current_file = z100::dos_open(path_buffer, "wb");
  if (!current_file) refuse_save(CANNOT_CREATE);
  for (std::uint8_t bank : PLANE_FILE_BANKS) {
    z100::port_out(PORT_BANK_SELECT, bank);
    for (std::uint16_t segment : PLANE_FILE_SEGMENTS) {
      plane_position = {segment, 0};
      for (int row = 0; row < SCREEN_ROWS; ++row) {
        read_plane_row(work_buffer);
        if (std::fwrite(work_buffer, 1, ROW_BYTES_SHOWN, current_file) != ROW_BYTES_SHOWN)
          refuse_save(CANNOT_WRITE);
        plane_position.offset = static_cast<std::uint16_t>(plane_position.offset + ROW_STRIDE);
      }
    }
  }
  int closed = z100::dos_close(current_file);
  current_file = nullptr;
  if (closed != 0) refuse_save(CANNOT_WRITE);
}
