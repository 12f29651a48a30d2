// Decode-and-draw time of dorvan640 and dorvan320 beside giflib and Wuffs
// decoding the same file, in one run, as nanoseconds per image pixel; then
// the programs run whole; then, on the largest picture, the whole dorvan640
// process beside giflib's own gif2rgb, and the peak resident size of
// dorvan640 on a small and on the large picture. Last, pathological but
// valid files through both programs, with the wall time, peak resident size
// and exit status of each, and the worst of them.
//
// How it is measured. giflib and Wuffs decode the file in this process, from
// memory, into one byte a pixel (Wuffs's buffer starts with the palette it
// asks for). Wuffs is there only when the build found it beside the project
// (../shared/anchors); without it its columns are left out and one line says
// so. The decode-and-draw pass of a build is timed in a process of its own:
// draw_timer_640 and draw_timer_320 are the builds' header reader, decoder
// and pixel writer over the simulated board, and time lzw_decode alone,
// which reads the image data from the file (in the page cache), decodes it
// and draws it into the planes, after the header read and the clear. They
// are timed side by side in rounds: a few giflib decodes, as many Wuffs
// decodes, then a process of each timer that takes the picture, of as many
// runs (after one it does not count); each ratio is the median of the
// rounds' ratios, and each ns/px figure the median of its rounds. dorvan320
// takes the pictures up to 320x240; dorvan640 takes them all and draws the
// top-left 640x480 of a larger one, but every figure is over the image's
// pixels. Wuffs's pixels are checked once against giflib's.
//
// This process and all it starts are pinned to the one CPU it started on,
// so that no round is split between cores of different speed or cache.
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
// the decoders' buffers, so the programs are started by a helper process
// forked first thing, while this one is still small; it reports each child's
// time, peak and status back through a pipe. Every child gets a limit of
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
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/heavy_pictures.h"
#include "tests/support/imagemagick.h"

#if defined(WUFFS_ANCHOR_PRESENT)
#include "wuffs-v0.4.c"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::HeavyPicture;

constexpr rlim_t CPU_LIMIT_SECONDS = 60;
// Runs of each decoder and of each decode-and-draw pass in a side-by-side round.
constexpr int ROUND_RUNS = 3;

enum class Role {
  plain,
  peak_base,  // the 640x480 run whose peak resident size the large run is set against
  large,      // also timed as a whole process beside gif2rgb, and its peak set against peak_base
};

struct Input {
  const char* name;
  std::vector<std::string> convert_arguments;
  Role role;
};

// dorvan640 takes every one; dorvan320 those that fit 320x240.
const std::vector<Input> INPUTS{
    {"logo 640x480", {"logo:"}, Role::plain},
    {"plasma 640x480 256 colours", {"-size", "640x480", "plasma:fractal", "-colors", "256"}, Role::peak_base},
    {"plasma 640x480 16 colours", {"-size", "640x480", "plasma:fractal", "-colors", "16"}, Role::plain},
    {"plasma 640x480 2 colours", {"-size", "640x480", "plasma:fractal", "-colors", "2"}, Role::plain},
    {"plasma 4096x4096 256 colours", {"-size", "4096x4096", "plasma:fractal", "-colors", "256"}, Role::large},
    {"plasma 320x240 256 colours", {"-size", "320x240", "plasma:fractal", "-colors", "256"}, Role::plain},
    {"logo 320x240", {"logo:", "-resize", "320x240!"}, Role::plain},
};

struct ImageSize {
  int width = 0;
  int height = 0;
  bool interlaced = false;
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

// giflib's decode of the first image into `pixels`, in file order; returns
// the seconds taken.
double giflib_decode(const std::vector<std::uint8_t>& file, std::vector<GifPixelType>& pixels,
                     ImageSize* size = nullptr) {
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
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (size != nullptr) *size = {gif->Image.Width, gif->Image.Height, gif->Image.Interlace};
  DGifCloseFile(gif, &error);
  return seconds;
}

#if defined(WUFFS_ANCHOR_PRESENT)
void check(wuffs_base__status status, const char* step) {
  if (!wuffs_base__status__is_ok(&status))
    throw std::runtime_error(std::string("Wuffs: ") + step + ": " + wuffs_base__status__message(&status));
}

// Wuffs's decode of the first frame into `pixels`: its palette, then one
// byte a pixel. The decoder's memory is kept from one decode to the next, as
// giflib's pixel buffer is; setting it up again is timed.
class WuffsDecoder {
 public:
  static constexpr std::size_t PALETTE_BYTES = WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH;

