// Wuffs's decode of a GIF file from memory, timed in this process: the
// floor the page's pass is set beside (bench/web_bench.mjs), built natively
// and by Emscripten with the page's flags, so that its page/native ratio is
// what WebAssembly costs a decoder that is not ours.
//
// Usage: wuffs_timer RUNS NAME RESULT
// Reads NAME.GIF once and decodes it RUNS + 1 times; the first decode is
// not counted (it brings the decoder's and the pixels' memory into this
// process); the median of the others, in seconds, is written to the file
// RESULT. Exit status 0, 1 with a line on standard error, 3 when the build
// has no Wuffs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bench/wuffs_decoder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wuffs_timer RUNS NAME RESULT\n");
    return 1;
  }
  if (!bench::WITH_WUFFS) {
    std::fprintf(stderr, "wuffs_timer: built without Wuffs (its anchor folder was not found)\n");
    return 3;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const std::string path = std::string(argv[2]) + ".GIF";
  std::vector<std::uint8_t> file;
  if (std::FILE* input = std::fopen(path.c_str(), "rb")) {
    std::uint8_t block[65536];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, input)) > 0;) file.insert(file.end(), block, block + got);
    std::fclose(input);
  } else {
    std::fprintf(stderr, "wuffs_timer: cannot read %s\n", path.c_str());
    return 1;
  }
  try {
    bench::WuffsDecoder decoder;
    std::vector<std::uint8_t> pixels;
    std::vector<double> times;
    for (int run = 0; run <= runs; ++run) {
      const double seconds = decoder.decode(file, pixels);
      if (run > 0) times.push_back(seconds);
    }
    std::sort(times.begin(), times.end());
    std::FILE* result = std::fopen(argv[3], "w");
    if (!result || std::fprintf(result, "%.9f\n", times[times.size() / 2]) < 0 || std::fclose(result) != 0) {
      std::fprintf(stderr, "wuffs_timer: cannot write %s\n", argv[3]);
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "wuffs_timer: %s\n", error.what());
    return 1;
  }
  return 0;
}
