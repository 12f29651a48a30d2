// A pseudo-terminal of a test's own, and a program run on it in a session of
// its own, in the foreground as from a shell prompt or in the background as
// with `&`: the test types on the master side and looks at the terminal's
// modes and input queue through a slave descriptor that it keeps.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool opened() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  const std::string& slave_name() const { return slave_name_; }

  // What the user types.
  void type(const std::string& bytes);
  // Everything the terminal has shown so far (echo and the program's output).
  const std::string& shown();

  termios modes() const;
  void set_modes(const termios& modes) const;
  // Set to read one key at a time without echo, as a key wait sets it.
  bool raw() const;
  // Bytes the terminal holds for a reader, whatever its modes: an unfinished
  // line in canonical mode counts too. It changes the modes for a moment, so
  // only once the program has ended.
  int held_input();
  // Bytes a raw reader could read now.
  int unread_input() const;
  // Output stopped and started again, as Ctrl-S and Ctrl-Q do.
  void stop_output(bool stopped) const;

 private:
  int master_ = -1;
  int slave_ = -1;  // the test's own; it never becomes a controlling terminal
  std::string slave_name_;
  std::string why_not_;
  std::string shown_;
};

// The parts of the modes a program may change.
bool same_modes(const termios& first, const termios& second);
std::string describe_modes(const termios& modes);

struct Ending {
  enum Kind { EXITED, KILLED, STOPPED, NOT_STARTED } kind;
  int value;  // the status, the signal, or the errno of the step that failed
};
std::string describe(const Ending& ending);

// A program with standard input, output and error on the terminal (standard
// input from `standard_input` instead when it is set), in a session of its
// own whose controlling terminal that is.
class TerminalSession {
 public:
  // in_foreground: the program is the session leader and so the terminal's
  // foreground process group. Otherwise the session leader forks it into a
  // process group of its own and stays in the foreground itself, waiting.
  // With `job_control` (in the background only) the leader is a shell's
  // job control: a stopped program is kept stopped, the leader takes the
  // terminal back, and continue_in_foreground is `fg`.
  TerminalSession(const PseudoTerminal& terminal, std::vector<std::string> arguments,
                  std::vector<std::string> environment, const std::string& directory, bool in_foreground,
                  int standard_input = -1, bool job_control = false);
  ~TerminalSession();  // kills whatever is left
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // How the program ended or that it was stopped (after which it is killed);
  // nothing while it runs.
  std::optional<Ending> ending();
  // Ends a program that is still running as a break does (its trace is
  // written whole then), or kills it if that does not end it.
  void break_off();
  // The session leader makes the program's group the foreground one.
  bool bring_to_foreground();
  // With job control: whether the program is stopped now; and `fg`.
  bool stopped();
  bool continue_in_foreground();
  pid_t program() const { return program_; }

 private:
  void read_reports(int timeout_milliseconds);

  pid_t leader_ = -1;
  pid_t program_ = -1;
  bool in_foreground_;
  int commands_ = -1;  // to the waiting session leader
  int reports_ = -1;   // from it
  std::optional<Ending> ending_;
  bool foreground_granted_ = false;
  bool foreground_answered_ = false;
  bool stopped_ = false;
};

// What a process is doing, from /proc: waiting in the system call of this
// number (its state 'S'), and whether a signal is still pending for it.
bool waits_in_call(pid_t process, int call);
bool signal_pending(pid_t process, int signal_number);
// How often its main thread has gone to sleep so far (its voluntary context
// switches), -1 when it is gone: a process seen asleep in a call at one
// count, then asleep in it again at a higher one, has come out of the call
// and gone back in between.
long long sleeps(pid_t process);

}  // namespace testing_support
