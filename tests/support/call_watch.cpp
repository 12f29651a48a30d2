/*
 * Runs a second thread as the tracer of one process and hands chosen system calls to a callback
 * while the process is held at their entry. The constructor starts the thread and blocks until
 * attaching has succeeded or failed. The thread then loops: wait for a stop, sort it, perhaps call
 * back, resume. The free functions read the process's memory and its /proc entries, so a callback
 * can turn raw call arguments into text or a file type.
 */
#include "tests/support/call_watch.h"

#include <linux/ptrace.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// glibc's <sys/ptrace.h> and <linux/ptrace.h> clash; the one call it takes
// goes straight to the kernel.
#include <sys/syscall.h>

namespace testing_support {

namespace {

long trace_request(long request, pid_t process, unsigned long address, unsigned long data) {
  return ::syscall(SYS_ptrace, request, process, address, data);
}

}  // namespace

CallWatch::CallWatch(pid_t process, std::vector<long> calls, std::function<bool(const CallEntry&)> at_entry)
    : thread_(&CallWatch::watch, this, process, std::move(calls), std::move(at_entry)) {
  attached_.get_future().wait();
}

CallWatch::~CallWatch() {
  // Blocks until the loop ends: the callback returned true, the process ended, or a wait or resume
  // failed.
  if (thread_.joinable()) thread_.join();
}

void CallWatch::watch(pid_t process, std::vector<long> calls, std::function<bool(const CallEntry&)> at_entry) {
  // All ptrace requests come from this thread, which attached.
  if (trace_request(PTRACE_SEIZE, process, 0, PTRACE_O_TRACESYSGOOD) != 0 ||
      trace_request(PTRACE_INTERRUPT, process, 0, 0) != 0) {
    // Set before the promise, so the text is in place when the constructor returns.
    failure_ = std::string("ptrace: ") + std::strerror(errno);
    attached_.set_value();
    return;
  }
  attached_.set_value();
  for (;;) {
    // Looked at without being taken: the end is the run's to collect.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0) return;
    if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return;
    int status = 0;
    if (::waitpid(process, &status, __WALL) != process || !WIFSTOPPED(status)) return;
    const int stop = WSTOPSIG(status);
    unsigned long pass_signal = 0;
    // PTRACE_O_TRACESYSGOOD adds 0x80 to system call stops, which tells them from a plain SIGTRAP.
    if (stop == (SIGTRAP | 0x80)) {
      ptrace_syscall_info call{};
      // A call stops at its entry and again at its exit; the op test lets only the entry through,
      // so a call is reported once.
      if (trace_request(PTRACE_GET_SYSCALL_INFO, process, sizeof call, reinterpret_cast<unsigned long>(&call)) > 0 &&
          call.op == PTRACE_SYSCALL_INFO_ENTRY &&
          std::find(calls.begin(), calls.end(), static_cast<long>(call.entry.nr)) != calls.end()) {
        CallEntry entry{static_cast<long>(call.entry.nr), {}};
        std::copy(std::begin(call.entry.args), std::end(call.entry.args), entry.arguments);
        if (at_entry(entry)) {
          trace_request(PTRACE_DETACH, process, 0, 0);
          return;
        }
      }
    } else if ((status >> 16) == 0) {
      // Without being handed back on resume, the signal would be lost. Ptrace's own stops, such as
      // the one from PTRACE_INTERRUPT, carry an event above bit 15 and pass 0.
      pass_signal = static_cast<unsigned long>(stop);  // a signal on its way to the program
    }
    if (trace_request(PTRACE_SYSCALL, process, 0, pass_signal) != 0) return;
  }
}

std::string string_in(pid_t process, unsigned long long address) {
  std::string text;
  char chunk[256];
  for (;;) {
    // A string of 300 characters takes two reads: 256 bytes without a NUL, then from address + 256
    // the other 44.
    iovec local{chunk, sizeof chunk}, remote{reinterpret_cast<void*>(address + text.size()), sizeof chunk};
    const ssize_t got = ::process_vm_readv(process, &local, 1, &remote, 1, 0);
    // An unreadable address ends the text with what was gathered so far, possibly nothing.
    if (got <= 0) return text;
    const char* end = static_cast<const char*>(std::memchr(chunk, '\0', static_cast<std::size_t>(got)));
    text.append(chunk, end ? static_cast<std::size_t>(end - chunk) : static_cast<std::size_t>(got));
    if (end) return text;
  }
}

std::string descriptor_target(pid_t process, int descriptor) {
  char text[4096];
  const std::string link = "/proc/" + std::to_string(process) + "/fd/" + std::to_string(descriptor);
  const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
  // readlink adds no NUL, so the length bounds the text; a failure gives an empty string.
  return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : "";
}

bool descriptor_is_folder(pid_t process, int descriptor) {
  struct stat status {};
  const std::string link = "/proc/" + std::to_string(process) + "/fd/" + std::to_string(descriptor);
  // stat follows the link to the open object itself; a failed stat counts as no folder.
  return ::stat(link.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace testing_support
