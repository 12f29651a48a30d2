// Where the key wait's codes come from on the host: the window's keys and
// standard input (a file, a pipe or the terminal), woken by a break.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/crt_timing.h"
#include "platform/dos_breaks.h"
#include "platform/host_keys.h"
#include "platform/observe.h"
#include "platform/terminal.h"
#include "platform/window.h"

namespace z100 {

namespace {

// While the program runs in the background its terminal is not read; the
// wait looks again this often whether it has come to the foreground.
constexpr int BACKGROUND_LOOK_MILLISECONDS = 100;

// The second code of a key that sends two, held for the next wait.
int held_code = -1;

constexpr int NO_CODE_YET = -2;

// Waits once for the break pipe, the window's keys and, when `read_input`,
// standard input: a code, -1 at the end of standard input, or NO_CODE_YET
// when what came (an interrupted or timed-out wait, a sequence of a key the
// Z-100 lacks) delivers none.
int wait_for_code(bool read_input) {
  // A key kept from the end of a sequence is there without waiting.
  bool kept = read_input && terminal_key_pending();
  pollfd sources[3] = {{break_wakeup[0], POLLIN, 0}, {window_key_descriptor(), POLLIN, 0},
                       {read_input ? STDIN_FILENO : -1, POLLIN, 0}};
  poll(sources, 3, kept ? 0 : read_input ? -1 : BACKGROUND_LOOK_MILLISECONDS);
  check_break();
  unsigned char byte = 0;
  if ((sources[1].revents & POLLIN) && read(sources[1].fd, &byte, 1) == 1) return byte;
  if (!kept && (sources[2].revents & POLLNVAL)) return -1;
  if (!kept && !(sources[2].revents & (POLLIN | POLLHUP | POLLERR))) return NO_CODE_YET;
  std::uint8_t codes[2];
  int count = terminal_read_key(codes);
  if (count == 0) return NO_CODE_YET;
  if (count < 0) return -1;  // the end of the input
  if (count == 2) held_code = codes[1];
  return codes[0];
}

// A user at a terminal, with a picture on a screen that no window shows, is
// told once where to see it.
void advise_where_the_picture_is() {
  static bool told = false;
  if (told || !crt_timing().graphics || window_key_descriptor() >= 0 || !observer.window_allowed ||
      observer.screen_path || !isatty(STDIN_FILENO))
    return;
  told = true;
  std::fprintf(stderr,
               "%s: no window opens here (no DISPLAY or WAYLAND_DISPLAY, or no SDL2); the picture is drawn all the "
               "same, and Z100_SCREEN=screen.png writes it as a PNG at each key wait\n",
               program_invocation_short_name);
}

}  // namespace

int read_code() {
  advise_where_the_picture_is();
  if (held_code >= 0) {
    int code = held_code;
    held_code = -1;
    return code;
  }
  bool terminal = isatty(STDIN_FILENO);
  for (;;) {
    // A terminal that belongs to the foreground is read; from the
    // background, only the window is, and the wait looks again later.
    bool read_input = !terminal || terminal_is_ours(STDIN_FILENO);
    if (read_input) terminal_begin_wait();
    int code = wait_for_code(read_input);
    terminal_end_wait();
    if (code != NO_CODE_YET) return code;
  }
}

}  // namespace z100
