// Decode-and-draw time of dorvan640 and dorvan320 beside giflib and Wuffs
// decoding the same file, as nanoseconds per image pixel, warm and cold;
// then the programs run whole; then, on the largest picture, the whole
// dorvan640 process beside giflib's own gif2rgb, and the peak resident size
// of dorvan640 on a small and on the large picture; last, pathological but
// valid files through both programs (heavy_report.h).
//
// How it is measured. giflib and Wuffs decode the file in this process, from
// memory, into one byte a pixel (library_decoders.h). The decode-and-draw
// pass of a build is timed in a process of its own: draw_timer_640 and
// draw_timer_320 are the builds' header reader, decoder and pixel writer
// over the simulated board, and time lzw_decode alone, which reads the image
// data from the file (in the page cache), decodes it and draws it into the
// planes, after the header read and the clear. They are timed side by side
// in rounds: one giflib decode and WARM_RUNS more, as many by Wuffs, then a
// process of each timer that takes the picture, of one run and WARM_RUNS
// more. The first of each is the cold figure (for the libraries, their first
// decode after the timers' processes have run; for a timer, its process's
// first pass); the median of the others is the warm one. Each warm ratio is
// the median of the rounds' ratios, which holds when the machine's speed
// drifts between rounds, and each ns/px figure the median of its rounds.
// dorvan320 takes the pictures up to 320x240; dorvan640 takes them all and
// draws the top-left 640x480 of a larger one, but every figure is over the
// image's pixels. Wuffs's pixels are checked once against giflib's.
//
// This process and all it starts are pinned to the one CPU it started on,
// so that no round is split between cores of different speed or cache.
//
// The programs themselves are also run whole, as a user runs them, through
// the launcher (launcher.h). "process" is one mode I process less one mode D
// process of the same file, which stops after the header: what is left is
// the display set-up, the two clears, the decode and drawing, and the end of
// a process that has touched the board's planes. "whole" is the mode I
// process alone. On the 4096x4096 picture the whole mode I process, start-up
// included, is also set beside a whole `gif2rgb NAME.GIF` process (gif2rgb
// from PATH), which decodes the file with giflib and writes its raw RGB
// triplets to standard output, here /dev/null. Peak resident size is the
// largest over the mode I runs of a picture.
//
// Usage: decode_bench [ROUNDS] [--passes]
// ROUNDS (default 11) side-by-side rounds, and as many runs of each whole
// process; --passes prints the pass table alone.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/heavy_report.h"
#include "bench/launcher.h"
#include "bench/library_decoders.h"
#include "bench/pictures.h"
#include "bench/table.h"

namespace {

using namespace bench;

// Timed runs of each decoder and of each decode-and-draw pass in a round,
// after the one that gives the cold figure.
constexpr int WARM_RUNS = 20;

struct ColdWarm {
  double cold;
  double warm;
};

// The first of 1 + WARM_RUNS runs, and the median of the others.
template <typename Measure>
ColdWarm cold_and_warm(Measure timed) {
  const double cold = timed();
  std::vector<double> times;
  for (int i = 0; i < WARM_RUNS; ++i) times.push_back(timed());
  return {cold, median(times)};
}

double read_seconds(const std::string& path, const std::string& timer) {
  std::ifstream result(path);
  double seconds = 0;
  if (!(result >> seconds)) throw std::runtime_error(timer + " wrote no time");
  return seconds;
}

// One process of the timer on NAME.GIF.
ColdWarm draw_time(Launcher& launcher, const std::string& directory, const std::string& timer) {
  const std::string warm_path = directory + "/warm_time";
  const std::string cold_path = directory + "/cold_time";
  const Run run = launcher.run(directory, {timer, std::to_string(WARM_RUNS), "NAME", warm_path, cold_path});
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) throw std::runtime_error(timer + " failed");
  return {read_seconds(cold_path, timer), read_seconds(warm_path, timer)};
}

// The widths of the pass table's columns, the leading space included.
constexpr int NAME_WIDTH = 29;
constexpr int PIXELS_WIDTH = 9;
constexpr int TIME_WIDTH = 8;
constexpr int RATIO_WIDTH = 7;

// What the rounds gather for one decoder or pass.
struct Series {
  std::vector<double> cold, warm;
  std::vector<double> over_wuffs, over_giflib;  // a pass's warm time over a library's, round by round
  void add(const ColdWarm& times) {
    cold.push_back(times.cold);
    warm.push_back(times.warm);
  }
};

struct Measured {
  const Picture* picture;
  double pixels;
  bool fits_320;
};

