/*
 * Starts programs from a small helper process and measures them. The Launcher constructor forks
 * the helper and keeps one end of two pipes; run sends a request down one and blocks on the other
 * until the helper, in serve, has forked the program, waited for it and sent back a Run. Requests
 * are therefore handled strictly one at a time. The Run travels as raw bytes, which works because
 * both ends are the same program image. measure repeats a command on top of this and insists on
 * success, while status_text serves callers that want to show a failure.
 */
#include "bench/launcher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// A request is a length, then NUL-ended words: the working directory, the
// program's path, then its arguments; the answer is one Run.
constexpr std::size_t REQUEST_CAPACITY = 8192;
// Counts the closing null pointer, so a request holds at most 15 words besides the directory; run
// checks the same bound before sending.
constexpr std::size_t ARGUMENT_CAPACITY = 16;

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

// Also returns false at end of file, which is how serve learns that the Launcher has closed its
// end.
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

// Runs in the forked launcher process; allocates nothing, so it stays as small as it started.
[[noreturn]] void serve(int requests, int answers) {
  static char request[REQUEST_CAPACITY];
  static char* argv[ARGUMENT_CAPACITY];
  std::uint32_t size = 0;
  while (read_all(requests, &size, sizeof size) && size <= REQUEST_CAPACITY && read_all(requests, request, size)) {
    const char* directory = request;
    std::size_t count = 0;
    // The directory is skipped first, then each word starts just past the NUL of the last. For
    // "/tmp", "prog", "NAME" the size is 15: the words start at 5 and 10, and the loop ends at 15.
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
      // _exit leaves the stdio buffers inherited through fork unflushed. 126 and 127 reach the
      // caller as ordinary exit statuses.
      if (chdir(directory) != 0) _exit(126);
      // At the soft limit the kernel sends SIGXCPU; a program that survives that gets SIGKILL one
      // second later. The limit carries over execve.
      const rlimit cpu{CPU_LIMIT_SECONDS, CPU_LIMIT_SECONDS + 1};
      setrlimit(RLIMIT_CPU, &cpu);
      char* envp[] = {nullptr};
      // execve does not search PATH, so the first word must already be a path; find_on_path
      // supplies one for gif2rgb.
      execve(argv[0], argv, envp);
      _exit(127);
    }
    // The status stays -1 when the fork or the wait fails, which is neither an exit nor a signal.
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

}  // namespace

Launcher::Launcher() {
  int requests[2];
  int answers[2];
  // Close-on-exec keeps the pipe ends out of the measured programs.
  if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The helper must drop its own copy of the write end, or its read would never see end of file
    // and the destructor would wait for ever.
    close(requests[1]);
    close(answers[0]);
    serve(requests[0], answers[1]);
  }
  close(requests[0]);
  close(answers[1]);
  requests_ = requests[1];
  answers_ = answers[0];
}

Launcher::~Launcher() {
  // Closing comes before waiting: the closed pipe ends serve's loop, and only then can waitpid
  // return.
  close(requests_);
  close(answers_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

Run Launcher::run(const std::string& directory, const std::vector<std::string>& words) {
  // Appending the character '\0' adds a real NUL; the literal "\0" would add nothing.
  std::string request = directory + '\0';
  for (const std::string& word : words) request += word + '\0';
  const auto size = static_cast<std::uint32_t>(request.size());
  Run result{};
  // The checks run left to right, so a request that is too big is refused before a byte is sent
  // and the pipe stays in step.
  if (size > REQUEST_CAPACITY || words.size() + 1 > ARGUMENT_CAPACITY || !write_all(requests_, &size, sizeof size) ||
      !write_all(requests_, request.data(), size) || !read_all(answers_, &result, sizeof result))
    throw std::runtime_error("the launcher process did not answer");
  return result;
}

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
    // The uncounted first run still counts towards the peak.
    peak = std::max(peak, run.peak_kib);
    if (i > 0) times.push_back(run.seconds);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], peak};
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "?";
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "";
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = directories.find(':', from);
    // An empty entry, as between the colons of "/usr/bin::/bin", means the current directory; an
    // unset PATH acts as one such entry. After the last colon, npos makes substr take the rest.
    const std::string directory = directories.substr(from, colon == std::string::npos ? colon : colon - from);
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  throw std::runtime_error(name + " not found on PATH");
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace bench
