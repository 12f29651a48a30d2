// Decode-and-draw time of dorvan640 and dorvan320 beside giflib decoding the
// same file, in one run, as nanoseconds per image pixel; then, on the largest
// picture, the whole dorvan640 process beside giflib's own gif2rgb, and the
// peak resident size of dorvan640 on a small and on the large picture.
// Last, pathological but valid files through both programs, with the wall
// time, peak resident size and exit status of each, and the worst of them.
//
// How it is measured. giflib decodes the file in this process, from memory,
// into one buffer of width x height pixels. The decode-and-draw pass of a
// build is timed the same way, in a process of its own: draw_timer_640 and
// draw_timer_320 are the builds' header reader, decoder and pixel writer
// over the simulated board, and time lzw_decode alone, which reads the image
// data from the file (in the page cache), decodes it and draws it into the
// planes, after the header read and the clear. The two are timed side by
// side in rounds: a few giflib decodes, then a timer process of as many runs
// (after one it does not count); the ratio is the median of the rounds'
// ratios, and each ns/px figure the median of its rounds.
//
// The programs themselves are also run whole, as a user runs them: standard
// input at its end (the key wait gets 0x1A at once), output to /dev/null and
// no Z100_* variable, so nothing is traced, dumped or pictured. "process" is
// one mode I process less one mode D process of the same file, which stops
// after the header: what is left is the display set-up, the two clears, the
// decode and drawing, and the end of a process that has touched the board's
// planes. "whole" is the mode I process alone.
//
// On the 4096x4096 picture the whole mode I process, start-up included, is
// also set beside a whole `gif2rgb NAME.GIF` process (gif2rgb from PATH, with
// the same empty environment), which decodes the file with giflib and writes
// its raw RGB triplets to standard output, here /dev/null.
//
// Peak resident size is ru_maxrss from wait4 on that one child, the largest
// over the mode I runs of a picture. A forked child starts with its parent's
// resident pages counted in its peak, and this process holds the pictures and
// giflib's buffer, so the programs are started by a helper process forked
// first thing, while this one is still small; it reports each child's time,
// peak and status back through a pipe. Every child gets a limit of
// CPU_LIMIT_SECONDS of processor time, so a run that never ends is killed and
// shows as a signal instead of stopping the benchmark.
//
// The pathological files are built with the tests' GIF writer (the same
// builders as the robustness tests use): strings as long as the LZW table
// holds them, one colour at code size 2 with the clear deferred, some 8
// million pixels under a screenful's descriptor; a 65535x65535 descriptor
// over 40 pixels; a screenful of noise in one-byte sub-blocks; and a few
// kilobytes that hold 4096x2048 pixels of one colour. "Screenful" is 640x480
// for dorvan640 and 320x240 for dorvan320; the last file's descriptor is
// 4096x2048 for dorvan640 and a screenful for dorvan320. Each runs in mode I
// as above; the time is the median of the runs, the peak the largest.
//
// Usage: decode_bench [runs]   (default 21)
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/heavy_pictures.h"
#include "tests/support/imagemagick.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::HeavyPicture;

constexpr rlim_t CPU_LIMIT_SECONDS = 60;
// Runs of giflib and of a decode-and-draw pass in each side-by-side round.
constexpr int ROUND_RUNS = 3;

enum class Role {
  plain,
  peak_base,  // the 640x480 run whose peak resident size the large run is set against
  large,      // also timed as a whole process beside gif2rgb, and its peak set against peak_base
};

struct Input {
  const char* name;
  std::vector<std::string> convert_arguments;
  bool for_dorvan320;  // a 320x240 picture for dorvan320; otherwise dorvan640
  Role role;
};

const std::vector<Input> INPUTS{
    {"logo 640x480", {"logo:"}, false, Role::plain},
    {"plasma 640x480 256 colours", {"-size", "640x480", "plasma:fractal", "-colors", "256"}, false, Role::peak_base},
    {"plasma 640x480 16 colours", {"-size", "640x480", "plasma:fractal", "-colors", "16"}, false, Role::plain},
    {"plasma 640x480 2 colours", {"-size", "640x480", "plasma:fractal", "-colors", "2"}, false, Role::plain},
    {"plasma 4096x4096 256 colours", {"-size", "4096x4096", "plasma:fractal", "-colors", "256"}, false, Role::large},
    {"logo 320x240", {"logo:", "-resize", "320x240!"}, true, Role::plain},
    {"plasma 320x240 256 colours", {"-size", "320x240", "plasma:fractal", "-colors", "256"}, true, Role::plain},
};

struct MemoryReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t position;
};

int read_memory(GifFileType* gif, GifByteType* into, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t taken = std::min(reader->bytes->size() - reader->position, static_cast<std::size_t>(count));
  std::memcpy(into, reader->bytes->data() + reader->position, taken);
  reader->position += taken;
  return static_cast<int>(taken);
}

