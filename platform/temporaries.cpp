// The names a save makes beside the file it saves, and what a save that was
// killed left under them:
//   NAME.~XXXXXX             a new file on its way (where the file system has
//                            no unnamed files, or for the moment of a rename);
//   NAME.~old.INODE.XXXXXX   the kept copy of the old file while it is
//                            rewritten in place, named so only once it is
//                            complete and synced.
// Each is made O_EXCL|O_NOFOLLOW under six random letters, so never over an
// entry someone else made, and locked (flock) for as long as it is written:
// one not locked is a killed save's. The next save of the name removes such
// a temporary and puts such a copy back (save_in_place.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/file_parts.h"

namespace z100 {

namespace {

constexpr int TEMPORARY_TRIES = 100;
constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t RANDOM_LETTERS = 6;
constexpr char KEPT_MARK[] = ".~old.";

// Files made without a name (O_TMPFILE); the page's file system has none.
#if defined(O_TMPFILE) && !defined(__EMSCRIPTEN__)
#define UNNAMED_FILES 1
#endif

std::string random_letters() {
  std::random_device random;
  std::string letters;
  for (std::size_t letter = 0; letter < RANDOM_LETTERS; ++letter) letters += LETTERS[random() % (sizeof LETTERS - 1)];
  return letters;
}

bool random_letters_at_end(const std::string& name, std::size_t start) {
  return name.size() == start + RANDOM_LETTERS &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start), name.end(),
                     [](char c) { return c && std::strchr(LETTERS, c); });
}

