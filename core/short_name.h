// MS-DOS file names (8.3) for the GIF87a pictures made of a user's files,
// so that a real Z-100 takes them and the .512 saved beside them.
#pragma once

#include <functional>
#include <string>

// The name a picture made of `original` (a file name without folders)
// takes: its name without the last extension, in upper case, with every
// character MS-DOS does not take in a name dropped (all but A-Z, 0-9 and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~; spaces, dots and bytes of non-ASCII
// characters go), cut to 8, and ".GIF"; PICTURE when nothing is left.
// Where `taken` says a name is in use, the first of BASE~1 ... BASE~9,
// BAS~10 ... (the base cut so that the whole stays within 8) that is not;
// an empty string when all are.
std::string short_picture_name(const std::string& original, const std::function<bool(const std::string&)>& taken);
