#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/run_program.h"

namespace testing_support {

namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// What the waiting session leader tells the test, one record a write (well
// under PIPE_BUF, so never torn).
struct Report {
  int kind;  // an Ending::Kind, or one of these
  int value;
};
constexpr int STARTED = 100;     // value: the program's pid
constexpr int FOREGROUND = 101;  // value: 0, or tcsetpgrp's errno
constexpr int PAUSED = 102;      // value: the signal that stopped the program, kept stopped

// Steps before the exec that can fail; the errno goes back through a pipe
// that the exec closes.
[[noreturn]] void report_failure(int pipe, int step) {
  const int why[2] = {step, errno};
  [[maybe_unused]] ssize_t ignored = ::write(pipe, why, sizeof why);
  ::_exit(127);
}

// Makes the terminal this new session's controlling terminal and standard
// input, output and error: 0, or the step that failed, errno telling why.
// Only async-signal-safe calls, as in all the children: the test may have
// threads.
int take_terminal(const char* slave_name) {
  if (::setsid() < 0) return 1;
  const int terminal = ::open(slave_name, O_RDWR);
  if (terminal < 0) return 2;
  if (::ioctl(terminal, TIOCSCTTY, 0) != 0) return 3;
  for (int standard = 0; standard < 3; ++standard)
    if (::dup2(terminal, standard) < 0) return 4;
  if (terminal > 2) ::close(terminal);
  return 0;
}

// As a job control shell starts a job: whatever the test process ignores
// or blocks, the terminal's stop signals act as they do for a user.
void job_signals_as_at_a_shell() {
  for (const int signal_number : {SIGTTIN, SIGTTOU, SIGTSTP}) ::signal(signal_number, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_program(const char* directory, char** argv, char** envp, int error_pipe) {
  job_signals_as_at_a_shell();
  if (::chdir(directory) != 0) report_failure(error_pipe, 5);
  ::execve(argv[0], argv, envp);
  report_failure(error_pipe, 6);
}

// -1 when the exec went through, else the errno of the step that failed.
int exec_outcome(int error_pipe) {
  int why[2];
  ssize_t got;
  do got = ::read(error_pipe, why, sizeof why);
  while (got < 0 && errno == EINTR);
  ::close(error_pipe);
  return got == static_cast<ssize_t>(sizeof why) ? why[1] : -1;
}

void send(int pipe, int kind, int value) {
  const Report report{kind, value};
  [[maybe_unused]] ssize_t ignored = ::write(pipe, &report, sizeof report);
}

void report_ending(int pipe, int status) {
  if (WIFEXITED(status)) send(pipe, Ending::EXITED, WEXITSTATUS(status));
  else send(pipe, Ending::KILLED, WTERMSIG(status));
}

// The session leader of a background run: it stays the foreground group,
// hands the terminal over when told, and tells how the program ended, or
// that it was stopped, which ends it too.
[[noreturn]] void lead_background_session(const char* slave_name, const char* directory, char** argv, char** envp,
                                          int standard_input, int commands, int reports, bool job_control) {
  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    send(reports, Ending::NOT_STARTED, errno);
    ::_exit(1);
  }
  if (take_terminal(slave_name) != 0) {
    send(reports, Ending::NOT_STARTED, errno);
    ::_exit(1);
  }
  // Taking the terminal back from a stopped job is done from the background.
  ::signal(SIGTTOU, SIG_IGN);
  const pid_t program = ::fork();
  if (program < 0) {
    send(reports, Ending::NOT_STARTED, errno);
    ::_exit(1);
  }
  if (program == 0) {
    if (::setpgid(0, 0) != 0) report_failure(error_pipe[1], 8);
    if (standard_input >= 0 && ::dup2(standard_input, 0) < 0) report_failure(error_pipe[1], 9);
    exec_program(directory, argv, envp, error_pipe[1]);
  }
  ::setpgid(program, program);  // whichever of the two comes first
  ::close(error_pipe[1]);
  if (standard_input >= 0) ::close(standard_input);
  const int why = exec_outcome(error_pipe[0]);
  if (why >= 0) {
    int status;
    ::waitpid(program, &status, 0);
    send(reports, Ending::NOT_STARTED, why);
    ::_exit(1);
  }
  send(reports, STARTED, program);
  for (;;) {
    pollfd command{commands, POLLIN, 0};
    if (::poll(&command, 1, 10) > 0) {
      char wanted = 0;
      if (::read(commands, &wanted, 1) != 1) {  // the test is gone
        ::kill(program, SIGKILL);
        wanted = 0;
      }
      if (wanted == 'f') send(reports, FOREGROUND, ::tcsetpgrp(0, program) == 0 ? 0 : errno);
      // fg: the terminal to the job, then it goes on.
      if (wanted == 'g') {
        const int handed = ::tcsetpgrp(0, program) == 0 ? 0 : errno;
        ::kill(-program, SIGCONT);
        send(reports, FOREGROUND, handed);
      }
    }
    int status;
    if (::waitpid(program, &status, WNOHANG | WUNTRACED) != program) continue;
    if (WIFSTOPPED(status) && job_control) {
      // As a shell: the stopped job keeps its place, the terminal comes back.
      ::tcsetpgrp(0, ::getpgrp());
      send(reports, PAUSED, WSTOPSIG(status));
      continue;
    }
    if (WIFSTOPPED(status)) {
      send(reports, Ending::STOPPED, WSTOPSIG(status));
      ::kill(program, SIGKILL);
      ::waitpid(program, &status, 0);
    } else {
      report_ending(reports, status);
    }
    ::_exit(0);
  }
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    why_not_ = failed("posix_openpt");
    return;
  }
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    why_not_ = failed("grantpt/unlockpt");
    return;
  }
  const char* name = ::ptsname(master_);
  if (name == nullptr) {
    why_not_ = failed("ptsname");
    return;
  }
  slave_name_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave_ < 0) {
    why_not_ = failed(name);
    return;
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void PseudoTerminal::type(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      shown();  // echo may be what fills it
      pollfd room{master_, POLLOUT, 0};
      ::poll(&room, 1, 10);
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

const std::string& PseudoTerminal::shown() {
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(master_, buffer, sizeof buffer)) > 0) shown_.append(buffer, static_cast<std::size_t>(n));
  return shown_;
}

