// The MS-DOS services the programs use, served by the host: print-string,
// the key read without echo, case-blind file names and process exit.
#include <dirent.h>
#include <poll.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine_state.h"
#include "platform/z100.h"

namespace z100 {

namespace {

constexpr std::uint8_t KEY_END_OF_INPUT = 0x1A;  // what MS-DOS gives past the end of redirected input
constexpr std::uint8_t KEY_BREAK = 0x03;          // Ctrl-C
constexpr int BREAK_STATUS = 130;

bool cursor_hidden = false;
// The terminal as it was before a key wait made it raw, while it is raw.
termios terminal_before_wait;
volatile bool terminal_raw = false;

void show_cursor_again() {
  if (cursor_hidden) {
    std::fputs("\033[?25h", stdout);
    cursor_hidden = false;
  }
}

// The break handling of the system: the process ends where it is, nothing
// of the program's own is restored; the host terminal is.
[[noreturn]] void break_out() {
  if (terminal_raw) tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before_wait);
  std::fflush(stdout);
  show_cursor_again();
  std::fflush(stdout);
  finish_observation(BREAK_STATUS);
  std::_Exit(BREAK_STATUS);
}

extern "C" void on_break_signal(int) { break_out(); }

struct BreakHandling {
  BreakHandling() {
    std::signal(SIGINT, on_break_signal);
    std::signal(SIGTERM, on_break_signal);
    std::signal(SIGHUP, on_break_signal);
    // Console output that nobody reads is lost, as on MS-DOS; the program goes
    // on to its own end instead of being killed at the write.
    std::signal(SIGPIPE, SIG_IGN);
  }
} break_handling;

// Reads one byte from standard input, or from the window's keys when one is
// open; on a terminal raw and without echo, the terminal put back before
// returning. Ctrl-C arrives as the byte 0x03 because the terminal's own
// signal keys are off for the read. Returns -1 at the end of the input.
int read_one_byte() {
  bool terminal = isatty(STDIN_FILENO);
  termios& saved = terminal_before_wait;
  if (terminal) {
    tcgetattr(STDIN_FILENO, &saved);
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    terminal_raw = true;
  }
  int result = -1;
  for (;;) {
    pollfd sources[2] = {{STDIN_FILENO, POLLIN, 0}, {window_key_descriptor(), POLLIN, 0}};
    int count = sources[1].fd >= 0 ? 2 : 1;
    if (poll(sources, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    unsigned char byte = 0;
    if (count == 2 && (sources[1].revents & POLLIN) && read(sources[1].fd, &byte, 1) == 1) {
      result = byte;
      break;
    }
    if (sources[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = read(STDIN_FILENO, &byte, 1);
      if (got == 1) {
        result = byte;
        break;
      }
      if (got < 0 && errno == EINTR) continue;
      // The end of the input: MS-DOS answers every wait from here on at once.
      break;
    }
    if (sources[0].revents & POLLNVAL) break;
  }
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    terminal_raw = false;
  }
  return result;
}

// The Z-100's console modes, on a host terminal: mode 5 is the cursor; the
// others (25th line, keypad and the like) have no counterpart and are dropped.
void write_console_command(char command, char mode) {
  if (mode != '5') return;
  if (command == 'x') {
    std::fputs("\033[?25l", stdout);
    cursor_hidden = true;
  } else {
    std::fputs("\033[?25h", stdout);
    cursor_hidden = false;
  }
}

// Finds `name` with every component matched without regard to case, as
// MS-DOS does; returns false when no such file exists.
bool find_case_blind(const std::string& name, std::string& found) {
  std::string path = name.size() && name[0] == '/' ? "/" : "";
  std::size_t start = path.size();
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == "." || component == "..") {
      if (!component.empty()) path += component + "/";
      continue;
    }
    std::string directory = path.empty() ? "." : path;
    std::string exact = path + component;
    if (access(exact.c_str(), F_OK) == 0) {
      path = exact;
    } else {
      DIR* folder = opendir(directory.c_str());
      if (!folder) return false;
      std::string match;
      while (dirent* entry = readdir(folder)) {
        if (strcasecmp(entry->d_name, component.c_str()) == 0) {
          match = entry->d_name;
          break;
        }
      }
      closedir(folder);
      if (match.empty()) return false;
      path += match;
    }
    if (end < name.size()) path += "/";
  }
  found = path;
  return true;
}

}  // namespace

void dos_print_string(const char* text) {
  std::size_t length = 0;
  while (text[length] != '$') ++length;
  if (observer.trace) trace_bytes("print", text, length);
  if (!isatty(STDOUT_FILENO)) {
    std::fwrite(text, 1, length, stdout);
    return;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\033' && i + 2 < length + 0 && (text[i + 1] == 'x' || text[i + 1] == 'y')) {
      write_console_command(text[i + 1], text[i + 2]);
      i += 2;
    } else {
      std::fputc(text[i], stdout);
    }
  }
}

std::uint8_t dos_read_key() {
  std::fflush(stdout);
  ++observer.key_waits;
  if (observer.screen_path) write_screen_picture();
  int byte = read_one_byte();
  std::uint8_t key = byte < 0 ? KEY_END_OF_INPUT : static_cast<std::uint8_t>(byte);
  if (observer.trace) trace_line("key %02X\n", key, 0);
  if (key == KEY_BREAK) break_out();
  return key;
}

constexpr std::size_t FILE_BUFFER_BYTES = 1 << 16;

std::FILE* dos_open(const char* name, const char* mode) {
  std::FILE* stream = std::fopen(name, mode);
  std::string found = name;
  if (!stream && mode[0] == 'r' && errno == ENOENT) {
    if (!find_case_blind(name, found)) {
      errno = ENOENT;
      return nullptr;
    }
    stream = std::fopen(found.c_str(), mode);
  }
  // MS-DOS reads and writes a file in as few calls as its buffers allow; the
  // host's default buffer of a few kilobytes would cost a system call per
  // sixteen sub-blocks of a picture.
  if (stream) std::setvbuf(stream, nullptr, _IOFBF, FILE_BUFFER_BYTES);
  std::lock_guard<std::mutex> hold(observer.picture_lock);
  if (stream && mode[0] == 'r' && observer.picture_path.empty()) {
    observer.picture_path = found;
    std::size_t slash = found.rfind('/');
    observer.picture_name = slash == std::string::npos ? found : found.substr(slash + 1);
  }
  return stream;
}

// Every stream is flushed here and the process ends at once: nothing waits
// for the window thread, which goes with the process.
void dos_exit(int status) {
  std::fflush(stdout);
  show_cursor_again();
  finish_observation(status);
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace z100
