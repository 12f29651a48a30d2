// Saving in place: where a new file could not keep what the old one has (its
// owner, its group, its other names, its extended attributes, or a folder
// the saver may not write), the old file itself is rewritten. A kill in the
// middle of that would leave it part new, part old; so a complete copy of
// the old file is written and synced beside it first (NAME.~old.INODE.XXXXXX,
// temporaries.cpp), and removed only once the new bytes are on the disk.
// A failed write puts the old bytes back from it; a copy that a killed save
// left is put back by the next save of that name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_parts.h"

namespace z100 {

namespace {

constexpr std::size_t COPY_CHUNK = 1 << 16;

void drop_kept_copy(SavedFile& save) {
  if (save.kept.empty()) return;
  unlinkat(save.folder.get(), save.kept.c_str(), 0);
  sync_folder(save.folder.get());
  save.kept.clear();
  save.kept_file = Descriptor();
}

}  // namespace

bool pwrite_all(int file, const void* bytes, std::size_t size, off_t offset) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t written = pwrite(file, next, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    next += written;
    offset += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The first `size` bytes of `from` to offset 0 of `to`.
bool copy_file_bytes(int from, int to, off_t size) {
  std::vector<char> chunk(COPY_CHUNK);
  for (off_t offset = 0; offset < size;) {
    std::size_t wanted = static_cast<std::size_t>(std::min<off_t>(size - offset, COPY_CHUNK));
    ssize_t got = pread(from, chunk.data(), wanted, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // shorter than it was a moment ago
      return false;
    }
    if (!pwrite_all(to, chunk.data(), static_cast<std::size_t>(got), offset)) return false;
    offset += got;
  }
  return true;
}

bool begin_in_place(SavedFile& save, Descriptor old, const struct stat& status) {
  // Made as a new file is, so that a kill leaves no part of a copy under a
  // copy's name.
  int folder = save.folder.get();
  Descriptor copy;
  std::string temporary;
  if (!make_unnamed(folder, 0600, copy)) {
    if (errno != ENOTSUP || !make_temporary(folder, save.entry, 0600, copy, temporary)) return false;
  }
  std::string name;
  if (!(copy_file_bytes(old.get(), copy.get(), status.st_size) && fsync(copy.get()) == 0 &&
        name_kept_copy(folder, save.entry, status.st_ino, copy.get(), temporary, name))) {
    int reason = errno;
    if (!temporary.empty()) unlinkat(folder, temporary.c_str(), 0);
    errno = reason;
    return false;
  }
  save.kept = name;
  save.kept_file = std::move(copy);
  save.file = std::move(old);
  save.old_size = status.st_size;
  save.kind = SavedFile::IN_PLACE;
  return true;
}

bool write_in_place(SavedFile& save, const void* bytes, std::size_t size) {
  if (!pwrite_all(save.file.get(), bytes, size, save.written)) return false;
  save.written += static_cast<off_t>(size);
  return true;
}

bool finish_in_place(SavedFile& save) {
  if ((save.old_size > save.written && ftruncate(save.file.get(), save.written) != 0) || fsync(save.file.get()) != 0)
    return false;
  drop_kept_copy(save);
  return true;
}

bool put_back_old_file(SavedFile& save) {
  if (save.kept.empty()) return true;
  // Every byte of the old file and its length, also where the new one was
  // shorter or longer.
  if (copy_file_bytes(save.kept_file.get(), save.file.get(), save.old_size) &&
      ftruncate(save.file.get(), save.old_size) == 0 && fsync(save.file.get()) == 0) {
    drop_kept_copy(save);
    return true;
  }
  // Left for the next save to put back.
  save.kept.clear();
  return false;
}

bool put_back_left_copies(int folder, const std::string& entry, int file, const std::string& shown) {
  struct stat status;
  if (fstat(file, &status) != 0) return false;
  for (const std::string& name : kept_copies_of(folder, entry, status.st_ino)) {
    Descriptor copy(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat copy_status;
    // Still the saver's own plain file once open (not one swapped in since
    // it was looked at); locked: a save of the same file is under way now,
    // not killed.
    if (copy.get() < 0 || fstat(copy.get(), &copy_status) != 0 || !S_ISREG(copy_status.st_mode) ||
        copy_status.st_uid != geteuid() || copy_status.st_nlink != 1 || flock(copy.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    if (!(copy_file_bytes(copy.get(), file, copy_status.st_size) && ftruncate(file, copy_status.st_size) == 0 &&
          fsync(file) == 0)) {
      int reason = errno;
      std::fprintf(stderr, "%s: cannot put back the copy %s that a save which did not end kept of it: %s\n",
                   quoted_name(shown).c_str(), quoted_name(name).c_str(), std::strerror(reason));
      errno = reason;
      return false;
    }
    unlinkat(folder, name.c_str(), 0);
    sync_folder(folder);
    std::fprintf(stderr, "%s: put back as it was before a save that did not end (from its copy %s)\n",
                 quoted_name(shown).c_str(), quoted_name(name).c_str());
  }
  return true;
}

}  // namespace z100