termios PseudoTerminal::modes() const {
  termios modes{};
  ::tcgetattr(slave_, &modes);
  return modes;
}

void PseudoTerminal::set_modes(const termios& modes) const { ::tcsetattr(slave_, TCSANOW, &modes); }

bool PseudoTerminal::raw() const {
  const termios now = modes();
  return !(now.c_lflag & (ICANON | ECHO));
}

int PseudoTerminal::unread_input() const {
  int count = 0;
  return ::ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
}

void PseudoTerminal::stop_output(bool stopped) const { ::tcflow(slave_, stopped ? TCOOFF : TCOON); }

int PseudoTerminal::held_input() {
  // In canonical mode FIONREAD counts finished lines only; out of it, every byte.
  const termios before = modes();
  termios counting = before;
  counting.c_lflag &= static_cast<tcflag_t>(~ICANON);
  if (::tcsetattr(slave_, TCSANOW, &counting) != 0) return -1;
  const int count = unread_input();
  ::tcsetattr(slave_, TCSANOW, &before);
  return count;
}

bool same_modes(const termios& first, const termios& second) {
  return first.c_iflag == second.c_iflag && first.c_oflag == second.c_oflag && first.c_cflag == second.c_cflag &&
         first.c_lflag == second.c_lflag && std::memcmp(first.c_cc, second.c_cc, sizeof first.c_cc) == 0;
}

std::string describe_modes(const termios& modes) {
  char text[160];
  std::snprintf(text, sizeof text, "iflag %o oflag %o cflag %o lflag %o (%s, %s) VMIN %d VTIME %d", modes.c_iflag,
                modes.c_oflag, modes.c_cflag, modes.c_lflag, modes.c_lflag & ICANON ? "canonical" : "not canonical",
                modes.c_lflag & ECHO ? "echo" : "no echo", modes.c_cc[VMIN], modes.c_cc[VTIME]);
  return text;
}

std::string describe(const Ending& ending) {
  switch (ending.kind) {
    case Ending::EXITED: return "exited with status " + std::to_string(ending.value);
    case Ending::KILLED: return std::string("killed by ") + ::strsignal(ending.value);
    case Ending::STOPPED: return std::string("stopped by ") + ::strsignal(ending.value);
    case Ending::NOT_STARTED: return std::string("not started: ") + std::strerror(ending.value);
  }
  return "?";
}

TerminalSession::TerminalSession(const PseudoTerminal& terminal, std::vector<std::string> arguments,
                                 std::vector<std::string> environment, const std::string& directory,
                                 bool in_foreground, int standard_input, bool job_control)
    : in_foreground_(in_foreground) {
  // Made before the fork: the child only makes system calls.
  std::vector<char*> argv = exec_list(arguments);
  std::vector<char*> envp = exec_list(environment);
  const char* slave_name = terminal.slave_name().c_str();
  if (in_foreground) {
    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
      ending_ = Ending{Ending::NOT_STARTED, errno};
      return;
    }
    leader_ = program_ = ::fork();
    if (leader_ == 0) {
      if (const int step = take_terminal(slave_name)) report_failure(error_pipe[1], step);
      if (standard_input >= 0 && ::dup2(standard_input, 0) < 0) report_failure(error_pipe[1], 9);
      exec_program(directory.c_str(), argv.data(), envp.data(), error_pipe[1]);
    }
    ::close(error_pipe[1]);
    const int why = leader_ < 0 ? errno : exec_outcome(error_pipe[0]);
    if (leader_ < 0) ::close(error_pipe[0]);
    if (why >= 0) ending_ = Ending{Ending::NOT_STARTED, why};
    return;
  }
  int to_leader[2], from_leader[2];
  if (::pipe2(to_leader, O_CLOEXEC) != 0 || ::pipe2(from_leader, O_CLOEXEC) != 0) {
    ending_ = Ending{Ending::NOT_STARTED, errno};
    return;
  }
  leader_ = ::fork();
  if (leader_ == 0)
    lead_background_session(slave_name, directory.c_str(), argv.data(), envp.data(), standard_input, to_leader[0],
                            from_leader[1], job_control);
  ::close(to_leader[0]);
  ::close(from_leader[1]);
  commands_ = to_leader[1];
  reports_ = from_leader[0];
  if (leader_ < 0) {
    ending_ = Ending{Ending::NOT_STARTED, errno};
    return;
  }
  // The program's pid, or how it failed to start.
  while (program_ < 0 && !ending_) read_reports(10000);
}

