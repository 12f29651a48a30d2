// The programs on a real (pseudo-)terminal, as a user at a shell meets them:
// keys typed at a key wait, escape sequences delivered as the Z-100 keyboard
// sends them, the terminal left as it was found with nothing typed left over,
// and a program in the background neither stopped nor touching the terminal
// until it is brought to the foreground.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/machine_expect.h"
#include "tests/support/picture_model.h"
#include "tests/support/pseudo_terminal.h"

using namespace testing_support;

namespace {

// Only so that a program that hangs fails the test instead of hanging it.
constexpr std::chrono::seconds PATIENCE{20};

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::string screen(const std::string& directory, int wait) {
  return directory + "/screen" + std::to_string(wait) + ".png";
}

std::vector<std::string> environment_for(const std::string& directory) {
  std::vector<std::string> environment{"Z100_TRACE=" + directory + "/trace.txt", "Z100_WINDOW=0",
                                       "Z100_SCREEN=" + directory + "/screen%d.png",
                                       "Z100_DUMP=" + directory + "/dump.bin"};
  if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
  return environment;
}

Lines trace_of(const std::string& directory) { return read_lines(directory + "/trace.txt"); }

std::string key_line(int code) {
  char line[16];  // room for any int, so that a wrong code shows as it is
  std::snprintf(line, sizeof line, "key %02X", code);
  return line;
}

// Polls until the condition holds, the program ends or the patience runs
// out, taking in what the terminal shows meanwhile.
template <class Condition>
bool until(PseudoTerminal& terminal, TerminalSession& session, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  for (;;) {
    terminal.shown();
    // Whether it had ended before the condition was looked at, so that an
    // end at the same moment is not taken for the condition failing.
    const bool over = session.ending().has_value();
    if (condition()) return true;
    if (over || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool ended(PseudoTerminal& terminal, TerminalSession& session) {
  return until(terminal, session, [&] { return session.ending().has_value(); });
}

// In a wait in poll: the key wait, whose look at the terminal (to make it
// raw and read it, or to leave it alone) comes before its poll.
bool in_poll(TerminalSession& session) {
#ifdef SYS_poll
  if (waits_in_call(session.program(), SYS_poll)) return true;
#endif
  return waits_in_call(session.program(), SYS_ppoll);  // poll itself, where there is no poll call
}

// Seen asleep in poll two sleeps on from now, with nothing in between: what
// it was doing now ended, and a whole look at the terminal and the poll
// after it came later. From the background the key wait looks again every so
// often; whatever a look does, it has done by then.
bool looked_again(PseudoTerminal& terminal, TerminalSession& session) {
  const pid_t program = session.program();
  const long long now = sleeps(program);
  return until(terminal, session, [&] {
    const long long before = sleeps(program);
    const bool polling = in_poll(session);
    return polling && before >= now + 2 && sleeps(program) == before;
  });
}

// For a failure message: how the program stands and the keys it read, from
// the trace, which it writes only at its end: a program still running is
// broken off first.
std::string how_it_is(TerminalSession& session, const std::string& directory) {
  std::string how = session.ending() ? describe(*session.ending()) : "still running, broken off";
  if (!session.ending()) session.break_off();
  const Lines trace = trace_of(directory);
  return how + "; keys read:\n" + joined(key_lines(trace)) + "\nlast line: " + (trace.empty() ? "none" : trace.back());
}

struct Viewer {
  const char* name;
  std::vector<std::string> command;
  const char* file_name;
  std::vector<std::uint8_t> file;
  int waits;
};

std::vector<Viewer> viewers() {
  std::vector<std::uint8_t> picture_file(PICTURE_FILE_BYTES);  // any bytes will do
  for (std::size_t i = 0; i < picture_file.size(); ++i) picture_file[i] = static_cast<std::uint8_t>(i * 7);
  return {{"dorvan640 pic I", {DORVAN640_PATH, "pic", "I"}, "pic.GIF", small_gif(), 1},
          {"vantoro V p", {VANTORO_PATH, "V", "p"}, "V.512", picture_file, 10}};
}

struct Typed {
  const char* key;
  std::string bytes;        // typed at the first wait
  std::vector<int> codes;   // what the waits get from them, in order
  int status = 0;
};

const std::vector<Typed> TYPED = {
    {"a letter", "x", {0x78}},
    {"two letters at once", "xy", {0x78, 0x79}},
    {"Up", "\x1B[A", {0x00, 0x48}},
    {"Down", "\x1B[B", {0x00, 0x50}},
    {"Right", "\x1B[C", {0x00, 0x4D}},
    {"Left", "\x1B[D", {0x00, 0x4B}},
    {"Home", "\x1B[H", {0x00, 0x47}},
    {"End", "\x1B[F", {0x00, 0x4F}},
    {"Up, application mode", "\x1BOA", {0x00, 0x48}},
    {"Down, application mode", "\x1BOB", {0x00, 0x50}},
    {"Right, application mode", "\x1BOC", {0x00, 0x4D}},
    {"Left, application mode", "\x1BOD", {0x00, 0x4B}},
    {"Home, application mode", "\x1BOH", {0x00, 0x47}},
    {"End, application mode", "\x1BOF", {0x00, 0x4F}},
    {"F1 as ESC O P", "\x1BOP", {0x00, 0x3B}},
    {"F2 as ESC O Q", "\x1BOQ", {0x00, 0x3C}},
    {"F3 as ESC O R", "\x1BOR", {0x00, 0x3D}},
    {"F4 as ESC O S", "\x1BOS", {0x00, 0x3E}},
    {"Home as 1~", "\x1B[1~", {0x00, 0x47}},
    {"Home as 7~", "\x1B[7~", {0x00, 0x47}},
    {"Insert", "\x1B[2~", {0x00, 0x52}},
    {"Delete", "\x1B[3~", {0x00, 0x53}},
    {"End as 4~", "\x1B[4~", {0x00, 0x4F}},
    {"End as 8~", "\x1B[8~", {0x00, 0x4F}},
    {"Page Up", "\x1B[5~", {0x00, 0x49}},
    {"Page Down", "\x1B[6~", {0x00, 0x51}},
    {"F1 as 11~", "\x1B[11~", {0x00, 0x3B}},
    {"F2 as 12~", "\x1B[12~", {0x00, 0x3C}},
    {"F3 as 13~", "\x1B[13~", {0x00, 0x3D}},
    {"F4 as 14~", "\x1B[14~", {0x00, 0x3E}},
    {"F5", "\x1B[15~", {0x00, 0x3F}},
    {"F6", "\x1B[17~", {0x00, 0x40}},
    {"F7", "\x1B[18~", {0x00, 0x41}},
    {"F8", "\x1B[19~", {0x00, 0x42}},
    {"F9", "\x1B[20~", {0x00, 0x43}},
    {"F10", "\x1B[21~", {0x00, 0x44}},
    // The Z-100 has no codes for the modifiers: the key comes without them.
    {"Ctrl-Up", "\x1B[1;5A", {0x00, 0x48}},
    {"Shift-Delete", "\x1B[3;2~", {0x00, 0x53}},
    {"Ctrl-F5", "\x1B[15;5~", {0x00, 0x3F}},
    {"F1 of the Linux console", "\x1B[[A", {0x00, 0x3B}},
    {"F2 of the Linux console", "\x1B[[B", {0x00, 0x3C}},
    {"F3 of the Linux console", "\x1B[[C", {0x00, 0x3D}},
    {"F4 of the Linux console", "\x1B[[D", {0x00, 0x3E}},
    {"F5 of the Linux console", "\x1B[[E", {0x00, 0x3F}},
    // Keys the Z-100 lacks are passed over and the wait goes on.
    {"F11", "\x1B[23~", {}},
    {"F12", "\x1B[24~", {}},
    {"Escape alone", "\x1B", {0x1B}},
    {"Escape and a letter at once", "\x1Bx", {0x1B, 0x78}},
    {"Up and Down at once", "\x1B[A\x1B[B", {0x00, 0x48, 0x00, 0x50}},
    // A byte that cannot go on a sequence ends it and is the next key.
    {"Escape, then Up at once", "\x1B\x1B[A", {0x1B, 0x00, 0x48}},
    {"Escape, then Escape and a letter", "\x1B\x1B" "x", {0x1B, 0x1B, 0x78}},
    {"a sequence cut by Tab", "\x1B[1\t", {0x09}},
    {"ESC O cut by Enter", "\x1BO\r", {0x0D}},
    {"a sequence with more digits than any key", "\x1B[99999999999999999999~", {}},
    {"a long sequence of no key", "\x1B[" + std::string(40, ';') + "~", {}},
    {"a long sequence of Up", "\x1B[" + std::string(40, ';') + "A", {0x00, 0x48}},
    {"a sequence cut by Ctrl-C", "\x1B[\x03", {0x03}, 130},
    {"Ctrl-C", "\x03", {0x03}, 130},
};

// One key (or keys typed at once) at the first wait, letters for the waits
// it leaves, each typed once the program is at that wait.
void type_at_the_waits(const Viewer& viewer, const Typed& typed) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.opened()) << terminal.why_not();
  const std::string directory = scratch_directory();
  write_file(directory + "/" + viewer.file_name, viewer.file);
  const termios before = terminal.modes();
  ASSERT_TRUE((before.c_lflag & ICANON) && (before.c_lflag & ECHO)) << describe_modes(before);

  struct Typing {
    int wait;
    std::string bytes;
  };
  std::vector<Typing> typings{{1, typed.bytes}};
  Lines wanted;
  for (const int code : typed.codes) wanted.push_back(key_line(code));
  const int left = viewer.waits - static_cast<int>(typed.codes.size());
  if (typed.status == 0 && left > 0) {
    std::string letters;
    for (int i = 0; i < left; ++i) {
      letters += static_cast<char>('a' + i);
      wanted.push_back(key_line('a' + i));
    }
    typings.push_back({static_cast<int>(typed.codes.size()) + 1, letters});
  }
  if (wanted.size() > static_cast<std::size_t>(viewer.waits)) wanted.resize(static_cast<std::size_t>(viewer.waits));

  TerminalSession session(terminal, viewer.command, environment_for(directory), directory, true);
  for (const Typing& typing : typings) {
    // At the wait with the terminal raw and all typed so far read: bytes
    // typed earlier would meet canonical mode and echo.
    const bool waiting = until(terminal, session, [&] {
      return exists(screen(directory, typing.wait)) && terminal.raw() && terminal.unread_input() == 0;
    });
    ASSERT_TRUE(waiting) << "never waiting at wait " << typing.wait << " with nothing unread: "
                         << how_it_is(session, directory);
    terminal.type(typing.bytes);
  }
  ASSERT_TRUE(ended(terminal, session)) << "never ended: " << how_it_is(session, directory);
  EXPECT_EQ(describe(*session.ending()), describe({Ending::EXITED, typed.status}));
  const Lines trace = trace_of(directory);
  EXPECT_EQ(joined(key_lines(trace)), joined(wanted));
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "exit " + std::to_string(typed.status));
  if (typed.status == 130) {
    EXPECT_EQ(joined(last_lines(trace, 2)), joined({"key 03", "exit 130"}));
  } else if (viewer.waits == 1) {
    EXPECT_NE(terminal.shown().find("Bye!"), std::string::npos) << terminal.shown();
  }

  // The terminal as it was found, and nothing typed for the program (the
  // rest of a sequence, a key typed ahead) left for the shell.
  EXPECT_TRUE(same_modes(terminal.modes(), before)) << "now " << describe_modes(terminal.modes()) << "\nwas "
                                                    << describe_modes(before);
  EXPECT_EQ(terminal.held_input(), 0);
}

// A pseudo-terminal (the test is skipped without one), a fresh directory
// holding pic.GIF, and the terminal's modes before the program runs.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!terminal_.opened()) GTEST_SKIP() << "no pseudo-terminal: " << terminal_.why_not();
    write_file(directory_ + "/pic.GIF", small_gif());
    before_ = terminal_.modes();
  }

  PseudoTerminal terminal_;
  const std::string directory_ = scratch_directory();
  termios before_{};
};

