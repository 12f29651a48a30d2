// The rules of shared folders (sticky and writable by others than their
// owner, as /tmp): anyone may make an entry there, and only its owner (or
// the folder's) may take it away. The host guards such a folder with
// fs.protected_symlinks, protected_hardlinks, protected_regular and
// protected_fifos, any of which may be off; the rules are kept here as
// those guards would keep them, whether they are on or not.
#include <unistd.h>

#include <cerrno>

#include "platform/file_parts.h"

namespace z100 {

bool shared_folder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWGRP | S_IWOTH));
}

bool may_follow(const struct stat& folder, const struct stat& link) {
  return !shared_folder(folder) || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

bool may_take_for_another_case(const struct stat& folder, const struct stat& entry) {
  return !shared_folder(folder) || entry.st_uid == geteuid();
}

int refusal_to_write_existing(const struct stat& folder, const struct stat& entry) {
  if (!shared_folder(folder)) return 0;
  // protected_regular and protected_fifos: a file someone else put there
  // beforehand is not written into.
  bool own = entry.st_uid == geteuid() || entry.st_uid == folder.st_uid;
  if ((S_ISREG(entry.st_mode) || S_ISFIFO(entry.st_mode)) && !own) return EACCES;
  // protected_hardlinks: a second name of a file there may be a stranger's
  // link to a file the stranger could not write, which a save in place
  // would write. The host refuses such a link with EPERM.
  if (S_ISREG(entry.st_mode) && entry.st_nlink > 1) return EPERM;
  return 0;
}

}  // namespace z100
