// The state the parts of a DORVAN program share, and its one way out.
#include "core/program.h"

#include <cstring>

#include "core/advice.h"
#include "core/display_control.h"
#include "platform/z100.h"

bool display_only;
bool progressive;
char path_buffer[PATH_BUFFER_SIZE];
std::FILE* current_file;
std::uint8_t work_buffer[WORK_BUFFER_SIZE];

void fail_with_status(int status, const char* first, const char* second, const char* third) {
  if (!display_only) video_restore();
  std::printf("\n%s %s %s\n", first, second, third);
  if (current_file) {
    // A picture file cut short by an error is dropped, not put in place.
    z100::dos_close(current_file);
    current_file = nullptr;
  }
  z100::dos_exit(status);
}

void fail(const char* first, const char* second, const char* third) {
  fail_with_status(EXIT_MESSAGE, first, second, third);
}

void quit(const char* message) { fail(message, "", ""); }

// A name that does not fit the buffer is refused whole: a shorter name
// might open some other file.
void build_path(const char* argument, const char* extension) {
  std::size_t length = std::strlen(argument);
  std::size_t longest = PATH_BUFFER_SIZE - 1 - std::strlen(extension);
  if (length > longest) {
    advise_long_name(longest);
    fail("File name too long:", argument, "");
  }
  std::memcpy(path_buffer, argument, length);
  std::strcpy(path_buffer + length, extension);
}