TEST_F(Terminal, KeysTypedAtAWaitArriveAsTheZ100KeyboardSendsThem) {
  // Each case opens a terminal and a directory of its own.
  for (const Viewer& viewer : viewers()) {
    for (const Typed& typed : TYPED) {
      SCOPED_TRACE(std::string(viewer.name) + ", " + typed.key);
      type_at_the_waits(viewer, typed);
    }
  }
}

// The session leader, standing for the shell, keeps the foreground; the
// program was started with `&`.
TEST_F(Terminal, InTheBackgroundTheTerminalIsLeftAloneUntilTheProgramIsBroughtToTheForeground) {
  ASSERT_TRUE((before_.c_lflag & ICANON) && (before_.c_lflag & ECHO)) << describe_modes(before_);

  TerminalSession session(terminal_, {DORVAN640_PATH, "pic", "I"}, environment_for(directory_), directory_, false);
  ASSERT_TRUE(until(terminal_, session, [&] { return exists(screen(directory_, 1)) && in_poll(session); }))
      << "never came to its key wait: " << how_it_is(session, directory_);
  EXPECT_TRUE(same_modes(terminal_.modes(), before_)) << describe_modes(terminal_.modes());

  // A line typed meanwhile (ready to read, as its Enter makes it) is the
  // shell's, not the program's: a read or a change of modes from the
  // background would stop the program. It is let look at the terminal again
  // with the line there before that is judged.
  terminal_.type("x\r");
  ASSERT_TRUE(looked_again(terminal_, session)) << "never looked again: " << how_it_is(session, directory_);
  ASSERT_FALSE(session.ending()) << how_it_is(session, directory_);
  EXPECT_TRUE(same_modes(terminal_.modes(), before_)) << describe_modes(terminal_.modes());

  ASSERT_TRUE(session.bring_to_foreground()) << how_it_is(session, directory_);
  ASSERT_TRUE(ended(terminal_, session)) << "never ended in the foreground: " << how_it_is(session, directory_);
  EXPECT_EQ(describe(*session.ending()), describe({Ending::EXITED, 0}));
  const Lines trace = trace_of(directory_);
  EXPECT_EQ(joined(key_lines(trace)), joined({"key 78"}));
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "exit 0");
  EXPECT_NE(terminal_.shown().find("Bye!"), std::string::npos) << terminal_.shown();
  EXPECT_TRUE(same_modes(terminal_.modes(), before_)) << describe_modes(terminal_.modes());
  EXPECT_EQ(terminal_.held_input(), 0);
}

