// Types bytes at vantoro's key waits on a pseudo-terminal of its own, with
// gaps between them, and checks that the run ends clean and puts the
// terminal back as it found it.
//
//   key_typing VANTORO INPUT            one run, the bytes and gaps of INPUT
//   key_typing VANTORO --random N SEED  N runs of random bytes and gaps
//
// INPUT holds pairs: a byte to type, then the gap after it in milliseconds
// (the byte's value modulo 64, so that gaps on both sides of the 50 ms that
// the rest of an escape sequence may take come up); the first 128 are typed. AFL++ feeds it through
// scripts/fuzz.sh; a run that goes wrong aborts, which AFL++ takes for a
// crash. vantoro runs with the pause argument, ten waits, so that the bytes
// meet waits, the moments between them and the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

bool same_modes(const termios& first, const termios& second) {
  return first.c_iflag == second.c_iflag && first.c_oflag == second.c_oflag && first.c_cflag == second.c_cflag &&
         first.c_lflag == second.c_lflag && std::memcmp(first.c_cc, second.c_cc, sizeof first.c_cc) == 0;
}

// What the terminal shows is read and thrown away, so that the program
// never waits on a full terminal.
void drain(int master) {
  char buffer[4096];
  while (read(master, buffer, sizeof buffer) > 0) {
  }
}

void type_byte(int master, char byte) {
  while (write(master, &byte, 1) != 1) {
    drain(master);
    pollfd room{master, POLLOUT, 0};
    poll(&room, 1, 10);
  }
}

void pause_draining(int master, int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    drain(master);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
}

// One run; aborts with what went wrong.
void run_once(const char* vantoro, const std::string& input, const std::string& directory) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("no pseudo-terminal");
  const std::string slave_name = ptsname(master);
  int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) fail("cannot open " + slave_name);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // Without flow control: a Ctrl-S typed between waits would hold the
  // program's output until a Ctrl-Q that may never come.
  termios modes;
  tcgetattr(slave, &modes);
  modes.c_iflag &= static_cast<tcflag_t>(~IXON);
  tcsetattr(slave, TCSANOW, &modes);
  termios before;
  tcgetattr(slave, &before);

  const std::string trace = directory + "/trace.txt";
  const pid_t child = fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    setsid();
    int terminal = open(slave_name.c_str(), O_RDWR);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 || chdir(directory.c_str()) != 0) _exit(126);
    for (int standard = 0; standard < 3; ++standard) dup2(terminal, standard);
    // Nothing else of ours: under AFL++ that includes its fork server's
    // descriptors, which vantoro's own instrumentation would take up.
    for (int descriptor = 3; descriptor < 1024; ++descriptor) close(descriptor);
    std::string trace_setting = "Z100_TRACE=" + trace;
    char* environment[] = {trace_setting.data(), const_cast<char*>("Z100_WINDOW=0"), nullptr};
    char* arguments[] = {const_cast<char*>(vantoro), const_cast<char*>("V"), const_cast<char*>("p"), nullptr};
    execve(vantoro, arguments, environment);
    _exit(127);
  }

  int status = 0;
  bool ended = false;
  const auto over = [&] { return ended || (ended = waitpid(child, &status, WNOHANG) == child); };
  // The first byte is typed at the first wait, raw: before it the program
  // may not have taken over the terminal's signals yet.
  const auto started = std::chrono::steady_clock::now();
  for (termios now; tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) && !over();) {
    if (std::chrono::steady_clock::now() - started > PATIENCE) fail("vantoro never came to a wait");
    pause_draining(master, 1);
  }
  for (std::size_t i = 0; i + 1 < input.size() && i < 2 * TYPED_BYTES && !over(); i += 2) {
    type_byte(master, input[i]);
    pause_draining(master, static_cast<unsigned char>(input[i + 1]) % GAP_MODULO);
  }
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  for (char letter = 'a'; !over(); letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      fail("vantoro never ended");
    }
    type_byte(master, letter);
    pause_draining(master, ENDING_KEY_MILLISECONDS);
  }
  termios after;
  tcgetattr(slave, &after);
  close(slave);
  close(master);

  // Ctrl-C ends the run with 130, at a wait or, typed between waits, as the
  // terminal's SIGINT; a Ctrl-\ typed between waits is SIGQUIT.
  const bool clean = (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 130)) ||
                     (WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT);
  if (!clean) fail("vantoro ended with status " + std::to_string(status));
  if (!same_modes(after, before)) fail("the terminal's modes were not put back");
  std::ifstream lines(trace);
  std::string line, last;
  while (std::getline(lines, line)) last = line;
  const int wanted = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  char pattern[] = "/tmp/key-typing-XXXXXX";
  if (!mkdtemp(pattern)) fail("no scratch folder");
  const std::string directory = pattern;
  {
    std::ofstream picture(directory + "/V.512", std::ios::binary);
    picture << std::string(PICTURE_FILE_BYTES, '\x55');
  }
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
  std::remove((directory + "/trace.txt").c_str());
  std::remove((directory + "/V.512").c_str());
  rmdir(directory.c_str());
  std::printf("%zu runs of typed bytes ended clean, the terminal put back\n", inputs.size());
  return 0;
}
