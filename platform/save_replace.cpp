// Saving by replacement: a complete new file takes the old one's place (or
// a new name's) by a rename, so that a kill at any moment leaves the old
// file or the new one. It is made in the same folder: without a name where
// the file system and the user can have one (O_TMPFILE, then named through
// /proc), else as a locked temporary (temporaries.cpp).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_parts.h"

namespace z100 {

bool create_new_file(SavedFile& save, const struct stat* old) {
  mode_t mode = old ? 0600 : 0666;  // private until it is the old file's
  if (!make_unnamed(save.folder.get(), mode, save.file)) {
    if (errno != ENOTSUP) return false;
    if (!make_temporary(save.folder.get(), save.entry, mode, save.file, save.temporary)) return false;
  }
  // The owner first: a change of owner clears the set-user-ID bit.
  if (old && (fchown(save.file.get(), old->st_uid, old->st_gid) != 0 || fchmod(save.file.get(), old->st_mode & 07777) != 0)) {
    int reason = errno;
    // The save may go on in place: its folder and entry stay.
    if (!save.temporary.empty()) unlinkat(save.folder.get(), save.temporary.c_str(), 0);
    save.temporary.clear();
    save.file = Descriptor();
    errno = reason;
    return false;
  }
  save.kind = old ? SavedFile::REPLACEMENT : SavedFile::NEW_FILE;
  return true;
}

bool put_new_file_in_place(SavedFile& save) {
  int folder = save.folder.get();
  bool replacing = save.kind == SavedFile::REPLACEMENT;
  if (save.temporary.empty()) {
    if (!replacing) return name_unnamed_file(save.file.get(), folder, save.entry) && sync_folder(folder);
    // No call puts an unnamed file over a named one: it is named beside
    // for the moment of the rename.
    if (!name_unnamed_file_beside(save.file.get(), folder, save.entry, save.temporary)) return false;
  }
  bool placed = replacing ? renameat(folder, save.temporary.c_str(), folder, save.entry.c_str()) == 0
                          : rename_to_new(folder, save.temporary, save.entry);
  if (!placed) return false;
  save.temporary.clear();
  // The new name reaches the disk with the folder, not with the file.
  return sync_folder(folder);
}

}  // namespace z100
