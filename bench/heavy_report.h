// Pathological but valid files through both programs: wall time, peak
// resident size and exit status of each, and the worst of them.
//
// The files are built with the tests' GIF writer (the same builders as the
// robustness tests use): strings as long as the LZW table holds them, one
// colour at code size 2 with the clear deferred, some 8 million pixels under
// a screenful's descriptor; a 65535x65535 descriptor over 40 pixels; a
// screenful of noise in one-byte sub-blocks; and a few kilobytes that hold
// 4096x2048 pixels of one colour. "Screenful" is 640x480 for dorvan640 and
// 320x240 for dorvan320; the last file's descriptor is 4096x2048 for
// dorvan640 and a screenful for dorvan320. Each runs in mode I, whole, as a
// user runs it; the time is the median of the runs, the peak the largest.
#pragma once

#include <string>

#include "bench/launcher.h"

namespace bench {

// Prints the report; the files are written into `directory` as NAME.GIF.
void heavy_report(Launcher& launcher, int runs, const std::string& directory);

}  // namespace bench