// Locked, and still the entry it was made as: a stale temporary's remover
// may have taken the name between the two.
bool lock_new_entry(int folder, const std::string& name, int file) {
  if (flock(file, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat made, named;
  return fstat(file, &made) == 0 && made.st_nlink == 1 &&
         fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == made.st_ino &&
         named.st_dev == made.st_dev;
}

// A name beside `entry` made O_EXCL and locked; EEXIST is tried again.
bool make_locked(int folder, const std::string& prefix, mode_t mode, Descriptor& file, std::string& name) {
  for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
    std::string candidate = prefix + random_letters();
    // O_EXCL|O_NOFOLLOW: never a file or a link that someone else made.
    Descriptor made(openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (made.get() < 0) {
      if (errno != EEXIST) return false;
      continue;
    }
    errno = 0;
    if (!lock_new_entry(folder, candidate, made.get())) {
      int reason = errno;
      struct stat made_status, named;
      // Only the entry this call made is taken away again.
      if (fstat(made.get(), &made_status) == 0 && fstatat(folder, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_ino == made_status.st_ino)
        unlinkat(folder, candidate.c_str(), 0);
      if (reason != EWOULDBLOCK && reason != 0) {
        errno = reason;
        return false;
      }
      continue;
    }
    file = std::move(made);
    name = candidate;
    return true;
  }
  errno = EEXIST;
  return false;
}

// Each entry of the folder whose name begins with `prefix`, by its name.
template <typename Visit>
void for_each_entry(int folder, const std::string& prefix, Visit visit) {
  int listing_descriptor = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listing_descriptor < 0 ? nullptr : fdopendir(listing_descriptor);
  if (!listing) {
    if (listing_descriptor >= 0) close(listing_descriptor);
    return;
  }
  std::vector<std::string> names;
  while (dirent* candidate = readdir(listing))
    if (std::strncmp(candidate->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(candidate->d_name);
  closedir(listing);
  for (const std::string& name : names) visit(name);
}

// The saver's own plain file with one name: the only kind a save makes.
bool own_single_file(int folder, const std::string& name, struct stat& status) {
  return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
         status.st_uid == geteuid() && status.st_nlink == 1;
}

}  // namespace

bool make_temporary(int folder, const std::string& entry, mode_t mode, Descriptor& file, std::string& name) {
  return make_locked(folder, entry + ".~", mode, file, name);
}

std::string kept_copy_prefix(const std::string& entry, ino_t inode) {
  return entry + KEPT_MARK + std::to_string(inode) + ".";
}

bool name_kept_copy(int folder, const std::string& entry, ino_t inode, int file, std::string& temporary,
                    std::string& name) {
  const std::string prefix = kept_copy_prefix(entry, inode);
  for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
    std::string candidate = prefix + random_letters();
    bool named = temporary.empty() ? name_unnamed_file(file, folder, candidate)
                                   : rename_to_new(folder, temporary, candidate);
    if (named) {
      temporary.clear();
      name = candidate;
      return sync_folder(folder);
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// A file with no name, given one only when complete, leaves nothing behind
// a process that is killed. It is named through /proc, or, by a process
// that may, straight from its descriptor.
bool make_unnamed(int folder, mode_t mode, Descriptor& file) {
#ifdef UNNAMED_FILES
  if (geteuid() != 0 && access("/proc/self/fd", X_OK) != 0) {
    errno = ENOTSUP;
    return false;
  }
  file = Descriptor(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (file.get() < 0) {
    // A file system without unnamed files says so in one of these.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) errno = ENOTSUP;
    return false;
  }
  // Locked as a temporary is, for the moment it is named beside.
  flock(file.get(), LOCK_EX | LOCK_NB);
  return true;
#else
  (void)folder, (void)mode, (void)file;
  errno = ENOTSUP;
  return false;
#endif
}

bool name_unnamed_file(int file, int folder, const std::string& name) {
#ifdef UNNAMED_FILES
  std::string through_proc = "/proc/self/fd/" + std::to_string(file);
  if (linkat(AT_FDCWD, through_proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  return linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
#else
  (void)file, (void)folder, (void)name;
  errno = ENOTSUP;
  return false;
#endif
}

bool name_unnamed_file_beside(int file, int folder, const std::string& entry, std::string& name) {
  for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
    std::string candidate = entry + ".~" + random_letters();
    if (name_unnamed_file(file, folder, candidate)) {
      name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void remove_stale_temporaries(int folder, const std::string& entry) {
  const std::string prefix = entry + ".~";
  bool removed = false;
  for_each_entry(folder, prefix, [&](const std::string& name) {
    struct stat status;
    if (!random_letters_at_end(name, prefix.size()) || !own_single_file(folder, name, status)) return;
    Descriptor file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    // Locked: a save is writing it now.
    if (file.get() < 0 || fstat(file.get(), &opened) != 0 || opened.st_ino != status.st_ino ||
        flock(file.get(), LOCK_EX | LOCK_NB) != 0)
      return;
    if (own_single_file(folder, name, status) && status.st_ino == opened.st_ino)
      removed = unlinkat(folder, name.c_str(), 0) == 0 || removed;
  });
  if (removed) sync_folder(folder);
}

std::vector<std::string> kept_copies_of(int folder, const std::string& entry, ino_t inode) {
  const std::string prefix = kept_copy_prefix(entry, inode);
  std::vector<std::string> copies;
  for_each_entry(folder, prefix, [&](const std::string& name) {
    struct stat status;
    if (random_letters_at_end(name, prefix.size()) && own_single_file(folder, name, status)) copies.push_back(name);
  });
  return copies;
}

bool rename_to_new(int folder, const std::string& from, const std::string& to) {
#ifdef __EMSCRIPTEN__
  return renameat(folder, from.c_str(), folder, to.c_str()) == 0;  // one run on a disk of its own
#else
  if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system that cannot keep an entry from being replaced: a second
  // name, which can, and the temporary's taken away.
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  unlinkat(folder, from.c_str(), 0);
  return true;
#endif
}

bool sync_folder(int folder) {
#ifdef __EMSCRIPTEN__
  (void)folder;
  return true;
#else
  // The walk holds folders as O_PATH, which cannot be synced; a folder the
  // saver may search but not read cannot be opened to sync at all.
  Descriptor readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.get() < 0) return errno == EACCES;
  if (fsync(readable.get()) == 0) return true;
  return errno == EINVAL || errno == EROFS;  // a file system that syncs no folders
#endif
}

}  // namespace z100