// giflib's decode of the first image into `pixels`; returns the seconds taken.
double giflib_decode(const std::vector<std::uint8_t>& file, std::vector<GifPixelType>& pixels) {
  const auto start = Clock::now();
  MemoryReader reader{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read_memory, &error);
  if (gif == nullptr) throw std::runtime_error("giflib cannot open the file");
  GifRecordType type;
  do {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) throw std::runtime_error("giflib: no image");
  } while (type != IMAGE_DESC_RECORD_TYPE);
  if (DGifGetImageDesc(gif) == GIF_ERROR) throw std::runtime_error("giflib: bad image descriptor");
  const std::size_t count = static_cast<std::size_t>(gif->Image.Width) * gif->Image.Height;
  pixels.resize(count);
  if (DGifGetLine(gif, pixels.data(), static_cast<int>(count)) == GIF_ERROR)
    throw std::runtime_error("giflib: decode failed");
  DGifCloseFile(gif, &error);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = write(fd, bytes, size);
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t done = read(fd, bytes, size);
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

struct Run {
  double seconds;  // from the fork to the end of the wait
  long peak_kib;   // ru_maxrss of the child
  int status;      // as from wait4
};

// The helper that starts the programs (see the top of the file). A request is
// a length, then NUL-ended words: the working directory, the program's path,
// then its arguments; the answer is one Run.
class Launcher {
 public:
  Launcher() {
    int requests[2];
    int answers[2];
    if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(requests[1]);
      close(answers[0]);
      serve(requests[0], answers[1]);
    }
    close(requests[0]);
    close(answers[1]);
    requests_ = requests[1];
    answers_ = answers[0];
  }

  ~Launcher() {
    close(requests_);
    close(answers_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  Run run(const std::string& directory, const std::vector<std::string>& words) {
    std::string request = directory + '\0';
    for (const std::string& word : words) request += word + '\0';
    const auto size = static_cast<std::uint32_t>(request.size());
    Run result{};
    if (size > REQUEST_CAPACITY || words.size() + 1 > ARGUMENT_CAPACITY ||
        !write_all(requests_, &size, sizeof size) || !write_all(requests_, request.data(), size) ||
        !read_all(answers_, &result, sizeof result))
      throw std::runtime_error("the launcher process did not answer");
    return result;
  }

 private:
  static constexpr std::size_t REQUEST_CAPACITY = 8192;
  static constexpr std::size_t ARGUMENT_CAPACITY = 16;

  // Runs in the forked helper; allocates nothing, so it stays as small as it started.
  [[noreturn]] static void serve(int requests, int answers) {
    static char request[REQUEST_CAPACITY];
    static char* argv[ARGUMENT_CAPACITY];
    std::uint32_t size = 0;
    while (read_all(requests, &size, sizeof size) && size <= REQUEST_CAPACITY && read_all(requests, request, size)) {
      const char* directory = request;
      std::size_t count = 0;
      for (char* word = request + std::strlen(request) + 1; word < request + size && count + 1 < ARGUMENT_CAPACITY;
           word += std::strlen(word) + 1)
        argv[count++] = word;
      argv[count] = nullptr;
      const auto start = Clock::now();
      const pid_t child = fork();
      if (child == 0) {
        const int null_input = open("/dev/null", O_RDONLY);
        const int null_output = open("/dev/null", O_WRONLY);
        dup2(null_input, 0);
        dup2(null_output, 1);
        dup2(null_output, 2);
        if (chdir(directory) != 0) _exit(126);
        const rlimit cpu{CPU_LIMIT_SECONDS, CPU_LIMIT_SECONDS + 1};
        setrlimit(RLIMIT_CPU, &cpu);
        char* envp[] = {nullptr};
        execve(argv[0], argv, envp);
        _exit(127);
      }
      Run result{0.0, 0, -1};
      rusage usage{};
      if (child > 0 && wait4(child, &result.status, 0, &usage) == child) {
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.peak_kib = usage.ru_maxrss;
      }
      if (!write_all(answers, &result, sizeof result)) break;
    }
    _exit(0);
  }

  pid_t pid_ = -1;
  int requests_ = -1;
  int answers_ = -1;
};

// Path of `name` in a directory on PATH.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "";
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = directories.find(':', from);
    const std::string directory = directories.substr(from, colon == std::string::npos ? colon : colon - from);
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  throw std::runtime_error(name + " not found on PATH");
}

struct Timing {
  double median_seconds;
  long peak_kib;  // the largest over the runs
};