TEST_F(Terminal, InTheBackgroundKeysFromAPipeAreReadAtOnce) {
  int keys[2];
  ASSERT_EQ(::pipe2(keys, O_CLOEXEC), 0);
  ASSERT_EQ(::write(keys[1], "x", 1), 1);
  ::close(keys[1]);

  TerminalSession session(terminal_, {DORVAN640_PATH, "pic", "I"}, environment_for(directory_), directory_, false,
                          keys[0]);
  ::close(keys[0]);
  ASSERT_TRUE(ended(terminal_, session)) << "never ended: " << how_it_is(session, directory_);
  EXPECT_EQ(describe(*session.ending()), describe({Ending::EXITED, 0}));
  EXPECT_EQ(joined(key_lines(trace_of(directory_))), joined({"key 78"}));
  EXPECT_NE(terminal_.shown().find("Bye!"), std::string::npos) << terminal_.shown();
  EXPECT_TRUE(same_modes(terminal_.modes(), before_)) << describe_modes(terminal_.modes());
}

TEST_F(Terminal, ATerminalThatIsNotTheControllingOneIsReadAsOurs) {
  // Standard input a terminal of no job control of ours (a session without a
  // controlling terminal, as a daemon started with a terminal redirected in
  // has): the wait reads its keys, raw, and puts its modes back.
  std::vector<std::string> arguments{DORVAN640_PATH, "pic", "I"};
  std::vector<std::string> environment = environment_for(directory_);
  std::vector<char*> argv = exec_list(arguments);
  std::vector<char*> envp = exec_list(environment);
  const std::string output = directory_ + "/output.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    const int input = ::open(terminal_.slave_name().c_str(), O_RDWR | O_NOCTTY);
    const int written = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (input < 0 || written < 0 || ::dup2(input, 0) < 0 || ::dup2(written, 1) < 0 || ::chdir(directory_.c_str()) != 0)
      ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (!terminal_.raw() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(terminal_.raw()) << "the wait never made the terminal raw";
  terminal_.type("x");
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the program never read the key";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(joined(key_lines(trace_of(directory_))), joined({"key 78"}));
  const auto printed = read_file(output);
  EXPECT_NE(std::string(printed.begin(), printed.end()).find("Bye!"), std::string::npos);
  EXPECT_TRUE(same_modes(terminal_.modes(), before_)) << describe_modes(terminal_.modes());
}

// Without a display nobody sees the picture: a user at the terminal is told
// once that no window opens and how to have the picture as a file; not when
// Z100_SCREEN already writes it, nor when Z100_WINDOW=0 asked for no window.
TEST_F(Terminal, WithoutADisplayTheUserIsToldWhereThePictureIs) {
  const std::string advice = "dorvan640: no window opens here";
  for (const std::string& setting : {std::string(), std::string("Z100_SCREEN=") + directory_ + "/screen.png",
                                     std::string("Z100_WINDOW=0")}) {
    SCOPED_TRACE(setting.empty() ? "no setting" : setting);
    PseudoTerminal terminal;
    std::vector<std::string> environment{"Z100_TRACE=" + directory_ + "/trace.txt"};
    if (!setting.empty()) environment.push_back(setting);
    TerminalSession session(terminal, {DORVAN640_PATH, "pic", "I"}, environment, directory_, true);
    ASSERT_TRUE(until(terminal, session, [&] { return terminal.raw() && terminal.unread_input() == 0; }))
        << "never at its wait: " << how_it_is(session, directory_);
    terminal.type("x");
    ASSERT_TRUE(ended(terminal, session)) << "never ended: " << how_it_is(session, directory_);
    const std::size_t told = terminal.shown().find(advice);
    EXPECT_EQ(told != std::string::npos, setting.empty()) << printable(terminal.shown());
  }
}

// ---------------------------------------------------------------------------
// Signals from outside, at a key wait and while the terminal holds output.

// At wait `wait` with the terminal raw and nothing typed unread.
bool at_wait(PseudoTerminal& terminal, TerminalSession& session, const std::string& directory, int wait) {
  return until(terminal, session, [&] {
    return exists(screen(directory, wait)) && terminal.raw() && terminal.unread_input() == 0;
  });
}

TEST_F(Terminal, EverySignalThatEndsTheRunPutsTheTerminalBackAndEndsAsItsDefaultDoes) {
  struct SignalCase {
    const char* name;
    int signal_number;
    Ending ending;
  };
  const std::vector<SignalCase> cases = {
      {"SIGINT", SIGINT, {Ending::EXITED, 130}},    {"SIGTERM", SIGTERM, {Ending::EXITED, 130}},
      {"SIGHUP", SIGHUP, {Ending::EXITED, 130}},    {"SIGQUIT", SIGQUIT, {Ending::KILLED, SIGQUIT}},
      {"SIGUSR1", SIGUSR1, {Ending::KILLED, SIGUSR1}}, {"SIGUSR2", SIGUSR2, {Ending::KILLED, SIGUSR2}},
      {"SIGALRM", SIGALRM, {Ending::KILLED, SIGALRM}}, {"a real-time signal", SIGRTMIN + 2, {Ending::KILLED, SIGRTMIN + 2}},
  };
  // SIGQUIT's default writes a core file where the limit allows one.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal terminal;
    const std::string directory = scratch_directory();
    write_file(directory + "/pic.GIF", small_gif());
    const termios before = terminal.modes();
    TerminalSession session(terminal, {DORVAN640_PATH, "pic", "I"}, environment_for(directory), directory, true);
    ASSERT_TRUE(at_wait(terminal, session, directory, 1)) << "never at its wait: " << how_it_is(session, directory);
    ::kill(session.program(), c.signal_number);
    ASSERT_TRUE(ended(terminal, session)) << "never ended: " << how_it_is(session, directory);
    EXPECT_EQ(describe(*session.ending()), describe(c.ending));
    const int status = c.ending.kind == Ending::EXITED ? c.ending.value : 128 + c.ending.value;
    const Lines trace = trace_of(directory);
    EXPECT_EQ(trace.empty() ? "no trace" : trace.back(), "exit " + std::to_string(status));
    EXPECT_EQ(read_file(directory + "/dump.bin").size(), DUMP_BYTES);
    EXPECT_TRUE(same_modes(terminal.modes(), before)) << "now " << describe_modes(terminal.modes()) << "\nwas "
                                                      << describe_modes(before);
  }
}

