// The decode-and-draw pass of one DORVAN build, timed in this process: the
// build's own header reader, decoder and pixel writer drawing into the
// simulated board, as the program runs them between its clear and its key
// wait. Linked once with each writer (draw_timer_640, draw_timer_320).
//
// Usage: draw_timer RUNS NAME RESULT [COLD_RESULT]
// Reads NAME.GIF RUNS + 1 times; each time the header is read, the writer
// made ready and the planes cleared, then lzw_decode alone is timed. The
// first run is not counted (it brings the file into the page cache and the
// decoder's and writer's memory into this process); the median of the
// others, in seconds, is written to the file RESULT, and the first run's
// time to COLD_RESULT when it is named. Exit status 0, or 1 with a line on
// standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/display_control.h"
#include "core/gif_reader.h"
#include "core/lzw_decoder.h"
#include "core/pixel_writer.h"
#include "core/program.h"
#include "core/video_hardware.h"

namespace {

bool write_seconds(const char* path, double seconds) {
  std::FILE* result = std::fopen(path, "w");
  if (!result || std::fprintf(result, "%.9f\n", seconds) < 0 || std::fclose(result) != 0) {
    std::fprintf(stderr, "draw_timer: cannot write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: draw_timer RUNS NAME RESULT [COLD_RESULT]\n");
    return 1;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<double> times;
  double cold = 0;
  for (int run = 0; run <= runs; ++run) {
    build_path(argv[2], ".GIF");
    read_gif_header();
    image_info.width = drawing_width(image_info.width);
    prepare_pixel_writer();
    z100::port_out(PORT_BANK_SELECT, BANK_ALL);
    video_clear();
    const auto start = std::chrono::steady_clock::now();
    lzw_decode();
    const auto end = std::chrono::steady_clock::now();
    z100::dos_close(current_file);
    current_file = nullptr;
    const double seconds = std::chrono::duration<double>(end - start).count();
    if (run > 0) times.push_back(seconds);
    else cold = seconds;
  }
  std::sort(times.begin(), times.end());
  return write_seconds(argv[3], times[times.size() / 2]) && (argc < 5 || write_seconds(argv[4], cold)) ? 0 : 1;
}
