// Decode-and-draw time of dorvan640 and dorvan320 beside giflib and Wuffs
// decoding the same file, as nanoseconds per image pixel, warm and cold, and
// beside each pass its two floors; then the programs run whole; then, on the
// largest picture, the whole dorvan640 process beside giflib's own gif2rgb,
// and the peak resident size of dorvan640 on a small and on the large
// picture; last, pathological but valid files through both programs
// (heavy_report.h). Tables of figures are printed in Markdown.
//
// How it is measured. giflib and Wuffs decode the file in this process, from
// memory, into one byte a pixel (library_decoders.h). The decode-and-draw
// pass of a build is timed in a process of its own: draw_timer_640 and
// draw_timer_320 are the builds' header reader, decoder and pixel writer
// over the simulated board, and time lzw_decode alone, which reads the image
// data from the file (in the page cache), decodes it and draws it into the
// planes, after the header read and the clear; draw_timer_decode is the
// decoder with a writer that keeps nothing. They are timed side by side in
// rounds: one giflib decode and WARM_RUNS more, as many by Wuffs, then a
// process of each timer that takes the picture, of one run and WARM_RUNS
// more. The first of each is the cold figure (for the libraries, their first
// decode after the timers' processes have run; for a timer, its process's
// first pass); the median of the others is the warm one. The floors of a
// pass are what no pass can do without: a decode (Wuffs's, or ours alone)
// and one memcpy of the plane bytes the pass shows, timed warm in this
// process in the same round. Each ratio is the median of the rounds' ratios,
// which holds when the machine's speed drifts between rounds, and each ns/px
// figure the median of its rounds. dorvan320 takes the pictures up to
// 320x240; dorvan640 takes them all and draws the top-left 640x480 of a
// larger one, but every figure is over the image's pixels. Wuffs's pixels
// are checked once against giflib's.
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
// Usage: decode_bench [ROUNDS] [--passes] [--against DIRECTORY PATH 640|320|both ...]
// ROUNDS (default 11) side-by-side rounds, and as many runs of each whole
// process; --passes prints the pass table alone. --against sets this build's
// passes beside those of another build of the same code with one path turned
// off (its draw_timer_640 and draw_timer_320 in DIRECTORY; PATH names what
// it leaves out; 640, 320 or both: the passes it concerns), in ROUNDS pairs
// of processes on each picture but the largest, and prints that table alone.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// What the rounds gather for one decoder or pass.
struct Series {
  std::vector<double> cold, warm;
  // A pass's warm time over Wuffs's, over Wuffs's and a copy of the plane
  // bytes, and over our decoder's alone and that copy, round by round.
  std::vector<double> over_wuffs, over_wuffs_floor, over_decoder_floor;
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

// The plane bytes a pass shows of a picture: nine planes of the shown rows'
// shown bytes, 345,600 for a whole screen.
constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
std::size_t plane_bytes(int dot_width, int dot_height) {
  const int row_bytes = (std::min(dot_width, SCREEN_WIDTH) + 7) / 8;
  return 9u * static_cast<std::size_t>(row_bytes) * static_cast<std::size_t>(std::min(dot_height, SCREEN_HEIGHT));
}

// The seconds of one memcpy of `bytes` between two buffers of the plane
// bytes' size, warm: the median of WARM_RUNS after one.
double copy_seconds(std::size_t bytes) {
  static std::vector<std::uint8_t> from(plane_bytes(SCREEN_WIDTH, SCREEN_HEIGHT), 0x5A);
  static std::vector<std::uint8_t> to(from.size());
  auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    asm volatile("" : : "r"(to.data()) : "memory");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  return cold_and_warm(timed).warm;
}

// One picture through both decoders, our decoder alone and the passes that
// take it, in `rounds` side-by-side rounds; prints its row of the pass table.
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
  const std::size_t bytes_640 = plane_bytes(size.width, size.height);
  const std::size_t bytes_320 = plane_bytes(2 * size.width, 2 * size.height);
  Series giflib, wuffs_series, decoder, pass_640, pass_320;
  std::vector<double> floor_wuffs_640, floor_decoder_640, floor_wuffs_320, floor_decoder_320;
  for (int round = 0; round < rounds; ++round) {
    giflib.add(cold_and_warm([&] { return giflib_decode(picture.file, pixels); }));
    if (wuffs) wuffs_series.add(cold_and_warm([&] { return wuffs->decode(picture.file, wuffs_pixels); }));
    decoder.add(draw_time(launcher, directory, DRAW_TIMER_DECODE_PATH));
    auto add_pass = [&](Series& pass, const char* timer, std::size_t bytes, std::vector<double>& floor_wuffs,
                        std::vector<double>& floor_decoder) {
      const double copy = copy_seconds(bytes);
      pass.add(draw_time(launcher, directory, timer));
      floor_decoder.push_back(decoder.warm.back() + copy);
      pass.over_decoder_floor.push_back(pass.warm.back() / floor_decoder.back());
      if (!wuffs) return;
      floor_wuffs.push_back(wuffs_series.warm.back() + copy);
      pass.over_wuffs.push_back(pass.warm.back() / wuffs_series.warm.back());
      pass.over_wuffs_floor.push_back(pass.warm.back() / floor_wuffs.back());
    };
    add_pass(pass_640, DRAW_TIMER_640_PATH, bytes_640, floor_wuffs_640, floor_decoder_640);
    if (measured.fits_320) add_pass(pass_320, DRAW_TIMER_320_PATH, bytes_320, floor_wuffs_320, floor_decoder_320);
  }
  auto ns = [&](const std::vector<double>& times) { return cell(median_or_none(times) * 1e9 / measured.pixels, 3); };
  auto ratio = [&](const std::vector<double>& ratios) { return cell(median_or_none(ratios), 2); };
  char start[96];
  std::snprintf(start, sizeof start, "| %s | %.0f |", picture.name.c_str(), measured.pixels);
  std::string row = start + ns(giflib.warm) + ns(wuffs_series.warm) + ns(decoder.warm);
  row += ns(pass_640.warm) + ns(floor_wuffs_640) + ns(floor_decoder_640) + ratio(pass_640.over_wuffs) +
         ratio(pass_640.over_wuffs_floor) + ratio(pass_640.over_decoder_floor);
  row += ns(pass_320.warm) + ns(floor_wuffs_320) + ns(floor_decoder_320) + ratio(pass_320.over_wuffs) +
         ratio(pass_320.over_wuffs_floor) + ratio(pass_320.over_decoder_floor);
  row += ns(wuffs_series.cold) + ns(pass_640.cold) + ns(pass_320.cold);
  std::printf("%s\n", row.c_str());
  std::fflush(stdout);
  return measured;
}