// Stopped at its first wait from outside, as `kill -TSTP` does, then
// continued with `fg`: while it is stopped the terminal is the shell's
// (after SIGTSTP; a SIGSTOP cannot be seen), and then every wait reads its
// key raw again.
TEST_F(Terminal, StoppedAtAWaitAndContinuedTheProgramTakesItsKeysRawAgain) {
  const Viewer viewer = viewers()[1];  // vantoro V p: ten waits
  for (const int stop : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(::strsignal(stop));
    PseudoTerminal terminal;
    const std::string directory = scratch_directory();
    write_file(directory + "/" + viewer.file_name, viewer.file);
    const termios before = terminal.modes();
    TerminalSession session(terminal, viewer.command, environment_for(directory), directory, false, -1, true);
    ASSERT_TRUE(session.bring_to_foreground()) << how_it_is(session, directory);
    ASSERT_TRUE(at_wait(terminal, session, directory, 1)) << "never at its wait: " << how_it_is(session, directory);
    ::kill(session.program(), stop);
    ASSERT_TRUE(until(terminal, session, [&] { return session.stopped(); })) << how_it_is(session, directory);
    if (stop == SIGTSTP) {
      EXPECT_TRUE(same_modes(terminal.modes(), before)) << "while stopped: " << describe_modes(terminal.modes());
    }
    ASSERT_TRUE(session.continue_in_foreground()) << how_it_is(session, directory);
    Lines wanted;
    for (int wait = 1; wait <= viewer.waits; ++wait) {
      ASSERT_TRUE(at_wait(terminal, session, directory, wait)) << "never at wait " << wait << ": "
                                                               << how_it_is(session, directory);
      terminal.type(std::string(1, static_cast<char>('a' + wait - 1)));
      wanted.push_back(key_line('a' + wait - 1));
    }
    ASSERT_TRUE(ended(terminal, session)) << "never ended: " << how_it_is(session, directory);
    EXPECT_EQ(describe(*session.ending()), describe({Ending::EXITED, 0}));
    EXPECT_EQ(joined(key_lines(trace_of(directory))), joined(wanted));
    EXPECT_TRUE(same_modes(terminal.modes(), before)) << describe_modes(terminal.modes());
    EXPECT_EQ(terminal.held_input(), 0);
  }
}

