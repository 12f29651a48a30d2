/*
 * Forks and execs a built program with its three standard streams on pipes, then serves those
 * pipes from one poll loop until both outputs have ended, the input is finished and any actor
 * thread is done. Everything that may throw or look up names is prepared before the fork; the
 * child only rearranges itself and execs, reporting a failed step by an exit status from 124 to
 * 127. Once the loop ends the child is reaped, and only then are the trace and dump files read.
 * Scratch directories are recorded in one locked list that is emptied from disk at exit, and
 * level_at decodes a dump so collected.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace testing_support {
namespace {

constexpr std::size_t PLANE_BYTES = 65536;

// Scratch directories live until the test binary ends. Tests may make them
// from several threads.
struct ScratchDirectories {
  std::mutex lock;
  std::vector<std::filesystem::path> made;
  ~ScratchDirectories() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor; the
    // remaining directories are still tried.
    for (const auto& path : made) std::filesystem::remove_all(path, ignored);
  }
};
ScratchDirectories scratch_directories;

// Call it straight after the failing call, because errno is read only here.
[[noreturn]] void fail_system(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Setting -1 makes a second close harmless and lets the poll loop read "fd >= 0" as "still open".
void close_if_open(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

#if defined(__x86_64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

// In the child, before execve: openat with O_TMPFILE fails with EOPNOTSUPP.
// The flags' low word is the one that holds O_TMPFILE.
bool refuse_unnamed_files() {
#ifdef NATIVE_AUDIT_ARCH
  // Jump counts are relative to the next instruction. A foreign architecture is allowed at once,
  // since its call numbers differ; a call other than openat skips three to the final allow.
  // O_TMPFILE contains the O_DIRECTORY bit, so that bit is masked out, or opening a plain
  // directory would be refused too.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without no_new_privs an unprivileged process may not install a filter. The filter survives
  // execve, so it holds for the program itself.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  // On other architectures the request cannot be met, and the child exits with 124 rather than
  // running unfiltered.
  return false;
#endif
}

// The mounts are made private before the tmpfs goes on, otherwise it could propagate out of the
// new namespace and cover the host's /proc.
bool hide_proc() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") == 0;
}

}  // namespace

std::string unprivileged_user() {
  if (::geteuid() != 0) return "";
  const passwd* nobody = ::getpwnam("nobody");
  return nobody ? "nobody" : "";
}

unsigned group_id(const std::string& group) {
  const ::group* entry = ::getgrnam(group.c_str());
  if (!entry) throw std::runtime_error("no group " + group);
  return entry->gr_gid;
}

namespace {

// A copy of a built program in a folder that every user may enter, made
// once for each program.
std::string copy_that_anyone_may_run(const std::string& program) {
  static std::mutex lock;
  static std::map<std::string, std::string> copies;
  // Held during the copying as well, so that two threads asking for the same program share one
  // finished copy.
  std::lock_guard<std::mutex> hold(lock);
  auto known = copies.find(program);
  if (known != copies.end()) return known->second;
  const std::string folder = scratch_directory();
  const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy);
  // mkdtemp makes the folder with mode 0700, which would keep other users from reaching the copy.
  if (::chmod(folder.c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0) fail_system("chmod");
  return copies[program] = copy;
}

}  // namespace

std::string scratch_directory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dorvan-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here on pattern holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) fail_system("mkdtemp");
  std::lock_guard<std::mutex> hold(scratch_directories.lock);
  scratch_directories.made.emplace_back(pattern);
  return pattern;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A missing file and an empty one both give an empty vector.
std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Takes one bit from each of the bank's three planes. A row is 128 bytes and a plane 65536, so x
// below 1024 and y below 512 stay inside the plane.
int level_at(const std::vector<std::uint8_t>& dump, char component, int x, int y) {
  // The dump holds the banks blue, red, green; in each the segments C000,
  // D000, E000. Level bit 0 is in C000, bit 1 in E000, bit 2 in D000.
  std::size_t bank = 0;
  switch (component) {
    case 'b': bank = 0; break;
    case 'r': bank = 1; break;
    case 'g': bank = 2; break;
    default: throw std::invalid_argument("level_at: component is r, g or b");
  }
  if (dump.size() != DUMP_BYTES) throw std::invalid_argument("level_at: no dump");
  // For x = 10, y = 2 the offset is 2 * 128 + 1 = 257 and the mask 0x80 >> 2 = 0x20, the leftmost
  // pixel being the highest bit. For 'r' the base is then 3 * 65536 + 257 = 196865.
  const std::size_t offset = static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x) / 8;
  const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
  const std::size_t base = bank * 3 * PLANE_BYTES + offset;
  const int bit0 = (dump[base] & mask) != 0;
  const int bit2 = (dump[base + PLANE_BYTES] & mask) != 0;
  const int bit1 = (dump[base + 2 * PLANE_BYTES] & mask) != 0;
  // Bits set in the first and second plane but not the third give 1 | 0 | 4 = 5.
  return bit0 | bit1 << 1 | bit2 << 2;
}

// The pointers lead into the caller's strings, which must outlive the list and stay unchanged
// while it is used.
std::vector<char*> exec_list(std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (auto& entry : strings) list.push_back(entry.data());
  list.push_back(nullptr);
  return list;
}

Outcome run(const Run& request) {
  Outcome outcome;
  outcome.directory = request.working_directory.empty() ? scratch_directory() : request.working_directory;

  std::map<std::string, std::string> environment;
  if (const char* path = std::getenv("PATH")) environment["PATH"] = path;
  const std::string trace_path = outcome.directory + "/z100-trace.txt";
  const std::string dump_path = outcome.directory + "/z100-dump.bin";
  if (request.trace) environment["Z100_TRACE"] = trace_path;
  if (request.dump) environment["Z100_DUMP"] = dump_path;
  if (request.screen) environment["Z100_SCREEN"] = outcome.directory + "/screen%d.png";
  // Applied last, so a request can replace the Z100_* paths set above; the end of the run
  // therefore looks the paths up in this map again.
  for (const auto& [name, value] : request.environment) environment[name] = value;

  std::vector<std::string> environment_strings;
  for (const auto& [name, value] : environment) environment_strings.push_back(name + "=" + value);
  std::vector<char*> envp = exec_list(environment_strings);

  // Only argv[0] changes with started_as; the file executed is still chosen by request.program.
  std::vector<std::string> argument_strings{request.started_as.empty() ? request.program : request.started_as};
  argument_strings.insert(argument_strings.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv = exec_list(argument_strings);

  // A program that ends before reading all its input must not kill us.
  ::signal(SIGPIPE, SIG_IGN);

  int input[2], output[2], error[2];
  // Close-on-exec keeps children started from other threads from holding these ends open, which
  // would delay the end of file. The copies dup2 makes on 0, 1 and 2 do not carry the flag.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(error, O_CLOEXEC) != 0) {
    fail_system("pipe2");
  }
  // Nobody reads: the program's first write to standard output fails.
  if (request.output == StandardOutput::closed_before_start) close_if_open(output[0]);
  uid_t user = 0;
  gid_t group = 0;
  std::vector<gid_t> groups;
  std::string program = request.program;
  // Looked up and copied before the fork, since the child of a threaded process should keep to
  // simple system calls, and an exception here still reaches the caller.
  if (!request.user.empty()) {
    const passwd* entry = ::getpwnam(request.user.c_str());
    if (!entry) throw std::runtime_error("no user " + request.user);
    user = entry->pw_uid;
    group = entry->pw_gid;
    for (const auto& name : request.groups) groups.push_back(group_id(name));
    program = copy_that_anyone_may_run(request.program);
  }
  const pid_t child = ::fork();
  if (child < 0) fail_system("fork");
  if (child == 0) {
    ::dup2(input[0], 0);
    if (request.output == StandardOutput::closed) {
      ::close(1);
    } else if (!request.output_file.empty()) {
      // Opened without O_CREAT, so the file has to exist already. The stdout pipe then simply ends
      // when the child execs.
      const int file = ::open(request.output_file.c_str(), O_WRONLY | O_CLOEXEC);
      if (file < 0 || ::dup2(file, 1) < 0) ::_exit(126);
    } else {
      ::dup2(output[1], 1);
    }
    ::dup2(error[1], 2);
    ::signal(SIGPIPE, request.default_sigpipe ? SIG_DFL : SIG_IGN);
    // Needs root's rights to mount, so it comes before the change of user.
    if (request.hide_proc && !hide_proc()) ::_exit(124);
    // Groups first and the user last: after setuid the process may no longer change its groups.
    if (!request.user.empty() &&
        (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0))
      ::_exit(125);
    // New files as a shell with the usual mask makes them.
    ::umask(022);
    // Done as the new user, who must be able to enter the directory.
    if (::chdir(outcome.directory.c_str()) != 0) ::_exit(126);
    if (request.no_unnamed_files && !refuse_unnamed_files()) ::_exit(124);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(error[1]);
  if (request.after_start) request.after_start(child);

  int to_child = input[1];
  int from_stdout = output[0];
  int from_stderr = error[0];
  std::size_t written = 0;
  // Standard input waits for the bell while it is held.
  bool input_held =
      from_stdout >= 0 && (request.at_bell || request.output == StandardOutput::closed_at_bell);

  // While the caller's actor runs, standard input is held open once written;
  // the actor says it is done through a pipe of its own.
  int held_input = -1;
  int actor_done[2] = {-1, -1};
  std::thread actor;
  if (request.while_running) {
    if (::pipe2(actor_done, O_CLOEXEC) != 0) fail_system("pipe2");
    actor = std::thread([&request, done = actor_done[1]] {
      request.while_running();
      const char byte = 1;
      [[maybe_unused]] ssize_t ignored = ::write(done, &byte, 1);
    });
  }
  // Called when nothing is left to write. Without an actor the pipe is closed and the program
  // meets the end of its input; with one the descriptor is parked in held_input, so it stays open
  // but is no longer polled.
  const auto input_written = [&] {
    if (actor_done[0] >= 0) {
      held_input = to_child;
      to_child = -1;
    } else {
      close_if_open(to_child);
    }
  };
  // Standard output is closed before at_bell is called, and the input follows both. With no input
  // to write, no write event would come to finish it, so that is done here.
  const auto release_input = [&] {
    input_held = false;
    if (request.output == StandardOutput::closed_at_bell) close_if_open(from_stdout);
    if (request.at_bell) request.at_bell();
    if (request.standard_input.empty()) input_written();
  };
  if (request.standard_input.empty() && !input_held) input_written();
  char buffer[65536];
  while (to_child >= 0 || from_stdout >= 0 || from_stderr >= 0 || actor_done[0] >= 0) {
    pollfd fds[4];
    nfds_t count = 0;
    // Leaving out the held input matters: an empty pipe is always writable, and poll would return
    // at once over and over.
    if (to_child >= 0 && !input_held) fds[count++] = {to_child, POLLOUT, 0};
    if (from_stdout >= 0) fds[count++] = {from_stdout, POLLIN, 0};
    if (from_stderr >= 0) fds[count++] = {from_stderr, POLLIN, 0};
    if (actor_done[0] >= 0) fds[count++] = {actor_done[0], POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      fail_system("poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any event counts, hang-up and error included; the read or write that follows then reports
      // the end or the failure.
      if (fds[i].revents == 0) continue;
      // The actor has returned, so the program gets its end of input now, and bytes not yet
      // written are dropped.
      if (fds[i].fd == actor_done[0]) {
        close_if_open(actor_done[0]);
        close_if_open(held_input);
        close_if_open(to_child);
      } else if (fds[i].fd == to_child) {
        const ssize_t n = ::write(to_child, request.standard_input.data() + written,
                                  request.standard_input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // With SIGPIPE ignored, a program that stopped reading shows up as a failed write, and the
        // rest of the input is given up.
        if (n < 0) close_if_open(to_child);
        else if (written == request.standard_input.size()) input_written();
      } else {
        // Noted before the read, because closing sets from_stdout to -1 and the comparison would
        // no longer hold.
        const bool is_stdout = fds[i].fd == from_stdout;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (is_stdout ? outcome.standard_output : outcome.standard_error).append(buffer, static_cast<std::size_t>(n));
        } else {
          close_if_open(is_stdout ? from_stdout : from_stderr);
        }
        // The whole output so far is searched, so it does not matter which read brought the bell.
        // An ended output releases the input too, or a program that never rings would leave the
        // loop waiting.
        if (is_stdout && input_held && (n <= 0 || outcome.standard_output.find('\a') != std::string::npos))
          release_input();
      }
    }
  }

  // Joined before the pipe's writing end is closed, since the thread writes its last byte there.
  if (actor.joinable()) actor.join();
  close_if_open(actor_done[1]);
  close_if_open(held_input);

  int status = 0;
  // Waiting only after the pipes are drained avoids a deadlock with a child blocked on a full
  // pipe.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) fail_system("waitpid");
  }
  if (WIFEXITED(status)) {
    outcome.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }

  // A device given as the trace or the dump (a full one, say) is not read.
  const auto trace_file = environment.count("Z100_TRACE") ? environment["Z100_TRACE"] : std::string();
  if (!trace_file.empty() && std::filesystem::is_regular_file(trace_file)) outcome.trace = read_lines(trace_file);
  const auto dump_file = environment.count("Z100_DUMP") ? environment["Z100_DUMP"] : std::string();
  if (!dump_file.empty() && std::filesystem::is_regular_file(dump_file)) outcome.dump = read_file(dump_file);
  return outcome;
}

}  // namespace testing_support
