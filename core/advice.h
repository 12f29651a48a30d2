// Advice on standard error for a user whose picture or command the program
// does not take: what to type instead, as a command that works as printed.
// Standard output keeps the program's own lines.
#pragma once

#include <cstddef>

// Why the file at hand is not taken ("is a GIF89a picture", ...), then the
// ImageMagick command that makes a GIF87a picture of it that this build
// takes, and the run to type next.
void advise_conversion(const char* why);
// An interlaced picture, shown as it is stored.
void advise_interlaced();
// The picture could not be opened: advice where the name typed suggests
// what was meant (an extension, an option, a picture of another kind or a
// picture file found under the name, a name with spaces typed unquoted).
void advise_unopened_name();
// A mode argument of more than one letter that names no mode: which letter
// was taken.
void advise_mode_word();
// A picture larger than the screen, of which the top-left shows: the
// command that fits it.
void advise_larger_than_screen(unsigned width, unsigned height);
// A picture larger than dorvan320 takes: the run of dorvan640.
void advise_full_resolution();
// A name typed longer than `longest`, the most that the program's buffer
// takes with the extension added.
void advise_long_name(std::size_t longest);
