// A save, put together from its pieces (file_parts.h): the walk finds where
// the name leads, the rules of shared folders say whether it may be written,
// what a killed save of the name left is dealt with, and the file is written
// by replacement, in place, or straight through.
#include <fcntl.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>

#include "platform/dos_breaks.h"
#include "platform/file_parts.h"
#include "platform/z100.h"

namespace z100 {

namespace {

constexpr int FLAGS = O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

// Extended attributes (an access control list, a security label) would be
// lost by a new file put in place.
bool has_extended_attributes(int file) {
#ifdef __EMSCRIPTEN__
  (void)file;
  return false;
#else
  return flistxattr(file, nullptr, 0) > 0;
#endif
}

// A device or a FIFO takes the bytes as they come. Write-only: a FIFO opened
// to read as well would wait on itself once full. The open of a FIFO waits
// for its reader, or ends at a break.
bool begin_device(SavedFile& save) {
  int file;
  while ((file = openat(save.folder.get(), save.entry.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC)) < 0 &&
         errno == EINTR)
    check_break();
  if (file < 0) return false;
  save.file = Descriptor(file);
  save.kind = SavedFile::DEVICE;
  return true;
}

bool begin_own_descriptor(SavedFile& save, int number) {
  int mode = fcntl(number, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return false;
  }
  save.file = Descriptor(fcntl(number, F_DUPFD_CLOEXEC, 0));
  if (save.file.get() < 0) return false;
  save.kind = SavedFile::DEVICE;
  return true;
}

bool begin_existing_file(SavedFile& save, const Place& place) {
  // Opened as "wb" opens a file, without emptying it: refused where that
  // would be. O_NOFOLLOW: the very entry the walk found.
  Descriptor old(openat(save.folder.get(), save.entry.c_str(), O_RDWR | FLAGS));
  bool readable = old.get() >= 0;
  if (!readable && errno == EACCES) old = Descriptor(openat(save.folder.get(), save.entry.c_str(), O_WRONLY | FLAGS));
  if (old.get() < 0) return false;
  struct stat status;
  if (fstat(old.get(), &status) != 0) return false;
  // The entry may have been swapped since the walk looked at it.
  if (!S_ISREG(status.st_mode)) {
    note_not_plain_file();
    return false;
  }
  if (int refusal = refusal_to_write_existing(place.folder_status, status)) {
    errno = refusal;
    return false;
  }
  // MS-DOS's read-only attribute: a file whose owner may not write it is
  // refused to everyone, root too.
  if (!(status.st_mode & S_IWUSR)) {
    errno = EACCES;
    return false;
  }
  if (readable && !put_back_left_copies(save.folder.get(), save.entry, old.get(), place.found)) return false;
  if (fstat(old.get(), &status) != 0) return false;
  // A new file keeps all the old one had only where it can take its owner,
  // group and mode and no other name shares the old one.
  if (status.st_nlink == 1 && !has_extended_attributes(old.get()) && create_new_file(save, &status)) return true;
  if (!readable) {
    errno = EACCES;  // its old bytes could not be kept
    return false;
  }
  return begin_in_place(save, std::move(old), status);
}

}  // namespace

Descriptor::~Descriptor() {
  if (number_ >= 0) close(number_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  std::swap(number_, other.number_);
  return *this;
}

bool write_all(int file, const void* bytes, std::size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t written = write(file, next, size);
    // A write to a FIFO that waits on into a break is given up.
    if (written < 0 && errno == EINTR && !break_noted.load()) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool begin_save(const std::string& name, const SaveRules& rules, SavedFile& save) {
  discard_save(save);
  forget_not_plain_file();
  Place place;
  if (!walk(name, rules.case_blind ? Match::ANY_CASE_OWN_WHERE_SHARED : Match::AS_GIVEN, place)) return false;
  if (place.own_descriptor >= 0) {
    if (!rules.devices) {
      note_not_plain_file();
      return false;
    }
    return begin_own_descriptor(save, place.own_descriptor);
  }
  save.folder = std::move(place.folder);
  save.entry = place.entry;
  remove_stale_temporaries(save.folder.get(), save.entry);
  if (!place.exists) return create_new_file(save, nullptr);
  if (!rules.replace) {
    errno = EEXIST;
    return false;
  }
  if (S_ISDIR(place.status.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (int refusal = refusal_to_write_existing(place.folder_status, place.status)) {
    errno = refusal;
    return false;
  }
  if (!S_ISREG(place.status.st_mode)) {
    if (!rules.devices) {
      note_not_plain_file();
      return false;
    }
    return begin_device(save);
  }
  return begin_existing_file(save, place);
}

bool save_write(SavedFile& save, const void* bytes, std::size_t size) {
  switch (save.kind) {
    case SavedFile::NONE:
      errno = EBADF;
      return false;
    case SavedFile::IN_PLACE:
      return write_in_place(save, bytes, size);
    case SavedFile::DEVICE:
    case SavedFile::NEW_FILE:
    case SavedFile::REPLACEMENT:
      if (!write_all(save.file.get(), bytes, size)) return false;
      save.written += static_cast<off_t>(size);
      return true;
  }
  return false;
}

bool finish_save(SavedFile& save) {
  bool done = false;
  switch (save.kind) {
    case SavedFile::NONE:
      errno = EBADF;
      break;
    case SavedFile::DEVICE:
      done = true;
      break;
    case SavedFile::IN_PLACE:
      done = finish_in_place(save);
      break;
    case SavedFile::NEW_FILE:
    case SavedFile::REPLACEMENT:
      done = fsync(save.file.get()) == 0 && put_new_file_in_place(save);
      break;
  }
  int reason = errno;
  if (done) save.kept.clear();
  discard_save(save);
  errno = reason;
  return done;
}

bool finish_save(SavedFile& save, const void* bytes, std::size_t size) {
  if (save_write(save, bytes, size)) return finish_save(save);
  int reason = errno;
  discard_save(save);
  errno = reason;
  return false;
}

void discard_save(SavedFile& save) {
  int reason = errno;
  if (save.kind == SavedFile::IN_PLACE) put_back_old_file(save);
  if (!save.temporary.empty()) unlinkat(save.folder.get(), save.temporary.c_str(), 0);
  save = SavedFile();
  errno = reason;
}

bool save_whole_file(const std::string& name, const void* bytes, std::size_t size, const SaveRules& rules,
                     std::string& reason) {
  SavedFile save;
  if (begin_save(name, rules, save) && finish_save(save, bytes, size)) return true;
  reason = dos_error_text(errno);
  return false;
}

}  // namespace z100