// One picture through both decoders and the passes that take it, in `rounds`
// side-by-side rounds; prints its row of the pass table.
Measured time_passes(Launcher& launcher, int rounds, const std::string& directory, const Picture& picture) {
  write_file(directory + "/NAME.GIF", picture.file);
  std::vector<std::uint8_t> pixels;
  ImageSize size;
  giflib_decode(picture.file, pixels, &size);
  Measured measured{&picture, static_cast<double>(pixels.size()), size.width <= 320 && size.height <= 240};
  std::optional<WuffsDecoder> wuffs;
  std::vector<std::uint8_t> wuffs_pixels;
  if (WITH_WUFFS) {
    wuffs.emplace();
    wuffs->decode(picture.file, wuffs_pixels);
    WuffsDecoder::check_same(size, pixels, wuffs_pixels);
  }
  Series giflib, wuffs_series, pass_640, pass_320;
  for (int round = 0; round < rounds; ++round) {
    giflib.add(cold_and_warm([&] { return giflib_decode(picture.file, pixels); }));
    if (wuffs) wuffs_series.add(cold_and_warm([&] { return wuffs->decode(picture.file, wuffs_pixels); }));
    auto add_pass = [&](Series& pass, const char* timer) {
      pass.add(draw_time(launcher, directory, timer));
      pass.over_giflib.push_back(pass.warm.back() / giflib.warm.back());
      if (wuffs) pass.over_wuffs.push_back(pass.warm.back() / wuffs_series.warm.back());
    };
    add_pass(pass_640, DRAW_TIMER_640_PATH);
    if (measured.fits_320) add_pass(pass_320, DRAW_TIMER_320_PATH);
  }
  const double per_pixel = 1e9 / measured.pixels;
  auto ns = [&](const std::vector<double>& times) { return cell(median_or_none(times) * per_pixel, TIME_WIDTH, 2); };
  char start[64];
  std::snprintf(start, sizeof start, "%-*s %*.0f", NAME_WIDTH - 1, picture.name.c_str(), PIXELS_WIDTH - 1,
                measured.pixels);
  std::string row = start + ns(giflib.warm);
  if (WITH_WUFFS) row += ns(wuffs_series.warm);
  row += ns(pass_640.warm) + ns(pass_320.warm);
  if (WITH_WUFFS)
    row += cell(median_or_none(pass_640.over_wuffs), RATIO_WIDTH, 2) +
           cell(median_or_none(pass_320.over_wuffs), RATIO_WIDTH, 2);
  row += cell(median_or_none(pass_640.over_giflib), RATIO_WIDTH, 2) +
         cell(median_or_none(pass_320.over_giflib), RATIO_WIDTH, 2);
  row += ns(giflib.cold);
  if (WITH_WUFFS) row += ns(wuffs_series.cold);
  row += ns(pass_640.cold) + ns(pass_320.cold);
  std::printf("%s\n", row.c_str());
  std::fflush(stdout);
  return measured;
}

void print_pass_heading() {
  const int times = WITH_WUFFS ? 4 : 3;
  std::string top(static_cast<std::size_t>(NAME_WIDTH + PIXELS_WIDTH), ' ');
  top += over("warm ns per image pixel", times * TIME_WIDTH);
  if (WITH_WUFFS) top += over("/Wuffs", 2 * RATIO_WIDTH);
  top += over("/giflib", 2 * RATIO_WIDTH);
  top += over("cold ns per image pixel", times * TIME_WIDTH);
  char start[64];
  std::snprintf(start, sizeof start, "%-*s %*s", NAME_WIDTH - 1, "picture", PIXELS_WIDTH - 1, "pixels");
  std::string libraries = heading("giflib", TIME_WIDTH);
  if (WITH_WUFFS) libraries += heading("Wuffs", TIME_WIDTH);
  const std::string passes = heading("640", TIME_WIDTH) + heading("320", TIME_WIDTH);
  std::string names = start + libraries + passes;
  for (int group = WITH_WUFFS ? 2 : 1; group > 0; --group)
    names += heading("640", RATIO_WIDTH) + heading("320", RATIO_WIDTH);
  names += libraries + passes;
  std::printf("%s\n%s\n", top.c_str(), names.c_str());
  std::fflush(stdout);
}

