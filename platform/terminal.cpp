// The host's terminal as the Z-100's keyboard: a key wait reads one key raw
// and without echo, a key that the terminal sends as an escape sequence
// (arrows, function keys) whole, and delivers it as the Z-100 does, 0 and
// then its scan code. A program in the background leaves the terminal alone.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/machine_state.h"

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

termios terminal_before_wait;
bool terminal_raw = false;

// The next byte of a sequence already on its way, or -1.
int following_byte() {
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, SEQUENCE_MILLISECONDS) <= 0 || !(input.revents & POLLIN)) return -1;
  unsigned char byte;
  return read(STDIN_FILENO, &byte, 1) == 1 ? byte : -1;
}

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
// followed a plain ESC (-1 if none).
int read_sequence(int& after) {
  after = following_byte();
  if (after != '[' && after != 'O') return -1;
  bool control_sequence = after == '[';
  int byte = following_byte();
  // The Linux console's F1 to F5: ESC [ [ A to E.
  if (control_sequence && byte == '[') {
    byte = following_byte();
    return byte >= 'A' && byte <= 'E' ? SCAN_F1 + byte - 'A' : NO_KEY;
  }
  int number = 0;
  bool first_parameter = true;
  while (byte >= 0x20 && byte <= 0x3F) {  // parameters and intermediates
    if (byte == ';') first_parameter = false;
    if (first_parameter && byte >= '0' && byte <= '9') number = number * 10 + (byte - '0');
    byte = following_byte();
  }
  if (byte < 0x40 || byte > 0x7E) return NO_KEY;  // cut short: nothing to deliver
  if (control_sequence && byte == '~') return numbered_key(number);
  return lettered_key(byte);
}

void make_raw() {
  if (tcgetattr(STDIN_FILENO, &terminal_before_wait) != 0) return;
  termios raw = terminal_before_wait;
  // Ctrl-C arrives as the byte 0x03, since the terminal's signal keys are
  // off for the read.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminal_raw = true;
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
  if (!terminal_raw) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &terminal_before_wait);
  terminal_raw = false;
}

void terminal_drop_typed_keys() {
  if (terminal_is_ours(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

int terminal_read_key(std::uint8_t codes[2]) {
  unsigned char byte;
  ssize_t got = read(STDIN_FILENO, &byte, 1);
  if (got != 1) return got < 0 && (errno == EINTR || errno == EAGAIN) ? 0 : -1;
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
