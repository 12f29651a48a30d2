// The host's terminal as the Z-100's keyboard: a key wait reads one key raw
// and without echo, a key that the terminal sends as an escape sequence
// (arrows, function keys) whole, and delivers it as the Z-100 does, 0 and
// then its scan code. A program in the background leaves the terminal alone.
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/terminal.h"

namespace z100 {

namespace {

constexpr std::uint8_t ESCAPE = 0x1B;
// How long the rest of an escape sequence may take to follow its ESC; a
// lone ESC is the Escape key.
constexpr int SEQUENCE_MILLISECONDS = 50;

// Scan codes of the Z-100's keys without a character.
constexpr std::uint8_t SCAN_F1 = 0x3B;  // F1 to F10 follow on
constexpr std::uint8_t SCAN_F6 = 0x40;
constexpr std::uint8_t SCAN_HOME = 0x47;
constexpr std::uint8_t SCAN_UP = 0x48;
constexpr std::uint8_t SCAN_PAGE_UP = 0x49;
constexpr std::uint8_t SCAN_LEFT = 0x4B;
constexpr std::uint8_t SCAN_RIGHT = 0x4D;
constexpr std::uint8_t SCAN_END = 0x4F;
constexpr std::uint8_t SCAN_DOWN = 0x50;
constexpr std::uint8_t SCAN_PAGE_DOWN = 0x51;
constexpr std::uint8_t SCAN_INSERT = 0x52;
constexpr std::uint8_t SCAN_DELETE = 0x53;
constexpr std::uint8_t NO_KEY = 0;  // a key the Z-100 has no code for

// A first parameter of more digits is no key of the Z-100's; the sequence
// is read to its end and passed over.
constexpr int PARAMETER_DIGITS = 4;

// The modes before the wait and in it. terminal_raw is set only once both
// are in place, and the stop and continue handlers read it.
termios terminal_before_wait;
termios terminal_in_wait;
volatile sig_atomic_t terminal_raw = false;

// A byte that ended a sequence without belonging to it: the next key.
int kept_byte = -1;

// The next byte of a sequence already on its way, or -1.
int following_byte() {
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, SEQUENCE_MILLISECONDS) <= 0 || !(input.revents & POLLIN)) return -1;
  unsigned char byte;
  return read(STDIN_FILENO, &byte, 1) == 1 ? byte : -1;
}

void keep_for_next_key(int byte) {
  if (byte >= 0) kept_byte = byte;
}

// The stop and continue handlers keep off while the modes change.
class StopsHeld {
 public:
  StopsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTSTP);
    sigaddset(&stops, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &stops, &before_);
  }
  ~StopsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// Keys sent as ESC [ number ~ (with modifiers after a ';', which the
