// Stops a program at the entry of chosen system calls, as a debugger does
// (ptrace), so that a test can act at the very moment between two of its
// steps: plant an entry under the name a save is about to make, make the
// name it is about to rename to, or see what it syncs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct CallEntry {
  long number;             // the system call's number
  unsigned long long arguments[6];
};

class CallWatch {
 public:
  // From Run::after_start. `at_entry` returns true when the watch is done;
  // the program then goes on untraced. Calls of the program's main thread.
  // Returns once the program is attached (or could not be), so that nothing
  // the test sends it afterwards, its keys say, comes before the watch.
  CallWatch(pid_t process, std::vector<long> calls, std::function<bool(const CallEntry&)> at_entry);
  ~CallWatch();  // joins
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // After the run: why the watch could not attach (empty when it did).
  const std::string& failure() const { return failure_; }

 private:
  void watch(pid_t process, std::vector<long> calls, std::function<bool(const CallEntry&)> at_entry);
  // Both made before the thread that sets them starts.
  std::string failure_;
  std::promise<void> attached_;
  std::thread thread_;
};

// A NUL-terminated string of the stopped program's memory.
std::string string_in(pid_t process, unsigned long long address);
// What the stopped program's descriptor is: its /proc link's text, and
// whether it is a folder.
std::string descriptor_target(pid_t process, int descriptor);
bool descriptor_is_folder(pid_t process, int descriptor);

}  // namespace testing_support