// The programs whole on each picture, then the large picture beside gif2rgb
// and the peak resident sizes.
void whole_programs(Launcher& launcher, int runs, const std::string& directory, const std::vector<Measured>& measured) {
  const std::string gif2rgb = find_on_path("gif2rgb");
  const Picture* large = nullptr;
  const Picture* base = nullptr;
  Timing large_whole{};
  double gif2rgb_whole = 0;
  long base_peak = 0;
  std::printf("\nthe programs whole, mode I:\n");
  std::printf("%-28s %-10s %10s %10s %9s %14s\n", "picture", "program", "process", "whole", "peak KiB",
              "whole/gif2rgb");
  std::fflush(stdout);
  for (const Measured& picture : measured) {
    write_file(directory + "/NAME.GIF", picture.picture->file);
    const double gif2rgb_seconds = measure(launcher, runs, directory, {gif2rgb, "NAME.GIF"}).median_seconds;
    for (const bool dorvan320 : {false, true}) {
      if (dorvan320 && !picture.fits_320) continue;
      const std::string program = dorvan320 ? DORVAN320_PATH : DORVAN640_PATH;
      const Timing whole = measure(launcher, runs, directory, {program, "NAME", "I"});
      const Timing header_only = measure(launcher, runs, directory, {program, "NAME", "D"});
      const double process = (whole.median_seconds - header_only.median_seconds) / picture.pixels * 1e9;
      std::printf("%-28s %-10s %10.2f %10.2f %9ld %14.2f\n", picture.picture->name.c_str(),
                  std::filesystem::path(program).filename().c_str(), process,
                  whole.median_seconds / picture.pixels * 1e9, whole.peak_kib, whole.median_seconds / gif2rgb_seconds);
      std::fflush(stdout);
      if (dorvan320) continue;
      if (picture.picture->role == Role::peak_base) {
        base = picture.picture;
        base_peak = whole.peak_kib;
      }
      if (picture.picture->role == Role::large) {
        large = picture.picture;
        large_whole = whole;
        gif2rgb_whole = gif2rgb_seconds;
      }
    }
  }
  std::printf("\nprocess: one mode I process less one in mode D (start-up and header); whole: the\n"
              "mode I process; both in ns per image pixel. peak KiB: the program's peak resident\n"
              "size in mode I. whole/gif2rgb: the whole mode I process over a whole gif2rgb process\n"
              "(giflib, raw RGB to /dev/null) on the same file, the medians of their runs.\n");
  if (large == nullptr || base == nullptr) return;
  std::printf("\nwhole process on %s:\n", large->name.c_str());
  std::printf("  %-38s %8.1f ms\n", "dorvan640 NAME I", large_whole.median_seconds * 1e3);
  std::printf("  %-38s %8.1f ms\n", "gif2rgb NAME.GIF (raw RGB, /dev/null)", gif2rgb_whole * 1e3);
  std::printf("  %-38s %8.2f\n", "ratio", large_whole.median_seconds / gif2rgb_whole);
  std::printf("\ndorvan640 peak resident size:\n");
  std::printf("  %-38s %8ld KiB\n", base->name.c_str(), base_peak);
  std::printf("  %-38s %8ld KiB\n", large->name.c_str(), large_whole.peak_kib);
  std::printf("  %-38s %+8ld KiB\n", "difference", large_whole.peak_kib - base_peak);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  bool passes_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--passes") == 0) passes_only = true;
    else rounds = std::max(1, std::atoi(argv[i]));
  }
  // Before anything is forked, so that the launcher and all it starts
  // inherit it: a round split between cores would compare unlike with unlike.
  const int cpu = sched_getcpu();
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  bool pinned = false;
  if (cpu >= 0) {
    CPU_SET(cpu, &one_cpu);
    pinned = sched_setaffinity(0, sizeof one_cpu, &one_cpu) == 0;
  }
  const int pin_error = errno;
  int result = 0;
  std::string directory;
  try {
    Launcher launcher;
    directory = (std::filesystem::temp_directory_path() / ("decode_bench." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(directory);
    if (pinned) std::printf("pinned to CPU %d, the one it started on, with every process it starts\n", cpu);
    else std::printf("not pinned to one CPU (%s)\n", std::strerror(pin_error));
    if (!WITH_WUFFS)
      std::printf("no Wuffs columns: the anchor folder %s (wuffs-v0.4.c) was not found at build time\n",
                  WUFFS_ANCHOR_FOLDER);
    bool corpus_missing = false;
    const std::vector<Picture> pictures = make_pictures(directory, corpus_missing);
    if (corpus_missing) std::printf("no [c] rows: the corpus folder %s was not found\n", CORPUS_FOLDER);
    std::printf("%d side-by-side rounds of 1 + %d runs each\n\n", rounds, WARM_RUNS);
    print_pass_heading();
    std::vector<Measured> measured;
    for (const Picture& picture : pictures) measured.push_back(time_passes(launcher, rounds, directory, picture));
    std::printf("\nwarm: the median of %d runs after one; cold: that one (for giflib and Wuffs, their first decode\n"
                "after the timers' processes; for a pass, its process's first). ns per image pixel: median over\n"
                "the rounds; giflib and Wuffs decode the file from memory into one byte a pixel; 640 and 320:\n"
                "the dorvan640 and dorvan320 decode-and-draw pass alone, from the file into the simulated planes\n"
                "(dorvan640 draws the top-left 640x480 of a larger picture; dorvan320 takes 320x240 at most).\n"
                "/Wuffs, /giflib: the median over the rounds of the pass's warm time over the decoder's.\n"
                "[c]: a file of the public corpus, read where it lies.\n",
                WARM_RUNS);
    if (!passes_only) {
      whole_programs(launcher, rounds, directory, measured);
      heavy_report(launcher, rounds, directory);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "decode_bench: %s\n", error.what());
    result = 1;
  }
  if (!directory.empty()) std::filesystem::remove_all(directory);
  return result;
}
