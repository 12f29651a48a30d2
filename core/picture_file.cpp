#include "core/picture_file.h"

#include <cerrno>
#include <cstring>

#include "core/program.h"
#include "platform/z100.h"
#include "core/video_hardware.h"

namespace {

constexpr std::uint8_t PLANE_FILE_BANKS[] = {BANK_BLUE, BANK_RED, BANK_GREEN};
constexpr std::uint16_t PLANE_FILE_SEGMENTS[] = {SEGMENT_LEVEL_BIT_0, SEGMENT_LEVEL_BIT_2, SEGMENT_LEVEL_BIT_1};
constexpr int TEMPORARY_TRIES = 100;

// The picture is written under a name of its own beside the real one, so
// that a failed save leaves an existing picture file as it was.
char temporary_name[PATH_BUFFER_SIZE + 8];

std::FILE* create_temporary() {
  for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
    std::snprintf(temporary_name, sizeof temporary_name, "%s.~%02d", path_buffer, attempt);
    // "x": never take over a file that is already there.
    if (std::FILE* stream = z100::dos_open(temporary_name, "wbx")) return stream;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

[[noreturn]] void abandon(const char* message) {
  if (current_file) std::fclose(current_file);
  current_file = nullptr;
  std::remove(temporary_name);
  quit(message);
}

}  // namespace

void save_picture_file(const char* base_name) {
  build_path(base_name, ".512");
  current_file = create_temporary();
  if (!current_file) quit("Can't create Vantoro 512 color file!");
  for (std::uint8_t bank : PLANE_FILE_BANKS) {
    z100::port_out(PORT_BANK_SELECT, bank);
    for (std::uint16_t segment : PLANE_FILE_SEGMENTS) {
      plane_position = {segment, 0};
      for (int row = 0; row < SCREEN_ROWS; ++row) {
        read_plane_row(work_buffer);
        if (std::fwrite(work_buffer, 1, ROW_BYTES_SHOWN, current_file) != ROW_BYTES_SHOWN)
          abandon("Error writing Vantoro 512 color file!");
        plane_position.offset = static_cast<std::uint16_t>(plane_position.offset + ROW_STRIDE);
      }
    }
  }
  // A full disk may only show when the buffer goes out.
  if (std::fflush(current_file) != 0) abandon("Error writing Vantoro 512 color file!");
  int closed = std::fclose(current_file);
  current_file = nullptr;
  if (closed != 0) abandon("Error writing Vantoro 512 color file!");
  if (std::rename(temporary_name, path_buffer) != 0) abandon("Can't create Vantoro 512 color file!");
}
