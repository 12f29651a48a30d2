// Advice on standard error for a user whose picture or command the program
// does not take: what to type instead, as a command that works as printed.
// Standard output keeps the program's own lines.
#pragma once

// Why the file at hand is not taken ("is a GIF89a picture", ...), then the
// ImageMagick command that makes a GIF87a picture of it that this build
// takes, and the run to type next.
void advise_conversion(const char* why);
// An interlaced picture, shown as it is stored.
void advise_interlaced();
// The picture could not be opened: advice where the name typed suggests
// what was meant (an extension, an option, a picture of another kind).
void advise_unopened_name();
// A name longer than path_buffer takes.
void advise_long_name();
