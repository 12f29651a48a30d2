// The command line as typed, kept by the driver, and the line of advice on
// standard error that speaks of it: the advice (advice.cpp) and the reports
// of a file that cannot be read or saved use these; the program's own lines
// on standard output do not.
#pragma once

extern const char* program_name;   // without its folders
extern const char* started_as;  // the program's name as it was started (argv[0])
extern const char* picture_argument;
extern const char* mode_argument;  // nullptr when none was given
// Every argument after the program's name: the words of a name with spaces
// typed without quotes.
extern char** arguments_typed;
extern int arguments_typed_count;
// One line of advice on standard error, "program: text", beside a message
// of the program's own; standard output stays as it is.
void hint(const char* format, ...) __attribute__((format(printf, 1, 2)));
