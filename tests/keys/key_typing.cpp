// Types bytes at vantoro's key waits on a pseudo-terminal of its own, with
// gaps between them, and checks that the run ends clean and puts the
// terminal back as it found it.
//
//   key_typing VANTORO INPUT            one run, the bytes and gaps of INPUT
//   key_typing VANTORO --random N SEED  N runs of random bytes and gaps
//
// INPUT holds pairs: a byte to type, then the gap after it in milliseconds
// (the byte's value modulo 64, so that gaps on both sides of the 50 ms that
// the rest of an escape sequence may take come up); the first 128 are
// typed. AFL++ feeds it through scripts/fuzz.sh; a run that goes wrong
// aborts, which AFL++ takes for a crash. vantoro runs with the pause argument, ten waits, so that the bytes
// meet waits, the moments between them and the end.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_program.h"

using namespace testing_support;

namespace {

constexpr int GAP_MODULO = 64;
// At most this many bytes are typed, so that one run stays within seconds.
constexpr std::size_t TYPED_BYTES = 128;
constexpr std::size_t PICTURE_FILE_BYTES = 345600;
// Letters typed once the input is spent, until the program has ended.
constexpr int ENDING_KEY_MILLISECONDS = 5;
constexpr auto PATIENCE = std::chrono::seconds(20);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "key_typing: %s\n", what.c_str());
  std::abort();
}

// A gap between typed bytes, what the terminal shows meanwhile taken in, so
// that the program never waits on a full terminal.
void pause_showing(PseudoTerminal& terminal, int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    terminal.shown();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
}

// One run; aborts with what went wrong.
void run_once(const std::string& vantoro, const std::string& input, const std::string& directory) {
  PseudoTerminal terminal;
  if (!terminal.opened()) fail("no pseudo-terminal: " + terminal.why_not());
  // Without flow control: a Ctrl-S typed between waits would hold the
  // program's output until a Ctrl-Q that may never come.
  termios modes = terminal.modes();
  modes.c_iflag &= static_cast<tcflag_t>(~IXON);
  terminal.set_modes(modes);
  const termios before = terminal.modes();

  const std::string trace = directory + "/trace.txt";
  TerminalSession session(terminal, {vantoro, "V", "p"}, {"Z100_TRACE=" + trace, "Z100_WINDOW=0"}, directory, true);
  // The first byte is typed at the first wait, raw: before it the program
  // may not have taken over the terminal's signals yet.
  const auto started = std::chrono::steady_clock::now();
  while (!terminal.raw() && !session.ending()) {
    if (std::chrono::steady_clock::now() - started > PATIENCE) fail("vantoro never came to a wait");
    pause_showing(terminal, 1);
  }
  for (std::size_t i = 0; i + 1 < input.size() && i < 2 * TYPED_BYTES && !session.ending(); i += 2) {
    terminal.type(std::string(1, input[i]));
    pause_showing(terminal, static_cast<unsigned char>(input[i + 1]) % GAP_MODULO);
  }
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  for (char letter = 'a'; !session.ending(); letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(session.program(), SIGKILL);
      fail("vantoro never ended");
    }
    terminal.type(std::string(1, letter));
    pause_showing(terminal, ENDING_KEY_MILLISECONDS);
  }

  // Ctrl-C ends the run with 130, at a wait or, typed between waits, as the
  // terminal's SIGINT; a Ctrl-\ typed between waits is SIGQUIT.
  const Ending ending = *session.ending();
  const bool clean = (ending.kind == Ending::EXITED && (ending.value == 0 || ending.value == 130)) ||
                     (ending.kind == Ending::KILLED && ending.value == SIGQUIT);
  if (!clean) fail("vantoro " + describe(ending));
  if (!same_modes(terminal.modes(), before)) fail("the terminal's modes were not put back");
  const std::vector<std::string> lines = read_lines(trace);
  const int wanted = ending.kind == Ending::EXITED ? ending.value : 128 + ending.value;
  const std::string last = lines.empty() ? "" : lines.back();
  if (last != "exit " + std::to_string(wanted)) fail("the trace ends with \"" + last + "\"");
}

std::string read_input(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that make sequences come up often: ESC, '[', 'O', digits, ';',
// finals, Ctrl-C now and then, and anything else.
std::string random_input(std::mt19937& random) {
  static const std::string LIKELY = "\x1B\x1B\x1B[[[OO0123456789;;~~ABCDHFPQRS\t\r ";
  std::string input;
  const int length = 2 * static_cast<int>(4 + random() % 40);
  for (int i = 0; i < length; i += 2) {
    const auto kind = random() % 100;
    char byte = kind < 80 ? LIKELY[random() % LIKELY.size()] : kind < 82 ? '\x03' : static_cast<char>(random());
    input += byte;
    // Mostly short gaps, within a sequence's 50 ms; now and then beyond.
    input += static_cast<char>(random() % 8 == 0 ? 45 + random() % 19 : random() % 4);
  }
  return input;
}

}  // namespace

int main(int argument_count, char** arguments) {
  if (argument_count != 3 && !(argument_count == 5 && std::strcmp(arguments[2], "--random") == 0)) {
    std::fprintf(stderr, "usage: key_typing VANTORO INPUT | key_typing VANTORO --random RUNS SEED\n");
    return 2;
  }
  const std::string directory = scratch_directory();
  write_file(directory + "/V.512", std::vector<std::uint8_t>(PICTURE_FILE_BYTES, 0x55));
  std::vector<std::string> inputs;
  if (argument_count == 3) {
    inputs.push_back(read_input(arguments[2]));
  } else {
    std::mt19937 random(static_cast<unsigned>(std::strtoul(arguments[4], nullptr, 10)));
    for (long run = std::strtol(arguments[3], nullptr, 10); run > 0; --run) inputs.push_back(random_input(random));
  }
  // The program runs from the scratch folder.
  char* vantoro = realpath(arguments[1], nullptr);
  if (!vantoro) fail(std::string("no program ") + arguments[1]);
  for (const std::string& input : inputs) run_once(vantoro, input, directory);
  std::free(vantoro);
  std::printf("%zu runs of typed bytes ended clean, the terminal put back\n", inputs.size());
  return 0;
}