  double decode(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& pixels) {
    const auto start = Clock::now();
    check(wuffs_gif__decoder__initialize(decoder_.get(), sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
                                         WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED),
          "initialize");
    // Wuffs only reads through the pointer.
    wuffs_base__io_buffer source =
        wuffs_base__ptr_u8__reader(const_cast<std::uint8_t*>(file.data()), file.size(), true);
    wuffs_base__image_config config{};
    check(wuffs_gif__decoder__decode_image_config(decoder_.get(), &config, &source), "image config");
    const std::uint32_t width = wuffs_base__pixel_config__width(&config.pixcfg);
    const std::uint32_t height = wuffs_base__pixel_config__height(&config.pixcfg);
    wuffs_base__pixel_config__set(&config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
    pixels.resize(PALETTE_BYTES + static_cast<std::size_t>(width) * height);
    wuffs_base__pixel_buffer buffer{};
    check(wuffs_base__pixel_buffer__set_from_slice(&buffer, &config.pixcfg,
                                                   wuffs_base__make_slice_u8(pixels.data(), pixels.size())),
          "pixel buffer");
    check(wuffs_gif__decoder__decode_frame(decoder_.get(), &buffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
                                           wuffs_base__empty_slice_u8(), nullptr),
          "frame");
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  struct Free {
    void operator()(void* memory) const { std::free(memory); }
  };
  std::unique_ptr<wuffs_gif__decoder, Free> decoder_{[] {
    auto* decoder = static_cast<wuffs_gif__decoder*>(std::malloc(sizeof__wuffs_gif__decoder()));
    if (decoder == nullptr) throw std::bad_alloc();
    return decoder;
  }()};
};
#endif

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

const double NONE = std::numeric_limits<double>::quiet_NaN();

// A column that was not measured has no values and prints as "-".
double median_or_none(const std::vector<double>& values) { return values.empty() ? NONE : median(values); }

std::string heading(const char* text, int width) {
  char cell_text[64];
  std::snprintf(cell_text, sizeof cell_text, " %*s", width - 1, text);
  return cell_text;
}

std::string cell(double value, int width, int decimals) {
  if (std::isnan(value)) return heading("-", width);
  char text[64];
  std::snprintf(text, sizeof text, " %*.*f", width - 1, decimals, value);
  return text;
}

// `text` centred in dashes over columns `width` wide in all.
std::string over(const std::string& text, int width) {
  const int dashes = std::max(0, width - 1 - static_cast<int>(text.size()) - 2);
  return " " + std::string(static_cast<std::size_t>(dashes - dashes / 2), '-') + " " + text + " " +
         std::string(static_cast<std::size_t>(dashes / 2), '-');
}

#if defined(WUFFS_ANCHOR_PRESENT)
constexpr bool WITH_WUFFS = true;

// The display rows of an image in the order its file holds them.
std::vector<int> rows_in_file_order(int height, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  constexpr std::pair<int, int> PASSES[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto& [first, step] : PASSES)
    for (int y = first; y < height; y += step) rows.push_back(y);
  return rows;
}

// A decoder that decodes something else would be timed for nothing.
void check_same(const ImageSize& size, const std::vector<GifPixelType>& giflib, const std::vector<std::uint8_t>& wuffs) {
  const auto width = static_cast<std::size_t>(size.width);
  const std::vector<int> rows = rows_in_file_order(size.height, size.interlaced);
  if (wuffs.size() != WuffsDecoder::PALETTE_BYTES + width * rows.size())
    throw std::runtime_error("Wuffs and giflib see different sizes");
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const auto from = giflib.begin() + static_cast<std::ptrdiff_t>(row * width);
    const auto to = wuffs.begin() + static_cast<std::ptrdiff_t>(WuffsDecoder::PALETTE_BYTES + rows[row] * width);
    if (!std::equal(from, from + static_cast<std::ptrdiff_t>(width), to))
      throw std::runtime_error("Wuffs and giflib decode different pixels");
  }
}
#else
constexpr bool WITH_WUFFS = false;
#endif

// The widths of the pass table's columns, the leading space included.
constexpr int NAME_WIDTH = 28;
constexpr int PIXELS_WIDTH = 10;
constexpr int TIME_WIDTH = 10;
constexpr int RATIO_WIDTH = 8;

struct Measured {
  const Input* input;
  std::vector<std::uint8_t> file;
  double pixels;
  bool fits_320;
};

// One input through both decoders and the passes that take it, in `runs`
// side-by-side rounds; prints its row of the pass table.
Measured time_passes(Launcher& launcher, int runs, const std::string& directory, const Input& input) {
  Measured measured{&input, testing_support::convert_to_gif87a(input.convert_arguments, directory + "/NAME.GIF"), 0,
                    false};
  const std::vector<std::uint8_t>& file = measured.file;
  std::vector<GifPixelType> pixels;
  ImageSize size;
  giflib_decode(file, pixels, &size);  // warm up, and learn the size
  measured.pixels = static_cast<double>(pixels.size());
  measured.fits_320 = size.width <= 320 && size.height <= 240;
#if defined(WUFFS_ANCHOR_PRESENT)
  WuffsDecoder wuffs;
  std::vector<std::uint8_t> wuffs_pixels;
  wuffs.decode(file, wuffs_pixels);
  check_same(size, pixels, wuffs_pixels);
#endif
  // Side by side: each round times the decoders, then the passes, a few runs
  // each, and each ratio is the median of the rounds' ratios, which holds
  // when the machine's speed drifts between rounds.
  std::vector<double> giflib_times, wuffs_times, times_640, times_320;
  std::vector<double> wuffs_640, wuffs_320, giflib_640, giflib_320;
  for (int round = 0; round < runs; ++round) {
    const double giflib_round = median_of(ROUND_RUNS, [&] { return giflib_decode(file, pixels); });
    giflib_times.push_back(giflib_round);
    double wuffs_round = NONE;
#if defined(WUFFS_ANCHOR_PRESENT)
    wuffs_round = median_of(ROUND_RUNS, [&] { return wuffs.decode(file, wuffs_pixels); });
    wuffs_times.push_back(wuffs_round);
#endif
    const double round_640 = draw_time(launcher, ROUND_RUNS, directory, DRAW_TIMER_640_PATH);
    times_640.push_back(round_640);
    giflib_640.push_back(round_640 / giflib_round);
    if (WITH_WUFFS) wuffs_640.push_back(round_640 / wuffs_round);
    if (measured.fits_320) {
      const double round_320 = draw_time(launcher, ROUND_RUNS, directory, DRAW_TIMER_320_PATH);
      times_320.push_back(round_320);
      giflib_320.push_back(round_320 / giflib_round);
      if (WITH_WUFFS) wuffs_320.push_back(round_320 / wuffs_round);
    }
  }
  const double per_pixel = 1e9 / measured.pixels;
  char start[64];
  std::snprintf(start, sizeof start, "%-*s %*.0f", NAME_WIDTH, input.name, PIXELS_WIDTH - 1, measured.pixels);
  std::string row = start + cell(median(giflib_times) * per_pixel, TIME_WIDTH, 2);
  if (WITH_WUFFS) row += cell(median(wuffs_times) * per_pixel, TIME_WIDTH, 2);
  row += cell(median(times_640) * per_pixel, TIME_WIDTH, 2) + cell(median_or_none(times_320) * per_pixel, TIME_WIDTH, 2);
  if (WITH_WUFFS) row += cell(median(wuffs_640), RATIO_WIDTH, 2) + cell(median_or_none(wuffs_320), RATIO_WIDTH, 2);
  row += cell(median(giflib_640), RATIO_WIDTH, 2) + cell(median_or_none(giflib_320), RATIO_WIDTH, 2);
  std::printf("%s\n", row.c_str());
  std::fflush(stdout);
  return measured;
}

void print_pass_heading() {
  const int times = WITH_WUFFS ? 4 : 3;
  std::string top(static_cast<std::size_t>(NAME_WIDTH + PIXELS_WIDTH), ' ');
  top += over("ns per image pixel", times * TIME_WIDTH);
  if (WITH_WUFFS) top += over("pass/Wuffs", 2 * RATIO_WIDTH);
  top += over("pass/giflib", 2 * RATIO_WIDTH);
  char start[64];
  std::snprintf(start, sizeof start, "%-*s %*s", NAME_WIDTH, "input", PIXELS_WIDTH - 1, "pixels");
  std::string names = start + heading("giflib", TIME_WIDTH);
  if (WITH_WUFFS) names += heading("Wuffs", TIME_WIDTH);
  names += heading("dorvan640", TIME_WIDTH) + heading("dorvan320", TIME_WIDTH);
  for (int group = WITH_WUFFS ? 2 : 1; group > 0; --group)
    names += heading("640", RATIO_WIDTH) + heading("320", RATIO_WIDTH);
  std::printf("%s\n%s\n", top.c_str(), names.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  // Before anything is forked, so that the helper and all it starts inherit
  // it: a round split between cores would compare unlike with unlike.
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
    const std::string gif2rgb = find_on_path("gif2rgb");
    if (pinned) std::printf("pinned to CPU %d, the one it started on, with every process it starts\n", cpu);
    else std::printf("not pinned to one CPU (%s)\n", std::strerror(pin_error));
    if (!WITH_WUFFS)
      std::printf("no Wuffs columns: the anchor folder %s (wuffs-v0.4.c) was not found at build time\n",
                  WUFFS_ANCHOR_FOLDER);
    std::printf("%d side-by-side rounds of %d runs each\n\n", runs, ROUND_RUNS);
    print_pass_heading();
    std::vector<Measured> measured;
    for (const Input& input : INPUTS) measured.push_back(time_passes(launcher, runs, directory, input));
    std::printf("\nns per image pixel: median over the rounds; giflib and Wuffs decode the file from memory\n"
                "into one byte a pixel; dorvan640 and dorvan320: their decode-and-draw pass alone, from the\n"
                "file into the simulated planes (dorvan640 draws the top-left 640x480 of a larger picture;\n"
                "dorvan320 takes 320x240 at most). pass/...: the median over the rounds of the pass's time\n"
                "over the decoder's, each round timing all of them side by side.\n");

    const char* large_name = nullptr;
    const char* base_name = nullptr;
    Timing large_whole{};
    double gif2rgb_whole = 0;
    long base_peak = 0;
    std::printf("\nthe programs whole, mode I:\n");
    std::printf("%-28s %-10s %10s %10s %9s %14s\n", "input", "program", "process", "whole", "peak KiB",
                "whole/gif2rgb");
    std::fflush(stdout);
    for (const Measured& picture : measured) {
      write_file(directory + "/NAME.GIF", picture.file);
      const double gif2rgb_seconds = measure(launcher, runs, directory, {gif2rgb, "NAME.GIF"}).median_seconds;
      for (const bool dorvan320 : {false, true}) {
        if (dorvan320 && !picture.fits_320) continue;
        const std::string program = dorvan320 ? DORVAN320_PATH : DORVAN640_PATH;
        const Timing whole = measure(launcher, runs, directory, {program, "NAME", "I"});
        const Timing header_only = measure(launcher, runs, directory, {program, "NAME", "D"});
        const double process = (whole.median_seconds - header_only.median_seconds) / picture.pixels * 1e9;
        std::printf("%-28s %-10s %10.2f %10.2f %9ld %14.2f\n", picture.input->name,
                    std::filesystem::path(program).filename().c_str(), process,
                    whole.median_seconds / picture.pixels * 1e9, whole.peak_kib,
                    whole.median_seconds / gif2rgb_seconds);
        std::fflush(stdout);
        if (dorvan320) continue;
        if (picture.input->role == Role::peak_base) {
          base_name = picture.input->name;
          base_peak = whole.peak_kib;
        }
        if (picture.input->role == Role::large) {
          large_name = picture.input->name;
          large_whole = whole;
          gif2rgb_whole = gif2rgb_seconds;
        }
      }
    }
    std::printf("\nprocess: one mode I process less one in mode D (start-up and header); whole: the\n"
                "mode I process; both in ns per image pixel. peak KiB: the program's peak resident\n"
                "size in mode I. whole/gif2rgb: the whole mode I process over a whole gif2rgb process\n"
                "(giflib, raw RGB to /dev/null) on the same file, the medians of their runs.\n");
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
