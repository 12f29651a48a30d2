// The command line as typed, and the line of advice that speaks of it.
#include "core/command_line.h"

#include <cstdarg>
#include <cstdio>

const char* program_name = "dorvan";
const char* started_as = "dorvan";
const char* picture_argument = "";
const char* mode_argument = nullptr;
char** arguments_typed;
int arguments_typed_count;

void hint(const char* format, ...) {
  std::fprintf(stderr, "%s: ", program_name);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
}
