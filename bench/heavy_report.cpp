/*
 * Runs each built file through both programs by way of the launcher and prints one Markdown row
 * per pairing as soon as it is measured, then a legend and a table of the worst time and peak. A
 * table of builder functions supplies the pictures. Each picture is built anew for the program at
 * hand, because its size may depend on it, and written over the same NAME.GIF that the program is
 * then started on. Only the worst figures and their labels are carried from one pairing to the
 * next.
 */
#include "bench/heavy_report.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "test_pictures/heavy_pictures.h"

namespace bench {
namespace {

using test_pictures::HeavyPicture;

// `for_dorvan320` picks the descriptor size.
struct HeavyInput {
  const char* name;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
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
       return test_pictures::longest_strings_picture(width, height);
     }},
    {"huge descriptor", [](bool) { return test_pictures::huge_descriptor_picture(); }},
    {"1-byte sub-blocks",
     [](bool for_dorvan320) {
       const auto [width, height] = screenful(for_dorvan320);
       return test_pictures::one_byte_sub_blocks_picture(width, height);
     }},
    {"millions from kilobytes",
     [](bool for_dorvan320) {
       const auto [width, height] =
           for_dorvan320 ? screenful(true) : std::pair<std::uint16_t, std::uint16_t>{4096, 2048};
       return test_pictures::millions_from_kilobytes_picture(width, height);
     }},
};

}  // namespace

void heavy_report(Launcher& launcher, int runs, const std::string& directory) {
  struct Worst {
    // Both start below anything a run can give (`peak` starts at 0), so the first pairing always
    // replaces them and fills the row strings.
    double milliseconds = -1;
    long peak_kib = -1;
    std::string time_row, peak_row;
  } worst;
  std::printf("\npathological but valid files, mode I, whole process:\n");
  std::printf("| case (descriptor) | program | file bytes | pixels | wall ms | peak KiB | status |\n"
              "|---|---|---:|---:|---:|---:|---|\n");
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
      // One run more than asked: run 0 is left out of the times but still counts for the peak and
      // the status. With runs = 5, six starts give five times. `runs` must be at least 1, since
      // the median below reads an element of `times`.
      for (int i = 0; i <= runs; ++i) {
        const Run run = launcher.run(directory, {program, "NAME", "I"});
        const std::string this_status = status_text(run.status);
        // Run 0 sets the status and any later difference turns it into "varies", which then stays,
        // as no status text reads so.
        if (i == 0) status = this_status;
        else if (this_status != status) status = "varies";
        peak = std::max(peak, run.peak_kib);
        if (i > 0) times.push_back(run.seconds);
      }
      std::sort(times.begin(), times.end());
      // For an even count this is the upper of the two middle values: of four times, the third
      // smallest. The factor turns seconds into milliseconds.
      const double milliseconds = times[times.size() / 2] * 1e3;
      const std::string label =
          std::string(input.name) + " " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
      std::printf("| %s | %s | %zu | %zu | %.1f | %ld | %s |\n", label.c_str(), program_name.c_str(),
                  picture.file.size(), picture.pixels.size(), milliseconds, peak, status.c_str());
      std::fflush(stdout);
      const std::string row = label + ", " + program_name;
      // A strict comparison, here and for the peak, so of equal figures the first one printed is
      // named as the worst.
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
  std::printf("\n| worst | figure | case, program |\n|---|---:|---|\n");
  std::printf("| time | %.1f ms | %s |\n", worst.milliseconds, worst.time_row.c_str());
  std::printf("| peak | %ld KiB | %s |\n", worst.peak_kib, worst.peak_row.c_str());
}

}  // namespace bench
