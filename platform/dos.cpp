// The MS-DOS services the programs use, served by the host: print-string,
// the key read without echo, the break handling and process exit. Files are
// in files.cpp, the terminal's keys in terminal.cpp and the key wait's
// source of codes in host_keys.cpp.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/machine_state.h"
#include "platform/z100.h"

namespace z100 {

std::atomic<bool> break_noted{false};
int break_wakeup[2] = {-1, -1};

namespace {

constexpr std::uint8_t KEY_END_OF_INPUT = 0x1A;  // what MS-DOS gives past the end of redirected input
constexpr std::uint8_t KEY_BREAK = 0x03;          // Ctrl-C
constexpr int BREAK_STATUS = 130;
const int BREAK_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

bool cursor_hidden = false;

// Only notes the break (see check_break): the trace and the dump are then
// written whole by the program's own thread.
extern "C" void on_break_signal(int) {
  int saved = errno;
  note_break();
  errno = saved;
}

void show_cursor_again() {
  if (cursor_hidden && terminal_is_ours(STDOUT_FILENO)) std::fputs("\033[?25h", stdout);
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
  std::fputs(command == 'x' ? "\033[?25l" : "\033[?25h", stdout);
  cursor_hidden = command == 'x';
}

}  // namespace

void note_break() {
  break_noted.store(true, std::memory_order_relaxed);
  char byte = 1;
  ssize_t written = write(break_wakeup[1], &byte, 1);
  (void)written;
}

// The break handling of the system: the process ends where it is, nothing
// of the program's own is restored; the host terminal is.
void break_out() {
  leave_host_as_found();
  std::_Exit(finish_observation(BREAK_STATUS));
}

void install_break_handling() {
  if (pipe2(break_wakeup, O_CLOEXEC | O_NONBLOCK) != 0) break_wakeup[0] = break_wakeup[1] = -1;
  struct sigaction action = {};
  action.sa_handler = on_break_signal;
  sigemptyset(&action.sa_mask);
  // Interrupted writes go on, so that no console output is cut by a signal.
  action.sa_flags = SA_RESTART;
  for (int signal_number : BREAK_SIGNALS) sigaction(signal_number, &action, nullptr);
  // Console output that nobody reads is lost, as on MS-DOS; the program goes
  // on to its own end instead of being killed at the write.
  std::signal(SIGPIPE, SIG_IGN);
}

void block_break_signals(sigset_t* before) {
  sigset_t breaks;
  sigemptyset(&breaks);
  for (int signal_number : BREAK_SIGNALS) sigaddset(&breaks, signal_number);
  pthread_sigmask(SIG_BLOCK, &breaks, before);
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
