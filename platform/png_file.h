// The shown picture as a PNG file (png_file.cpp; the page saves its canvas
// instead and writes none), for Z100_SCREEN and the window's screenshots.
#pragma once

#include <cstdint>
#include <string>

namespace z100 {

// Writes the picture as a PNG file beside `name` and puts it in place, over
// an older file when `replace`, else only where none is. On failure nothing
// is left and `reason` holds why.
bool write_png(const std::string& name, const std::uint8_t* rgb, bool replace, std::string& reason);

}  // namespace z100