// `runs` runs of one command, after one that is not counted.
Timing measure(Launcher& launcher, int runs, const std::string& directory, const std::vector<std::string>& words) {
  std::vector<double> times;
  long peak = 0;
  for (int i = 0; i <= runs; ++i) {
    const Run run = launcher.run(directory, words);
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
      std::string command;
      for (const std::string& word : words) command += " " + word;
      throw std::runtime_error("did not end normally:" + command);
    }
    peak = std::max(peak, run.peak_kib);
    if (i > 0) times.push_back(run.seconds);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], peak};
}

// The median decode-and-draw seconds of `runs` runs of the timer on NAME.GIF.
double draw_time(Launcher& launcher, int runs, const std::string& directory, const std::string& timer) {
  const std::string result_path = directory + "/draw_time";
  const Run run = launcher.run(directory, {timer, std::to_string(runs), "NAME", result_path});
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) throw std::runtime_error(timer + " failed");
  std::ifstream result(result_path);
  double seconds = 0;
  if (!(result >> seconds)) throw std::runtime_error(timer + " wrote no time");
  return seconds;
}

// Pathological but valid files; `for_dorvan320` picks the descriptor size.
struct HeavyInput {
  const char* name;
  HeavyPicture (*make)(bool for_dorvan320);
};

std::pair<std::uint16_t, std::uint16_t> screenful(bool for_dorvan320) {
  return for_dorvan320 ? std::pair<std::uint16_t, std::uint16_t>{320, 240}
                       : std::pair<std::uint16_t, std::uint16_t>{640, 480};
}

const std::vector<HeavyInput> HEAVY_INPUTS{
    {"longest strings",
     [](bool for_dorvan320) {
       const auto [width, height] = screenful(for_dorvan320);
       return testing_support::longest_strings_picture(width, height);
     }},
    {"huge descriptor", [](bool) { return testing_support::huge_descriptor_picture(); }},
    {"1-byte sub-blocks",
     [](bool for_dorvan320) {
       const auto [width, height] = screenful(for_dorvan320);
       return testing_support::one_byte_sub_blocks_picture(width, height);
     }},
    {"millions from kilobytes",
     [](bool for_dorvan320) {
       const auto [width, height] =
           for_dorvan320 ? screenful(true) : std::pair<std::uint16_t, std::uint16_t>{4096, 2048};
       return testing_support::millions_from_kilobytes_picture(width, height);
     }},
};