void print_pass_heading() {
  std::printf("| picture | pixels | giflib | Wuffs | decoder | 640 | Wuffs+copy | decoder+copy | 640/Wuffs | "
              "640/(Wuffs+copy) | 640/(decoder+copy) | 320 | Wuffs+copy | decoder+copy | 320/Wuffs | "
              "320/(Wuffs+copy) | 320/(decoder+copy) | cold: Wuffs | 640 | 320 |\n");
  std::printf("|---|");
  for (int column = 0; column < 19; ++column) std::printf("---:|");
  std::printf("\n");
  std::fflush(stdout);
}

// One build's pass set beside another's, built from the same code with one
// path turned off: a process of each timer in turn, the first of the pair
// taking turns too.
struct Against {
  std::string directory;  // the other build's, holding draw_timer_640 and draw_timer_320
  std::string path;       // what it leaves out
  bool pass_640 = true;
  bool pass_320 = true;
};

constexpr int COMPARED_RUNS = 40;

double compared_time(Launcher& launcher, const std::string& directory, const std::string& timer) {
  const std::string result = directory + "/compared_time";
  const Run run = launcher.run(directory, {timer, std::to_string(COMPARED_RUNS), "NAME", result});
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) throw std::runtime_error(timer + " failed");
  return read_seconds(result, timer);
}

