/*
 * Mounts a 2 MB tmpfs over a scratch directory, to be remounted read-only or filled to a wanted
 * free size, and keeps the reason when the mount fails instead of throwing.
 */
#include "tests/support/scratch_disk.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/run_program.h"

namespace testing_support {

ScratchDisk::ScratchDisk() : directory_(scratch_directory()) {
  mounted_ = ::mount("tmpfs", directory_.c_str(), "tmpfs", 0, "size=2m") == 0;
  if (!mounted_) why_not_ = std::strerror(errno);
}

ScratchDisk::~ScratchDisk() {
  // Detaching works even while something still has a file open there.
  if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
}

bool ScratchDisk::make_read_only() {
  return ::mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=2m") == 0;
}

std::size_t ScratchDisk::free_bytes() const {
  struct statvfs status {};
  if (::statvfs(directory_.c_str(), &status) != 0) return 0;
  return static_cast<std::size_t>(status.f_bavail) * status.f_frsize;
}

bool ScratchDisk::leave_free(std::size_t left) {
  const std::size_t now = free_bytes();
  if (now < left) return false;
  write_file(directory_ + "/filler", std::vector<std::uint8_t>(now - left, 0x55));
  // Space goes in whole blocks, so a `left` that is no multiple of the block size gives false.
  return free_bytes() == left;
}

}  // namespace testing_support