std::string status_text(int status) {
  if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "?";
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The mode I run of every heavy file by both programs: one table row each,
// then the worst time and the worst peak.
void heavy_report(Launcher& launcher, int runs, const std::string& directory) {
  struct Worst {
    double milliseconds = -1;
    long peak_kib = -1;
    std::string time_row, peak_row;
  } worst;
  std::printf("\npathological but valid files, mode I, whole process:\n");
  std::printf("%-36s %-10s %10s %10s %9s %9s %8s\n", "case (descriptor)", "program", "file bytes", "pixels", "wall ms",
              "peak KiB", "status");
  std::fflush(stdout);
  for (const HeavyInput& input : HEAVY_INPUTS) {
    for (const bool for_dorvan320 : {false, true}) {
      const std::string program = for_dorvan320 ? DORVAN320_PATH : DORVAN640_PATH;
      const std::string program_name = std::filesystem::path(program).filename().string();
      const HeavyPicture picture = input.make(for_dorvan320);
      write_file(directory + "/NAME.GIF", picture.file);
      std::vector<double> times;
      long peak = 0;
      std::string status;
      for (int i = 0; i <= runs; ++i) {
        const Run run = launcher.run(directory, {program, "NAME", "I"});
        const std::string this_status = status_text(run.status);
        if (i == 0) status = this_status;
        else if (this_status != status) status = "varies";
        peak = std::max(peak, run.peak_kib);
        if (i > 0) times.push_back(run.seconds);
      }
      std::sort(times.begin(), times.end());
      const double milliseconds = times[times.size() / 2] * 1e3;
      const std::string label =
          std::string(input.name) + " " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
      std::printf("%-36s %-10s %10zu %10zu %9.1f %9ld %8s\n", label.c_str(), program_name.c_str(), picture.file.size(),
                  picture.pixels.size(), milliseconds, peak, status.c_str());
      std::fflush(stdout);
      const std::string row = label + ", " + program_name;
      if (milliseconds > worst.milliseconds) {
        worst.milliseconds = milliseconds;
        worst.time_row = row;
      }
      if (peak > worst.peak_kib) {
        worst.peak_kib = peak;
        worst.peak_row = row;
      }
    }
  }
  std::printf("\npixels: those the file's data holds, as built; wall ms: median of the runs; peak KiB: the\n"
              "largest over them; status: the exit status, or the signal that ended the process (a run\n"
              "past %ld s of CPU time is killed).\n",
              static_cast<long>(CPU_LIMIT_SECONDS));
  std::printf("\n  %-12s %9.1f ms   %s\n", "worst time", worst.milliseconds, worst.time_row.c_str());
  std::printf("  %-12s %9ld KiB  %s\n", "worst peak", worst.peak_kib, worst.peak_row.c_str());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Measure>
double median_of(int runs, Measure timed) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(timed());
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  int result = 0;
  std::string directory;
  try {
    Launcher launcher;
    directory = (std::filesystem::temp_directory_path() / ("decode_bench." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(directory);
    const std::string gif2rgb = find_on_path("gif2rgb");
    const char* large_name = nullptr;
    const char* base_name = nullptr;
    Timing large_whole{};
    double gif2rgb_whole = 0;
    long base_peak = 0;
    std::printf("%-28s %9s %12s %10s %10s %6s %10s %10s %9s\n", "input", "pixels", "giflib ns/px", "program",
                "draw ns/px", "ratio", "process", "whole", "peak KiB");
    std::fflush(stdout);
    for (const Input& input : INPUTS) {
      const std::string path = directory + "/NAME.GIF";
      const std::vector<std::uint8_t> file = testing_support::convert_to_gif87a(input.convert_arguments, path);
      std::vector<GifPixelType> pixels;
      giflib_decode(file, pixels);  // warm up, and learn the size
      const double pixel_count = static_cast<double>(pixels.size());
      const std::string program = input.for_dorvan320 ? DORVAN320_PATH : DORVAN640_PATH;
      const std::string timer = input.for_dorvan320 ? DRAW_TIMER_320_PATH : DRAW_TIMER_640_PATH;
      // Side by side: each round times giflib, then the pass, a few runs
      // each, and the ratio is the median of the rounds' ratios, which holds
      // when the machine's speed drifts between rounds.
      std::vector<double> giflib_times, drawing_times, ratios;
      for (int round = 0; round < runs; ++round) {
        const double giflib_round = median_of(ROUND_RUNS, [&] { return giflib_decode(file, pixels); });
        const double drawing_round = draw_time(launcher, ROUND_RUNS, directory, timer);
        giflib_times.push_back(giflib_round);
        drawing_times.push_back(drawing_round);
        ratios.push_back(drawing_round / giflib_round);
      }
      const double giflib = median(giflib_times) / pixel_count * 1e9;
      const double drawing = median(drawing_times) / pixel_count * 1e9;
      const double ratio = median(ratios);
      const Timing whole = measure(launcher, runs, directory, {program, "NAME", "I"});
      const Timing header_only = measure(launcher, runs, directory, {program, "NAME", "D"});
      const double process = (whole.median_seconds - header_only.median_seconds) / pixel_count * 1e9;
      std::printf("%-28s %9.0f %12.2f %10s %10.2f %6.2f %10.2f %10.2f %9ld\n", input.name, pixel_count, giflib,
                  std::filesystem::path(program).filename().c_str(), drawing, ratio, process,
                  whole.median_seconds / pixel_count * 1e9, whole.peak_kib);
      std::fflush(stdout);
      if (input.role == Role::peak_base) {
        base_name = input.name;
        base_peak = whole.peak_kib;
      }
      if (input.role == Role::large) {
        large_name = input.name;
        large_whole = whole;
        gif2rgb_whole = measure(launcher, runs, directory, {gif2rgb, "NAME.GIF"}).median_seconds;
      }
    }
    std::printf("\ndraw ns/px: the decode-and-draw pass alone; ratio: the median over the rounds of\n"
                "the pass's time over giflib's, each round timing both side by side.\n"
                "process: one mode I process less one in mode D (start-up and header); whole: the\n"
                "mode I process, in ns/px too. peak KiB: the program's peak resident size in mode I.\n");
    if (large_name != nullptr && base_name != nullptr) {
      std::printf("\nwhole process on %s:\n", large_name);
      std::printf("  %-38s %8.1f ms\n", "dorvan640 NAME I", large_whole.median_seconds * 1e3);
      std::printf("  %-38s %8.1f ms\n", "gif2rgb NAME.GIF (raw RGB, /dev/null)", gif2rgb_whole * 1e3);
      std::printf("  %-38s %8.2f\n", "ratio", large_whole.median_seconds / gif2rgb_whole);
      std::printf("\ndorvan640 peak resident size:\n");
      std::printf("  %-38s %8ld KiB\n", base_name, base_peak);
      std::printf("  %-38s %8ld KiB\n", large_name, large_whole.peak_kib);
      std::printf("  %-38s %+8ld KiB\n", "difference", large_whole.peak_kib - base_peak);
    }
    heavy_report(launcher, runs, directory);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "decode_bench: %s\n", error.what());
    result = 1;
  }
  if (!directory.empty()) std::filesystem::remove_all(directory);
  return result;
}
