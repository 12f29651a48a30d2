// Runs a built program on the simulated machine as a user would: arguments,
// Z100_* variables, bytes on standard input; collects what it printed, its
// exit status and the files the simulation wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

enum class StandardOutput { pipe, closed, closed_before_start, closed_at_bell };

// The size of a Z100_DUMP: nine planes of 64 KiB.
inline constexpr std::size_t DUMP_BYTES = 9 * 65536;

struct Run {
  std::string program;                          // path of the built program
  std::vector<std::string> arguments;           // without the program name
  std::map<std::string, std::string> environment;  // added to a clean environment
  std::string standard_input;                   // fed through a pipe, then closed
  std::string working_directory;                // empty: a fresh scratch directory
  bool trace = true;                            // set Z100_TRACE to a file in the scratch directory
  bool dump = true;                             // set Z100_DUMP likewise
  bool screen = false;                          // set Z100_SCREEN to screen%d.png likewise
  // When set, called on a thread of its own once the program has started;
  // standard input (after standard_input) stays open until it returns, so
  // that the key waits block instead of reading the end of the input.
  std::function<void()> while_running;
  // When set, called with the program's process id as soon as it is started
  // (from the test's thread, before any input is written).
  std::function<void(int pid)> after_start;
  // When set, the program runs as this user (the test runs as root), with
  // the user's own group and these supplementary groups, from a copy of the
  // program that every user may run (the build may lie in a folder only
  // root can reach). Who owns what the run meets is the test's to set.
  std::string user;
  std::vector<std::string> groups;
  // Where standard output goes: a pipe read to its end; no descriptor 1 at
  // all; a pipe whose reading end is closed before the start, or once the
  // program has rung its bell.
  StandardOutput output = StandardOutput::pipe;
  // When set, standard output is this file (a device such as /dev/full),
  // opened for writing, in place of the pipe.
  std::string output_file;
  // SIGPIPE at its default action, as a shell starts a program; else
  // ignored, as this process has it.
  bool default_sigpipe = false;
  // Where the program cannot make a file without a name (O_TMPFILE), as on
  // a file system without them: refused with EOPNOTSUPP, as such a file
  // system refuses it (a seccomp filter of the program's own).
  bool no_unnamed_files = false;
  // /proc hidden from the program (an empty tmpfs over it, in a mount
  // namespace of its own), as a hardened host hides it from some users.
  bool hide_proc = false;
  // When set, standard input is held back until the program has rung its
  // bell (or ended its output), then this is called and the input written.
  std::function<void()> at_bell;
  // The program's name as it is started (argv[0]), as a shell passes the
  // name typed, such as build/dorvan640; empty: `program`.
  std::string started_as;
};

struct Outcome {
  int exit_status = -1;          // -1 when killed by a signal
  int signal = 0;
  std::string standard_output;
  std::string standard_error;
  std::vector<std::string> trace;   // lines of Z100_TRACE, without newlines
  std::vector<std::uint8_t> dump;   // the 589824 bytes of Z100_DUMP (empty if absent)
  std::string directory;            // where the program ran; screens are screen1.png, ...
};

Outcome run(const Run& run);

// Pointers to the strings followed by a null pointer, as execve takes them.
std::vector<char*> exec_list(std::vector<std::string>& strings);

// The dump as levels: level(dump, component, x, y) for component 'r', 'g', 'b'.
int level_at(const std::vector<std::uint8_t>& dump, char component, int x, int y);

// A user the tests can run a program as when they run as root, to meet
// permissions as a user does; empty when there is none (or not root).
std::string unprivileged_user();
// The id of a group by name; throws when there is none.
unsigned group_id(const std::string& group);

std::string scratch_directory();  // a new empty directory under the system's temp folder
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);
// The lines of a text file, without their newlines (none if it is missing).
std::vector<std::string> read_lines(const std::string& path);

}  // namespace testing_support
