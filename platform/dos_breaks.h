// Break handling, as MS-DOS checks for Ctrl-C at its calls (dos.cpp).
// Ctrl-C, SIGINT, SIGTERM, SIGHUP and a closed window only note the break;
// the program's thread ends the run at its next board access, file read,
// console output or key wait, so that the trace and the dump are whole.
// Every other signal that ends a process by default ends the run the same
// way, and then the process by that signal. A second break ends the process
// at once.
#pragma once

#include <atomic>
#include <csignal>

namespace z100 {

extern std::atomic<bool> break_noted;
// A byte lands here when a break is noted, so that a key wait wakes up.
extern int break_wakeup[2];
void install_break_handling();  // at power on, right after the standard handles
void note_break();              // async-signal-safe, from any thread
[[noreturn]] void break_out();
// Raised for the program's thread to look up from its work at its next
// board access or system call: a break has been noted, or the window wants
// a copy of the planes. One relaxed load is all a plane store pays.
extern std::atomic<bool> attention_wanted;
void attend();  // does not return at a break
inline void check_break() {
  if (attention_wanted.load(std::memory_order_relaxed)) [[unlikely]] attend();
}
// Keeps the signals that the handlers above take off the calling thread
// (and threads it starts).
void block_break_signals(sigset_t* before);

}  // namespace z100
