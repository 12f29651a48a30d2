// A small tmpfs of a test's own, to meet a read-only or full disk as a
// program does; the tests run as root, so read-only has to be the mount's.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// Mounted on a fresh scratch directory, taken away again at the end.
class ScratchDisk {
 public:
  ScratchDisk();
  ~ScratchDisk();
  ScratchDisk(const ScratchDisk&) = delete;
  ScratchDisk& operator=(const ScratchDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }  // when not mounted
  const std::string& directory() const { return directory_; }

  bool make_read_only();
  std::size_t free_bytes() const;
  // Takes the free space down to `left` with a file of filler.
  bool leave_free(std::size_t left);

 private:
  std::string directory_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace testing_support
