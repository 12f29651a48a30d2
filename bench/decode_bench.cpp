// Decode-and-draw time of dorvan640 and dorvan320 beside giflib decoding the
// same file, in one run, as nanoseconds per image pixel.
//
// How it is measured. The programs are whole MS-DOS programs on the simulated
// board: they read the file, set up the display, decode, draw, wait for a key
// and end. There is no entry point to call in-process, so each program is run
// as a process, as a user runs it: standard input at its end (the key wait
// gets 0x1A at once), output to /dev/null and no Z100_* variable, so nothing
// is traced, dumped or pictured. Process start-up and the header read are the
// same for mode D, which stops after the header; the time of a mode D run of
// the same file is taken off, which leaves the display set-up, the two clears,
// the decode and the drawing. giflib decodes the same bytes in this process,
// from memory, into one buffer of width x height pixels. Each figure is the
// median of several runs.
//
// Usage: decode_bench [runs]   (default 21)
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/imagemagick.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Input {
  const char* name;
  std::vector<std::string> convert_arguments;
  bool for_dorvan320;  // a 320x240 picture for dorvan320; otherwise 640x480 for dorvan640
};

const std::vector<Input> INPUTS{
    {"logo 640x480", {"logo:"}, false},
    {"plasma 640x480 256 colours", {"-size", "640x480", "plasma:fractal", "-colors", "256"}, false},
    {"plasma 640x480 16 colours", {"-size", "640x480", "plasma:fractal", "-colors", "16"}, false},
    {"plasma 640x480 2 colours", {"-size", "640x480", "plasma:fractal", "-colors", "2"}, false},
    {"logo 320x240", {"logo:", "-resize", "320x240!"}, true},
    {"plasma 320x240 256 colours", {"-size", "320x240", "plasma:fractal", "-colors", "256"}, true},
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

// One run of a built program on NAME.GIF in `directory`; returns the seconds
// from the start of the process to its end.
double run_program(const std::string& program, const std::string& directory, const char* mode) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int null_input = open("/dev/null", O_RDONLY);
    const int null_output = open("/dev/null", O_WRONLY);
    dup2(null_input, 0);
    dup2(null_output, 1);
    dup2(null_output, 2);
    if (chdir(directory.c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("NAME"), const_cast<char*>(mode),
                    nullptr};
    char* envp[] = {nullptr};
    execve(program.c_str(), argv, envp);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(program + " " + mode + " did not end normally");
  return seconds;
}

template <typename Measure>
double median_of(int runs, Measure measure) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(measure());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const std::string directory =
      (std::filesystem::temp_directory_path() / ("decode_bench." + std::to_string(getpid()))).string();
  std::filesystem::create_directories(directory);
  int result = 0;
  try {
    std::printf("%-28s %9s %12s %14s %14s %8s\n", "input", "pixels", "giflib ns/px", "program", "ns/px (total)",
                "ratio");
    for (const Input& input : INPUTS) {
      const std::string path = directory + "/NAME.GIF";
      const std::vector<std::uint8_t> file = testing_support::convert_to_gif87a(input.convert_arguments, path);
      std::vector<GifPixelType> pixels;
      giflib_decode(file, pixels);  // warm up, and learn the size
      const double pixel_count = static_cast<double>(pixels.size());
      const double giflib = median_of(runs, [&] { return giflib_decode(file, pixels); }) / pixel_count * 1e9;
      const std::string program = input.for_dorvan320 ? DORVAN320_PATH : DORVAN640_PATH;
      run_program(program, directory, "I");
      const double whole = median_of(runs, [&] { return run_program(program, directory, "I"); });
      const double header_only = median_of(runs, [&] { return run_program(program, directory, "D"); });
      const double drawing = (whole - header_only) / pixel_count * 1e9;
      std::printf("%-28s %9.0f %12.2f %14s %7.2f (%5.2f) %8.2f\n", input.name, pixel_count, giflib,
                  std::filesystem::path(program).filename().c_str(), drawing, whole / pixel_count * 1e9,
                  drawing / giflib);
    }
    std::printf("\nprogram ns/px: one process in mode I less one in mode D (start-up and header);\n"
                "(total): the whole mode I process. ratio: program ns/px over giflib's.\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "decode_bench: %s\n", error.what());
    result = 1;
  }
  std::filesystem::remove_all(directory);
  return result;
}