TerminalSession::~TerminalSession() {
  if (!ending_) {
    if (program_ > 0) ::kill(program_, SIGKILL);
    if (leader_ > 0 && leader_ != program_) ::kill(leader_, SIGKILL);
  }
  if (leader_ > 0) {
    int status;
    while (::waitpid(leader_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (commands_ >= 0) ::close(commands_);
  if (reports_ >= 0) ::close(reports_);
}

void TerminalSession::read_reports(int timeout_milliseconds) {
  if (reports_ < 0) return;
  pollfd ready{reports_, POLLIN, 0};
  if (::poll(&ready, 1, timeout_milliseconds) <= 0) return;
  Report report;
  const ssize_t got = ::read(reports_, &report, sizeof report);
  if (got != static_cast<ssize_t>(sizeof report)) {
    // The leader went without a word: killed, by the test or otherwise.
    ::close(reports_);
    reports_ = -1;
    if (!ending_) ending_ = Ending{Ending::KILLED, SIGKILL};
    return;
  }
  if (report.kind == STARTED) {
    program_ = report.value;
  } else if (report.kind == PAUSED) {
    stopped_ = true;
  } else if (report.kind == FOREGROUND) {
    foreground_answered_ = true;
    foreground_granted_ = report.value == 0;
  } else {
    ending_ = Ending{static_cast<Ending::Kind>(report.kind), report.value};
  }
}

std::optional<Ending> TerminalSession::ending() {
  if (ending_ || leader_ <= 0) return ending_;
  if (!in_foreground_) {
    read_reports(0);
    return ending_;
  }
  int status;
  if (::waitpid(leader_, &status, WNOHANG | WUNTRACED) != leader_) return ending_;
  if (WIFSTOPPED(status)) {
    ending_ = Ending{Ending::STOPPED, WSTOPSIG(status)};
    ::kill(leader_, SIGKILL);
    ::waitpid(leader_, &status, 0);
  } else {
    ending_ = Ending{WIFEXITED(status) ? Ending::EXITED : Ending::KILLED,
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
  }
  leader_ = -1;  // reaped
  return ending_;
}

void TerminalSession::break_off() {
  if (ending() || program_ <= 0) return;
  ::kill(program_, SIGTERM);
  for (int tries = 0; tries < 500 && !ending(); ++tries) ::usleep(10000);
  if (!ending()) ::kill(program_, SIGKILL);
}

bool TerminalSession::bring_to_foreground() {
  if (in_foreground_ || commands_ < 0 || ending_) return in_foreground_;
  if (::write(commands_, "f", 1) != 1) return false;
  for (int tries = 0; tries < 100 && !foreground_answered_ && reports_ >= 0; ++tries) read_reports(100);
  return foreground_granted_;
}

bool TerminalSession::stopped() {
  read_reports(0);
  return stopped_;
}

bool TerminalSession::continue_in_foreground() {
  if (commands_ < 0 || ending_ || !stopped_) return false;
  if (::write(commands_, "g", 1) != 1) return false;
  foreground_answered_ = false;
  for (int tries = 0; tries < 100 && !foreground_answered_ && reports_ >= 0; ++tries) read_reports(100);
  stopped_ = !foreground_granted_;
  return foreground_granted_;
}

namespace {

// A file of the process's /proc folder, empty once the process is gone: a
// read of it then fails (ESRCH), which a stream would throw for.
std::string proc_file(pid_t process, const char* name) {
  const std::string path = "/proc/" + std::to_string(process) + "/" + name;
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return "";
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(file);
  return got < 0 ? "" : text;
}

// What follows "name:" on its line of the process's status, or empty.
std::string status_field(pid_t process, const std::string& name) {
  const std::string status = "\n" + proc_file(process, "status");
  const std::size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 2;
  return status.substr(from, status.find('\n', from) - from);
}

}  // namespace

bool waits_in_call(pid_t process, int call) {
  const bool sleeping = status_field(process, "State").find("S (sleeping)") != std::string::npos;
  return sleeping && proc_file(process, "syscall").rfind(std::to_string(call) + " ", 0) == 0;
}

bool signal_pending(pid_t process, int signal_number) {
  for (const char* field : {"ShdPnd", "SigPnd"}) {
    const std::string mask = status_field(process, field);
    if (!mask.empty() && std::stoull(mask, nullptr, 16) & (1ull << (signal_number - 1))) return true;
  }
  return false;
}

long long sleeps(pid_t process) {
  const std::string count = status_field(process, "voluntary_ctxt_switches");
  return count.empty() ? -1 : std::stoll(count);
}

}  // namespace testing_support
