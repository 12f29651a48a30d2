// A break by signal at any moment of a run: the program ends itself with
// status 130 at its next board access, console output or key wait, and the
// trace and dump are written whole on that way out as on any other.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "gif87a/gif_writer.h"
#include "test_pictures/heavy_pictures.h"
#include "tests/support/machine_expect.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizers.h"
#include "tests/support/screen_check.h"

namespace {

using namespace testing_support;
using namespace test_pictures;
namespace fs = std::filesystem;

// Fewer runs where every one is several times slower.
constexpr int RUNS = ADDRESS_SANITIZED ? 200 : 400;
// ThreadSanitizer hands a signal to the program's handler only at its own
// points, and its runtime (GCC 12's) now and then drops one that comes as
// the key wait's poll is entered: about one run in a thousand, and never in
// the plain or AddressSanitizer builds. A key wait that blocks for good
// would then hang, so under it the key wait always finds the input's end;
// the other builds hold the input in every second run.
constexpr bool HOLD_INPUT_IN_ODD_RUNS = !THREAD_SANITIZED;
constexpr int RUNS_AT_ONCE = 8;
// Signals come at most this late, or later when a whole run takes longer,
// so that some land at the key wait and at the end too.
constexpr int LATEST_SIGNAL_MICROSECONDS = 12000;
// Far beyond any run; only a program that never ends comes here.
constexpr int SAFETY_MILLISECONDS = 60000;
constexpr int BREAK_STATUS = 130;

// The one line of advice on the picture, larger than the screen (the
// command it ends with is the hints' tests' concern).
bool told_larger_than_screen(const std::string& error) {
  return error.starts_with("dorvan640: the picture is 1400x1000 pixels; the screen shows its top-left 640x480; ") &&
         error.find('\n') == error.size() - 1;
}
const std::string FULL_OUTPUT = drawn_and_ended_output();
const int BREAK_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
const char* const BREAK_SIGNAL_NAMES[] = {"SIGTERM", "SIGINT", "SIGHUP"};

// A pidfd stays this run's process even once it is reaped, so a late signal
// or the safety kill cannot reach some other process that took the pid.
int open_process(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void signal_process(int process, int signal_number) {
  ::syscall(SYS_pidfd_send_signal, process, signal_number, nullptr, 0);
}
// Readable once the process has ended; false when it has not by the deadline.
bool wait_for_end(int process, int milliseconds) {
  pollfd end{process, POLLIN, 0};
  return ::poll(&end, 1, milliseconds) > 0;
}

// 1400 x 1000 pixels of 256 colours with little to compress: the draw takes
// a while and the reader goes through every byte of the data.
std::vector<std::uint8_t> big_picture() {
  constexpr int WIDTH = 1400, HEIGHT = 1000;
  std::vector<std::uint8_t> pixels(std::size_t{WIDTH} * HEIGHT);
  std::mt19937 random(1400);
  for (auto& pixel : pixels) pixel = static_cast<std::uint8_t>(random());
  return gif_writer::make_gif(WIDTH, HEIGHT, pixels, palette(256));
}

struct BreakRun {
  int signal_number = 0;
  bool input_held = false;  // the key wait blocks; otherwise it gets 0x1A
  int watch_error = 0;      // why no pidfd was had for the process
  bool timed_out = false;
  bool trace_created = false;
  Outcome outcome;
};

BreakRun run_with_break(const std::string& directory, int signal_number, int delay_microseconds, bool input_held) {
  BreakRun result{signal_number, input_held};
  int process = -1;
  std::thread breaker, watchdog;
  // Named here, so that whether the file was made at all can be told.
  const std::string trace_path = directory + "/trace.txt";
  Run request{.program = DORVAN640.path,
              .arguments = {"BIG", "I"},
              .environment = {{"Z100_TRACE", trace_path}},
              .working_directory = directory};
  request.after_start = [&](int pid) {
    process = open_process(pid);
    if (process < 0) {
      result.watch_error = errno;
      return;
    }
    breaker = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_microseconds));
      signal_process(process, signal_number);
    });
    watchdog = std::thread([&] {
      if (wait_for_end(process, SAFETY_MILLISECONDS)) return;
      result.timed_out = true;
      signal_process(process, SIGKILL);
    });
  };
  // Standard input stays open until the process has ended.
  if (input_held) request.while_running = [&] {
    if (process >= 0) wait_for_end(process, -1);
  };
  result.outcome = run(request);
  result.trace_created = fs::exists(trace_path);
  if (breaker.joinable()) breaker.join();
  if (watchdog.joinable()) watchdog.join();
  if (process >= 0) ::close(process);
  return result;
}