// Z-100's keyboard has no codes for and are dropped).
std::uint8_t numbered_key(int number) {
  switch (number) {
    case 1: case 7: return SCAN_HOME;
    case 2: return SCAN_INSERT;
    case 3: return SCAN_DELETE;
    case 4: case 8: return SCAN_END;
    case 5: return SCAN_PAGE_UP;
    case 6: return SCAN_PAGE_DOWN;
    case 11: case 12: case 13: case 14: case 15: return static_cast<std::uint8_t>(SCAN_F1 + number - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<std::uint8_t>(SCAN_F6 + number - 17);
    default: return NO_KEY;  // F11, F12 and keys the Z-100 lacks
  }
}

// Keys sent as ESC [ letter or ESC O letter.
std::uint8_t lettered_key(int letter) {
  switch (letter) {
    case 'A': return SCAN_UP;
    case 'B': return SCAN_DOWN;
    case 'C': return SCAN_RIGHT;
    case 'D': return SCAN_LEFT;
    case 'H': return SCAN_HOME;
    case 'F': return SCAN_END;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<std::uint8_t>(SCAN_F1 + letter - 'P');
    default: return NO_KEY;
  }
}

// Reads what follows an ESC: the scan code of the key it introduces
// (NO_KEY for a sequence without one), or -1 with `after` the byte that
// followed a plain ESC (-1 if none). A byte that cannot go on a sequence
// ends it and is kept as the next key: a second ESC (Escape, then a key
// sent as a sequence), or Ctrl-C typed into one.
int read_sequence(int& after) {
  after = following_byte();
  if (after == ESCAPE) {
    keep_for_next_key(after);
    after = -1;
    return -1;
  }
  if (after != '[' && after != 'O') return -1;
  bool control_sequence = after == '[';
  int byte = following_byte();
  // The Linux console's F1 to F5: ESC [ [ A to E.
  if (control_sequence && byte == '[') {
    byte = following_byte();
    if (byte >= 'A' && byte <= 'E') return SCAN_F1 + byte - 'A';
    if (byte < 0x40 || byte > 0x7E) keep_for_next_key(byte);
    return NO_KEY;
  }
  // Parameters (digits and ';') and intermediates, then one final byte.
  int number = 0, digits = 0;
  bool first_parameter = true;
  while (byte >= 0x20 && byte <= 0x3F) {
    if (byte == ';') first_parameter = false;
    if (first_parameter && byte >= '0' && byte <= '9' && ++digits <= PARAMETER_DIGITS)
      number = number * 10 + (byte - '0');
    byte = following_byte();
  }
  if (byte < 0x40 || byte > 0x7E) {
    keep_for_next_key(byte);  // cut short, or by a byte that is a key of its own
    return NO_KEY;
  }
  if (digits > PARAMETER_DIGITS) return NO_KEY;
  if (control_sequence && byte == '~') return numbered_key(number);
  return lettered_key(byte);
}

void make_raw() {
  StopsHeld held;
  if (tcgetattr(STDIN_FILENO, &terminal_before_wait) != 0) return;
  terminal_in_wait = terminal_before_wait;
  // Ctrl-C arrives as the byte 0x03, since the terminal's signal keys are
  // off for the read.
  terminal_in_wait.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  terminal_in_wait.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  terminal_in_wait.c_cc[VMIN] = 1;
  terminal_in_wait.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &terminal_in_wait) == 0) terminal_raw = true;
}

}  // namespace

// A terminal that is not the process's controlling one (tcgetpgrp fails) has
// no foreground to wait for: reading it never stops the process.
bool terminal_is_ours(int descriptor) {
  if (!isatty(descriptor)) return false;
  pid_t foreground = tcgetpgrp(descriptor);
  return foreground < 0 || foreground == getpgrp();
}

void terminal_begin_wait() {
  if (terminal_is_ours(STDIN_FILENO)) make_raw();
}

void terminal_end_wait() {
  StopsHeld held;
  if (!terminal_raw) return;
  // Continued in the background, the terminal is the shell's: it was put
  // back at the stop, and a change from the background would stop us.
  if (terminal_is_ours(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before_wait);
  terminal_raw = false;
}

void terminal_put_back() {
  if (terminal_raw) tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before_wait);
}

void terminal_take_again() {
  if (terminal_raw && terminal_is_ours(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &terminal_in_wait);
}

bool terminal_key_pending() { return kept_byte >= 0; }

void terminal_drop_typed_keys() {
  if (terminal_is_ours(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

int terminal_read_key(std::uint8_t codes[2]) {
  unsigned char byte;
  if (kept_byte >= 0) {
    byte = static_cast<unsigned char>(kept_byte);
    kept_byte = -1;
  } else {
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got != 1) return got < 0 && (errno == EINTR || errno == EAGAIN) ? 0 : -1;
  }
  codes[0] = byte;
  if (byte != ESCAPE || !terminal_raw) return 1;
  int after;
  int scan = read_sequence(after);
  if (scan == NO_KEY) return 0;
  if (scan > 0) {
    codes[0] = 0;
    codes[1] = static_cast<std::uint8_t>(scan);
    return 2;
  }
  // A plain ESC, or ESC and a character (Alt with a key): a key each.
  if (after < 0) return 1;
  codes[1] = static_cast<std::uint8_t>(after);
  return 2;
}

}  // namespace z100
