// Starting the programs for the benchmark, from a launcher process forked
// first thing, while the benchmark is still small: a forked child starts with
// its parent's resident pages counted in its peak, and the benchmark holds
// the pictures and the decoders' buffers. The launcher reports each child's
// wall time, peak resident size (ru_maxrss from wait4) and status back
// through a pipe. Every child gets standard input and output on /dev/null,
// an empty environment (so no Z100_* variable: nothing is traced, dumped or
// pictured) and a limit of CPU_LIMIT_SECONDS of processor time, so that a
// run that never ends is killed and shows as a signal instead of stopping
// the benchmark.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr rlim_t CPU_LIMIT_SECONDS = 60;

struct Run {
  double seconds;  // from the fork to the end of the wait
  long peak_kib;   // ru_maxrss of the child
  int status;      // as from wait4
};

class Launcher {
 public:
  Launcher();
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // One run of the program words[0] with the arguments after it, in
  // `directory`.
  Run run(const std::string& directory, const std::vector<std::string>& words);

 private:
  pid_t pid_ = -1;
  int requests_ = -1;
  int answers_ = -1;
};

struct Timing {
  double median_seconds;
  long peak_kib;  // the largest over the runs
};

// `runs` runs of one command, after one that is not counted; throws unless
// every run ends with status 0.
Timing measure(Launcher& launcher, int runs, const std::string& directory, const std::vector<std::string>& words);

// The exit status, "signal N", or "?".
std::string status_text(int status);

// Path of `name` in a directory on PATH; throws when there is none.
std::string find_on_path(const std::string& name);

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace bench