// How far a run got when the break ended it, told by what it had printed.
enum Phase { before_display, drawing, key_wait, after_key, phase_count };
const char* const PHASE_NAMES[] = {"before the display was set up", "while drawing", "at the key wait",
                                   "after the key"};

Phase phase_of(const std::string& output) {
  if (output.empty()) return before_display;
  if (output == CONSOLE_ENTER_TEXT) return drawing;
  if (output == CONSOLE_ENTER_TEXT + "\a") return key_wait;
  return after_key;
}

struct Counts {
  std::atomic<int> normal{0}, killed_before_handlers{0};
  std::atomic<int> broken[phase_count] = {};
};

// What is wrong with one run, or empty; counts the way it ended.
std::string check_run(const BreakRun& run, Counts& counts) {
  static const std::regex WELL_FORMED(
      "(out|in) [0-9A-F]{2} [0-9A-F]{2}|print ([0-9A-F]{2})*|key [0-9A-F]{2}|exit [0-9]+");
  const Outcome& outcome = run.outcome;
  if (run.watch_error) return std::string("no pidfd for the process: ") + std::strerror(run.watch_error);
  if (run.timed_out) return "did not end within the safety timeout";
  if (outcome.exit_status < 0) {
    // The handlers are installed before the trace file is made, so a run the
    // signal may kill has none. An empty trace is no sign: it is buffered.
    if (outcome.signal == run.signal_number && !run.trace_created) {
      ++counts.killed_before_handlers;
      return "";
    }
    return "killed by signal " + std::to_string(outcome.signal) + " after the trace file was made";
  }
  std::ostringstream problems;
  for (std::size_t i = 0; i < outcome.trace.size(); ++i) {
    if (!std::regex_match(outcome.trace[i], WELL_FORMED)) {
      problems << "line " << i + 1 << " is malformed: " << outcome.trace[i] << "; ";
      break;
    }
  }
  std::size_t exits = 0;
  for (const auto& line : outcome.trace) exits += line.rfind("exit ", 0) == 0;
  if (exits != 1) problems << exits << " exit lines; ";
  const std::string exit_line = "exit " + std::to_string(outcome.exit_status);
  if (outcome.trace.empty() || outcome.trace.back() != exit_line) problems << "last line is not " << exit_line << "; ";
  if (outcome.exit_status == BREAK_STATUS) {
    ++counts.broken[phase_of(outcome.standard_output)];
    if (FULL_OUTPUT.rfind(outcome.standard_output, 0) != 0) problems << "output is not a prefix of a full run's; ";
    if (outcome.standard_output.find("Bye!") != std::string::npos) problems << "output holds the farewell; ";
  } else if (outcome.exit_status == 0 && !run.input_held) {
    ++counts.normal;
    if (outcome.standard_output != FULL_OUTPUT) problems << "output is not a full run's; ";
  } else {
    problems << "status " << outcome.exit_status << "; ";
  }
  if (outcome.dump.size() != DUMP_BYTES) problems << "dump of " << outcome.dump.size() << " bytes; ";
  // The picture is larger than the screen, which is told once the header is read.
  if (!outcome.standard_error.empty() && !told_larger_than_screen(outcome.standard_error))
    problems << "standard error: " << outcome.standard_error << "; ";
  return problems.str();
}