// Output held by the terminal (Ctrl-S): the program waits in a write that
// does not move. A break ends it all the same, its trace and dump whole;
// a second break, while the way out of the first still waits on that
// output, ends it at once, without them.
TEST_F(Terminal, ABreakEndsARunWhoseOutputTheTerminalHolds) {
  for (const int breaks : {1, 2}) {
    SCOPED_TRACE(std::to_string(breaks) + " break(s)");
    PseudoTerminal terminal;
    const std::string directory = scratch_directory();
    write_file(directory + "/pic.GIF", small_gif());
    terminal.stop_output(true);
    TerminalSession session(terminal, {DORVAN640_PATH, "pic", "I"}, environment_for(directory), directory, true);
    const pid_t program = session.program();
    ASSERT_TRUE(until(terminal, session, [&] { return waits_in_call(program, SYS_write); }))
        << "never waited in a write: " << how_it_is(session, directory);
    ::kill(program, SIGTERM);
    if (breaks == 2) {
      // Back in a write once the first break was taken: the way out's.
      ASSERT_TRUE(until(terminal, session, [&] {
        return !signal_pending(program, SIGTERM) && waits_in_call(program, SYS_write);
      })) << how_it_is(session, directory);
      ::kill(program, SIGTERM);
    }
    ASSERT_TRUE(ended(terminal, session)) << "never ended: " << how_it_is(session, directory);
    terminal.stop_output(false);
    EXPECT_EQ(describe(*session.ending()), describe({Ending::EXITED, 130}));
    const Lines trace = trace_of(directory);
    if (breaks == 1) {
      EXPECT_EQ(trace.empty() ? "no trace" : trace.back(), "exit 130");
      EXPECT_EQ(read_file(directory + "/dump.bin").size(), DUMP_BYTES);
    } else {
      EXPECT_FALSE(exists(directory + "/dump.bin")) << "the second break went on through the way out";
    }
    EXPECT_TRUE(same_modes(terminal.modes(), before_)) << describe_modes(terminal.modes());
  }
}

}  // namespace
