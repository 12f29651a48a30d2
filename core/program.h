// State and the single way out shared by the parts of a DORVAN program.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int PATH_BUFFER_SIZE = 80;
constexpr int WORK_BUFFER_SIZE = 768;

constexpr int EXIT_NORMAL = 0;
constexpr int EXIT_MESSAGE = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SHORT_IMAGE_DATA = 5;

extern bool display_only;
extern bool progressive;
extern char path_buffer[PATH_BUFFER_SIZE];
extern std::FILE* current_file;
// Scratch shared in turn by the header reads, the decoder's code window and
// the picture file's row buffer.
extern std::uint8_t work_buffer[WORK_BUFFER_SIZE];

// Restore the text display (unless display-only), print "\n%s %s %s\n",
// close current_file and end the process.
[[noreturn]] void fail(const char* first, const char* second, const char* third);
[[noreturn]] void quit(const char* message);
// fail with a status of its own (the short read of the image data).
[[noreturn]] void fail_with_status(int status, const char* first, const char* second, const char* third);
// The first part of the message of a read of the GIF file that ends early;
// the file's name and what was expected follow it.
constexpr char READ_ERROR[] = "Error reading";

// Builds argument + extension in path_buffer; refuses a name that does not
// fit, with advice.
void build_path(const char* argument, const char* extension);