TEST(Breaks, TraceIsCompleteWhateverMomentTheBreakComes) {
  const int own = open_process(::getpid());
  ASSERT_GE(own, 0) << "no pidfd_open: " << std::strerror(errno);
  ::close(own);
  const std::string base = scratch_directory();
  const std::string picture_path = base + "/BIG.GIF";
  write_file(picture_path, big_picture());

  // The same run without a break: what the others are held against.
  int window = LATEST_SIGNAL_MICROSECONDS;
  {
    const std::string directory = base + "/whole";
    fs::create_directory(directory);
    fs::create_hard_link(picture_path, directory + "/BIG.GIF");
    const auto start = std::chrono::steady_clock::now();
    const Outcome whole = run({.program = DORVAN640.path, .arguments = {"BIG", "I"}, .working_directory = directory});
    const auto taken = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    window = std::max<int>(window, static_cast<int>(taken.count()));
    ASSERT_EQ(whole.exit_status, 0) << whole.standard_error;
    ASSERT_TRUE(told_larger_than_screen(whole.standard_error)) << whole.standard_error;
    ASSERT_EQ(whole.standard_output, FULL_OUTPUT);
    ASSERT_FALSE(whole.trace.empty());
    ASSERT_EQ(whole.trace.back(), "exit 0");
    ASSERT_EQ(whole.dump.size(), DUMP_BYTES);
  }

  Counts counts;
  std::atomic<int> next{0};
  std::mutex failures_lock;
  std::vector<std::pair<int, std::string>> failures;  // by run number
  const auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int number; (number = next++) < RUNS;) {
      const std::string directory = base + "/run" + std::to_string(number);
      std::error_code set_up;
      fs::create_directory(directory, set_up);
      if (!set_up) fs::create_hard_link(picture_path, directory + "/BIG.GIF", set_up);
      const int which = static_cast<int>(random() % 3);
      const int delay = static_cast<int>(random() % (window + 1));
      BreakRun result{};
      std::string problems;
      // A thread may not throw; what goes wrong is told with the rest.
      if (set_up) {
        problems = "cannot set up " + directory + ": " + set_up.message();
      } else {
        try {
          result = run_with_break(directory, BREAK_SIGNALS[which], delay, HOLD_INPUT_IN_ODD_RUNS && number % 2 == 1);
          problems = check_run(result, counts);
        } catch (const std::exception& error) {
          problems = error.what();
        }
      }
      if (!problems.empty()) {
        std::ostringstream failure;
        failure << "run " << number << " (" << BREAK_SIGNAL_NAMES[which] << " after " << delay << " us, input "
                << (result.input_held ? "held" : "at its end") << ", status " << result.outcome.exit_status
                << "): " << problems << "\n  last trace lines:";
        for (const auto& line : last_lines(result.outcome.trace, 4)) failure << "\n    " << line;
        if (result.outcome.trace.empty()) failure << " none";
        std::lock_guard<std::mutex> hold(failures_lock);
        failures.emplace_back(number, failure.str());
      }
      // Every run leaves a dump; they would add up.
      std::error_code ignored;
      fs::remove_all(directory, ignored);
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < RUNS_AT_ONCE; ++i) workers.emplace_back(worker, 130u + i);
  for (auto& thread : workers) thread.join();

  int broken = 0;
  std::ostringstream summary;
  for (int phase = 0; phase < phase_count; ++phase) {
    broken += counts.broken[phase];
    summary << (phase ? ", " : "") << counts.broken[phase] << " " << PHASE_NAMES[phase];
  }
  std::cout << "[          ] " << RUNS << " runs, signals within " << window << " us: " << broken
            << " ended 130 (" << summary.str() << "), " << counts.normal << " ended normally, "
            << counts.killed_before_handlers << " killed before the handlers were in place"
            << (HOLD_INPUT_IN_ODD_RUNS ? "" : "; the input never held (ThreadSanitizer may drop a signal at a poll)")
            << "\n";
  std::sort(failures.begin(), failures.end());
  std::string shown;
  for (std::size_t i = 0; i < failures.size() && i < 5; ++i) shown += failures[i].second + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << RUNS << " runs failed; the first:\n" << shown;
  // A test whose every signal came too early would prove nothing.
  EXPECT_GT(broken, 0);
}

// A FIFO as the trace, to watch a run live: with no reader yet the program
// waits in its open, before it starts. A break ends that wait and the
// process, as any other signal that ends a process does.
TEST(Breaks, AProgramWaitingToOpenItsTraceEndsAtABreak) {
  struct WaitCase {
    const char* name;
    int signal_number;
    int status;  // -1: ended by the signal itself
  };
  const std::vector<WaitCase> cases = {
      {"SIGINT", SIGINT, BREAK_STATUS}, {"SIGTERM", SIGTERM, BREAK_STATUS}, {"SIGHUP", SIGHUP, BREAK_STATUS},
      {"SIGQUIT", SIGQUIT, -1},         {"SIGUSR1", SIGUSR1, -1},
  };
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = scratch_directory();
    const std::string trace = directory + "/trace";
    ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0) << std::strerror(errno);
    std::thread breaker;
    bool waited = false, ended = false;
    testing_support::Run request{.program = DORVAN640.path, .arguments = {"pic", "D"},
                                 .environment = {{"Z100_TRACE", trace}},
                                 .working_directory = directory, .trace = false, .dump = false};
    request.after_start = [&](int pid) {
      const int process = open_process(pid);
      breaker = std::thread([&, pid, process] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(waited = waits_in_call(pid, SYS_openat)) && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        signal_process(process, waited ? c.signal_number : SIGKILL);
        // Only so that a program the break does not end fails the test
        // instead of hanging it.
        ended = wait_for_end(process, 20000);
        if (!ended) signal_process(process, SIGKILL);
        ::close(process);
      });
    };
    const Outcome outcome = run(request);
    breaker.join();
    ASSERT_TRUE(waited) << "never waited in the open of the FIFO";
    ASSERT_TRUE(ended) << "the break did not end the wait";
    if (c.status < 0) {
      EXPECT_EQ(outcome.signal, c.signal_number) << "status " << outcome.exit_status;
    } else {
      EXPECT_EQ(outcome.exit_status, c.status) << "signal " << outcome.signal;
    }
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_EQ(outcome.standard_error, "");
  }
}

}  // namespace
