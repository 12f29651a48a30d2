// The MS-DOS services the programs use, served by the host: print-string,
// the key read without echo, the break handling and process exit. Files are
// in files.cpp, the terminal's keys in terminal.cpp and the key wait's
// source of codes in host_keys.cpp.
#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_breaks.h"
#include "platform/files.h"
#include "platform/host_keys.h"
#include "platform/observe.h"
#include "platform/terminal.h"
#include "platform/window.h"
#include "platform/z100.h"

namespace z100 {

std::atomic<bool> break_noted{false};
std::atomic<bool> attention_wanted{false};
int break_wakeup[2] = {-1, -1};

namespace {

constexpr std::uint8_t KEY_END_OF_INPUT = 0x1A;  // what MS-DOS gives past the end of redirected input
constexpr std::uint8_t KEY_BREAK = 0x03;          // Ctrl-C
constexpr int BREAK_STATUS = 130;
constexpr int SIGNAL_STATUS_BASE = 128;  // as a shell tells a process a signal ended

// The system's break: the program ends at its next call, with BREAK_STATUS.
const int BREAK_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Other signals that end a process by default, sent from outside (with the
// real-time signals): the run ends as at a break, then by that signal.
const int ENDING_SIGNALS[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                              SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};
// A fault of the program's own: nothing of it can be trusted to finish the
// trace, but the terminal is put back before the fault takes its course.
const int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int FAULT_SIGNAL_COUNT = sizeof FAULT_SIGNALS / sizeof FAULT_SIGNALS[0];
struct sigaction before_fault[FAULT_SIGNAL_COUNT];

// Once a break is noted, a blocked output (a stopped terminal, a FIFO that
// nobody reads) is interrupted after a second, and again every tenth of a
// second, so that the way out ends whatever it writes to.
constexpr int PATIENCE_SECONDS = 1;
constexpr int NUDGE_MICROSECONDS = 100000;

// The signal that ends the run, when it is none of the breaks.
std::atomic<int> ending_signal{0};

volatile sig_atomic_t cursor_hidden = false;
constexpr char SHOW_CURSOR[] = "\033[?25h";
constexpr char HIDE_CURSOR[] = "\033[?25l";

void write_to_terminal(const char* text, std::size_t length) {
  if (terminal_is_ours(STDOUT_FILENO)) {
    ssize_t written = write(STDOUT_FILENO, text, length);
    (void)written;
  }
}

// From a signal handler: the terminal as the shell had it.
void put_terminal_back() {
  terminal_put_back();
  if (cursor_hidden) write_to_terminal(SHOW_CURSOR, sizeof SHOW_CURSOR - 1);
}

void take_terminal_again() {
  terminal_take_again();
  if (cursor_hidden) write_to_terminal(HIDE_CURSOR, sizeof HIDE_CURSOR - 1);
}

// A second break ends the process at once: the way out of the first may be
// what does not end. Only a signal counts, as a user's second Ctrl-C; a
// window tells of its closing more than once.
void end_at_a_second_break() {
  if (!break_noted.load()) return;
  put_terminal_back();
  int ending = ending_signal.load();
  _exit(ending ? SIGNAL_STATUS_BASE + ending : BREAK_STATUS);
}

// Only notes the break (see check_break): the trace and the dump are then
// written whole by the program's own thread.
extern "C" void on_break_signal(int) {
  int saved = errno;
  end_at_a_second_break();
  note_break();
  errno = saved;
}

extern "C" void on_ending_signal(int signal_number) {
  int saved = errno;
  // After a break the alarm is the way out's own nudge, which only
  // interrupts what it waits in.
  if (signal_number != SIGALRM || !break_noted.load()) {
    end_at_a_second_break();
    int none = 0;
    ending_signal.compare_exchange_strong(none, signal_number);
    note_break();
  }
  errno = saved;
}

// Stopped from outside (Ctrl-Z is a key of the Z-100's, read raw): the
// terminal is the shell's while the program is stopped, and raw again at
// the wait it was in once it goes on.
extern "C" void on_stop_signal(int) {
  int saved = errno;
  put_terminal_back();
  struct sigaction stop = {}, handler;
  stop.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &stop, &handler);
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stopping, nullptr);
  raise(SIGTSTP);  // stopped here until continued
  sigaction(SIGTSTP, &handler, nullptr);
  take_terminal_again();
  errno = saved;
}

// Continued after a stop the program could not see (SIGSTOP).
extern "C" void on_continue_signal(int) {
  int saved = errno;
  take_terminal_again();
  errno = saved;
}

extern "C" void on_fault_signal(int signal_number, siginfo_t* info, void*) {
  put_terminal_back();
  for (int i = 0; i < FAULT_SIGNAL_COUNT; ++i)
    if (FAULT_SIGNALS[i] == signal_number) sigaction(signal_number, &before_fault[i], nullptr);
  // A fault of an instruction comes again as it runs again, now to the
  // handler that was there before (the system's, or a sanitizer's); a fault
  // sent as a signal is sent again.
  if (info->si_code <= 0) raise(signal_number);
}

void show_cursor_again() {
  if (cursor_hidden && terminal_is_ours(STDOUT_FILENO)) std::fputs(SHOW_CURSOR, stdout);
  cursor_hidden = false;
}

// What the host keeps of a run that ends: the terminal as it was, no key
// typed for the program left for the shell, no half-written file.
void leave_host_as_found() {
  terminal_end_wait();
  if (observer.key_waits) terminal_drop_typed_keys();
  abandon_replacement();
  show_cursor_again();
  flush_console();
}

// The Z-100's console modes, on a host terminal: mode 5 is the cursor; the
// others (25th line, keypad and the like) have no counterpart and are
// dropped, as is all of it from the background.
void write_console_command(char command, char mode) {
  if (mode != '5' || !terminal_is_ours(STDOUT_FILENO)) return;
  std::fputs(command == 'x' ? HIDE_CURSOR : SHOW_CURSOR, stdout);
  cursor_hidden = command == 'x';
}

void handle(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

// Every signal with a handler of ours, but the faults: what a thread of the
// simulation's own keeps off itself.
void add_handled_signals(sigset_t* signals) {
  for (int signal_number : BREAK_SIGNALS) sigaddset(signals, signal_number);
  for (int signal_number : ENDING_SIGNALS) sigaddset(signals, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(signals, signal_number);
  sigaddset(signals, SIGTSTP);
  sigaddset(signals, SIGCONT);
}

}  // namespace

void note_break() {
  if (break_noted.exchange(true)) return;
  attention_wanted.store(true);
  itimerval nudges = {};
  nudges.it_value.tv_sec = PATIENCE_SECONDS;
  nudges.it_interval.tv_usec = NUDGE_MICROSECONDS;
  setitimer(ITIMER_REAL, &nudges, nullptr);
  char byte = 1;
  ssize_t written = write(break_wakeup[1], &byte, 1);
  (void)written;
}

// The break handling of the system: the process ends where it is, nothing
// of the program's own is restored; the host terminal is. A signal other
// than the breaks then ends the process as its default does.
void break_out() {
  leave_host_as_found();
  int ending = ending_signal.load();
  int status = finish_observation(ending ? SIGNAL_STATUS_BASE + ending : BREAK_STATUS);
  if (ending) {
    std::fflush(nullptr);
    handle(ending, SIG_DFL, 0);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, ending);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    raise(ending);
  }
  std::_Exit(status);
}

// Cleared before anything is looked at, so that a wish raised meanwhile is
// seen at the next board access.
void attend() {
  attention_wanted.store(false);
  if (break_noted.load()) break_out();
  window_hand_over_planes(/*asked_only=*/true);
}

void install_break_handling() {
  if (pipe2(break_wakeup, O_CLOEXEC | O_NONBLOCK) != 0) break_wakeup[0] = break_wakeup[1] = -1;
  // No SA_RESTART: a call blocked on a file, a FIFO or the terminal ends at
  // a break, and the program with it.
  for (int signal_number : BREAK_SIGNALS) handle(signal_number, on_break_signal, 0);
  for (int signal_number : ENDING_SIGNALS) handle(signal_number, on_ending_signal, 0);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    handle(signal_number, on_ending_signal, 0);
  // A stop and a continue do not end anything: what they interrupt goes on.
  handle(SIGTSTP, on_stop_signal, SA_RESTART);
  handle(SIGCONT, on_continue_signal, SA_RESTART);
  for (int i = 0; i < FAULT_SIGNAL_COUNT; ++i) {
    struct sigaction action = {};
    action.sa_sigaction = on_fault_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(FAULT_SIGNALS[i], &action, &before_fault[i]);
  }
  // Console output that nobody reads is lost, as on MS-DOS; the program goes
  // on to its own end instead of being killed at the write.
  std::signal(SIGPIPE, SIG_IGN);
}

void block_break_signals(sigset_t* before) {
  sigset_t handled;
  sigemptyset(&handled);
  add_handled_signals(&handled);
  pthread_sigmask(SIG_BLOCK, &handled, before);
}

void dos_print_string(const char* text) {
  check_break();
  std::size_t length = 0;
  while (text[length] != '$') ++length;
  if (observer.trace) trace_bytes("print", text, length);
  if (!isatty(STDOUT_FILENO)) {
    std::fwrite(text, 1, length, stdout);
    return;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\033' && i + 2 < length && (text[i + 1] == 'x' || text[i + 1] == 'y')) {
      write_console_command(text[i + 1], text[i + 2]);
      i += 2;
    } else {
      std::fputc(text[i], stdout);
    }
  }
}

std::uint8_t dos_read_key() {
  check_break();
  flush_console();
  ++observer.key_waits;
  // The planes stay as they are until a key comes: the window gets them now.
  window_hand_over_planes(/*asked_only=*/false);
  if (observer.screen_path) write_screen_picture();
  int code = read_code();
  std::uint8_t key = code < 0 ? KEY_END_OF_INPUT : static_cast<std::uint8_t>(code);
  if (observer.trace) trace_line("key %02X\n", key, 0);
  if (key == KEY_BREAK) break_out();
  return key;
}

// Every stream is flushed here and the process ends at once: nothing waits
// for the window thread, which goes with the process.
void dos_exit(int status) {
  leave_host_as_found();
  int final_status = finish_observation(status);
  std::fflush(nullptr);
  std::_Exit(final_status);
}

}  // namespace z100