void compare_builds(Launcher& launcher, int rounds, const std::string& directory, const std::vector<Picture>& pictures,
                    const std::vector<Against>& againsts) {
  std::printf("| path | pass | picture | with ns/px | without ns/px | with/without |\n|---|---|---|---:|---:|---:|\n");
  std::fflush(stdout);
  for (const Against& against : againsts) {
    for (const Picture& picture : pictures) {
      if (picture.role == Role::large) continue;
      write_file(directory + "/NAME.GIF", picture.file);
      std::vector<std::uint8_t> pixels;
      ImageSize size;
      giflib_decode(picture.file, pixels, &size);
      const bool fits_320 = size.width <= 320 && size.height <= 240;
      for (const bool dorvan320 : {false, true}) {
        if (dorvan320 ? !against.pass_320 || !fits_320 : !against.pass_640) continue;
        const std::string with_timer = dorvan320 ? DRAW_TIMER_320_PATH : DRAW_TIMER_640_PATH;
        const std::string without_timer = against.directory + (dorvan320 ? "/draw_timer_320" : "/draw_timer_640");
        std::vector<double> with, without, ratios;
        for (int round = 0; round < rounds; ++round) {
          double with_seconds, without_seconds;
          if (round % 2 == 0) {
            with_seconds = compared_time(launcher, directory, with_timer);
            without_seconds = compared_time(launcher, directory, without_timer);
          } else {
            without_seconds = compared_time(launcher, directory, without_timer);
            with_seconds = compared_time(launcher, directory, with_timer);
          }
          with.push_back(with_seconds);
          without.push_back(without_seconds);
          ratios.push_back(with_seconds / without_seconds);
        }
        const double per_pixel = 1e9 / static_cast<double>(pixels.size());
        std::printf("| %s | %s | %s | %.3f | %.3f | %.3f |\n", against.path.c_str(),
                    dorvan320 ? "dorvan320" : "dorvan640", picture.name.c_str(), median(with) * per_pixel,
                    median(without) * per_pixel, median(ratios));
        std::fflush(stdout);
      }
    }
  }
  std::printf("\nwith: this build's pass; without: the pass of a build of the same code with that path turned\n"
              "off, built alike; every picture but the largest, %d pairs of processes taken in turn (which of the\n"
              "two goes first alternates), each pinned to the same CPU and timing %d warm passes after one;\n"
              "ns/px: the median of the processes' medians; with/without: the median of the pairs' ratios (under\n"
              "1: the path pays).\n",
              rounds, COMPARED_RUNS);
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
  std::printf("| picture | program | process | whole | peak KiB | whole/gif2rgb |\n|---|---|---:|---:|---:|---:|\n");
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
      std::printf("| %s | %s | %.2f | %.2f | %ld | %.2f |\n", picture.picture->name.c_str(),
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
  std::printf("\n| whole process on %s | ms |\n|---|---:|\n", large->name.c_str());
  std::printf("| dorvan640 NAME I | %.1f |\n", large_whole.median_seconds * 1e3);
  std::printf("| gif2rgb NAME.GIF (raw RGB, /dev/null) | %.1f |\n", gif2rgb_whole * 1e3);
  std::printf("| ratio | %.2f |\n", large_whole.median_seconds / gif2rgb_whole);
  std::printf("\n| dorvan640 peak resident size | KiB |\n|---|---:|\n");
  std::printf("| %s | %ld |\n", base->name.c_str(), base_peak);
  std::printf("| %s | %ld |\n", large->name.c_str(), large_whole.peak_kib);
  std::printf("| difference | %+ld |\n", large_whole.peak_kib - base_peak);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  bool passes_only = false;
  std::vector<Against> againsts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--passes") == 0) {
      passes_only = true;
    } else if (std::strcmp(argv[i], "--against") == 0) {
      if (i + 3 >= argc) {
        std::fprintf(stderr, "decode_bench: --against DIRECTORY PATH 640|320|both\n");
        return 2;
      }
      Against against{argv[i + 1], argv[i + 2]};
      against.pass_640 = std::strcmp(argv[i + 3], "320") != 0;
      against.pass_320 = std::strcmp(argv[i + 3], "640") != 0;
      againsts.push_back(against);
      i += 3;
    } else {
      rounds = std::max(1, std::atoi(argv[i]));
    }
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
    if (!againsts.empty()) {
      compare_builds(launcher, rounds, directory, pictures, againsts);
      std::filesystem::remove_all(directory);
      return 0;
    }
    std::printf("%d side-by-side rounds of 1 + %d runs each\n\n", rounds, WARM_RUNS);
    print_pass_heading();
    std::vector<Measured> measured;
    for (const Picture& picture : pictures) measured.push_back(time_passes(launcher, rounds, directory, picture));
    std::printf("\nns per image pixel, warm: the median of %d runs after one; cold: that one (for Wuffs its first\n"
                "decode after the timers' processes; for a pass, its process's first), each the median over the\n"
                "rounds. giflib and Wuffs decode the file from memory into one byte a pixel; decoder: our decoder\n"
                "alone, from the file, its pixels handed to a writer that keeps nothing; 640 and 320: the dorvan640\n"
                "and dorvan320 decode-and-draw pass, from the file into the simulated planes (dorvan640 draws the\n"
                "top-left 640x480 of a larger picture; dorvan320 takes 320x240 at most). The floors of a pass:\n"
                "Wuffs+copy and decoder+copy, that decode and one memcpy of the plane bytes the pass shows (nine\n"
                "planes of its shown rows, 345,600 bytes for a whole screen), warm, in this process. Each ratio:\n"
                "the median over the rounds of the pass's warm time over the other's. [c]: a file of the public\n"
                "corpus, read where it lies.\n",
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
