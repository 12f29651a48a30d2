// giflib and Wuffs decoding a GIF file from memory into one byte a pixel,
// as the decoders the programs' pass is set beside. Wuffs (wuffs_decoder.h)
// is there only when the build found it beside the project
// (WUFFS_ANCHOR_PRESENT).
#pragma once

#include <cstdint>
#include <vector>

#include "bench/wuffs_decoder.h"

namespace bench {

// giflib's decode of the first image into `pixels`, in file order; returns
// the seconds taken.
double giflib_decode(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& pixels,
                     ImageSize* size = nullptr);

}  // namespace bench
