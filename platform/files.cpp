// MS-DOS's files on the host's file system: names found case-blind, only
// plain files opened, and a file written whole before it takes the place of
// the old one.
//
// The host is shared with other users. A name is walked one entry at a time
// through open folders, so the file opened is the one the walk found; and in
// a shared folder (sticky, and writable by others, as /tmp) a link that
// neither the walker nor the folder's owner made is never followed: the rule
// of the host's own guard (fs.protected_symlinks), kept here as the guard may
// be off. Nor does a save take another user's entry there for a name typed
// in another case: that match is the program's choice, not the user's.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/machine_state.h"
#include "platform/z100.h"

namespace z100 {

namespace {

// MS-DOS reads and writes a file in as few calls as its buffers allow; the
// host's default buffer of a few kilobytes would cost a system call per
// sixteen sub-blocks of a picture.
constexpr std::size_t FILE_BUFFER_BYTES = 1 << 16;
constexpr int LINK_LIMIT = 40;  // as the host's own limit on links in a path
constexpr int TEMPORARY_TRIES = 100;
// The error of a name that is no plain file (a FIFO, a device), which the
// host has no number for: beyond all of the host's own.
constexpr int NOT_A_PLAIN_FILE = 0x2000;

// Files made without a name (O_TMPFILE); the page's file system has none.
#if defined(O_TMPFILE) && !defined(__EMSCRIPTEN__)
#define UNNAMED_FILES 1
#endif

// A folder is held to walk on from it, not to read it: O_PATH also passes
// folders that may be searched but not listed. The page's file system has
// no O_PATH.
#ifdef __EMSCRIPTEN__
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#endif

// Sticky and writable by others than its owner: anyone may make an entry
// there, and only its owner (or the folder's) may take it away.
bool shared_folder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWGRP | S_IWOTH));
}

bool may_follow(const struct stat& folder, const struct stat& link) {
  return !shared_folder(folder) || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

bool may_take_for_another_case(const struct stat& folder, const struct stat& entry) {
  return !shared_folder(folder) || entry.st_uid == geteuid();
}

// How the entries of a name are found: as given (the host's names), or as
// MS-DOS finds them, in any case; for a save, in a shared folder only among
// the saver's own entries.
enum class Match { AS_GIVEN, ANY_CASE, ANY_CASE_OWN_WHERE_SHARED };

// The entry of `folder` named `component`: that very name first; else the
// first entry whose name matches as `match` allows. False (errno ENOENT)
// when there is none.
bool find_entry(int folder, const struct stat& folder_status, const std::string& component, Match match,
                std::string& entry, struct stat& status) {
  if (fstatat(folder, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    entry = component;
    return true;
  }
  if (errno != ENOENT || match == Match::AS_GIVEN) return false;
  int listing_descriptor = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listing_descriptor < 0 ? nullptr : fdopendir(listing_descriptor);
  if (!listing) {
    if (listing_descriptor >= 0) close(listing_descriptor);
    errno = ENOENT;
    return false;
  }
  bool found = false;
  while (dirent* candidate = readdir(listing)) {
    if (strcasecmp(candidate->d_name, component.c_str()) != 0) continue;
    if (fstatat(folder, candidate->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (match == Match::ANY_CASE_OWN_WHERE_SHARED && !may_take_for_another_case(folder_status, status)) continue;
    entry = candidate->d_name;
    found = true;
    break;
  }
  closedir(listing);
  if (!found) errno = ENOENT;
  return found;
}

struct Component {
  std::string text;
  bool typed;  // part of the name given, not of a link's text
};

// The components of `path` in front of those still to walk.
void walk_next(std::deque<Component>& pending, const std::string& path, bool typed) {
  std::vector<Component> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string text = path.substr(start, end - start);
    if (!text.empty() && text != ".") components.push_back({text, typed});
    start = end + 1;
  }
  pending.insert(pending.begin(), components.begin(), components.end());
}

// Where a name leads: an entry of an open folder, which may not exist yet.
struct Place {
  Descriptor folder;
  std::string entry;
  bool exists = false;
  struct stat status = {};  // of the entry itself, when it exists
  std::string found;        // the name as given, each typed component as found
};

// Walks `name` from the working folder (or the root) to the folder of its
// last entry, following links as the host does but for the rule of shared
// folders above. The components of the name, not those of a link's text,
// are found as `match` says. A last entry that is not
// there is where a new file would go; false (errno) where the name leads
// nowhere, or to a folder.
bool walk(const std::string& name, Match match, Place& place) {
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  bool absolute = name[0] == '/';
  Descriptor folder(open(absolute ? "/" : ".", FOLDER_FLAGS));
  if (folder.get() < 0) return false;
  std::deque<Component> pending;
  walk_next(pending, name, true);
  std::string found = absolute ? "/" : "";
  int links = 0;
  while (!pending.empty()) {
    Component component = pending.front();
    pending.pop_front();
    bool last = pending.empty();
    struct stat folder_status;
    if (fstat(folder.get(), &folder_status) != 0) return false;
    std::string entry = component.text;
    struct stat status;
    bool exists = component.text == ".." ||
                  find_entry(folder.get(), folder_status, component.text, component.typed ? match : Match::AS_GIVEN,
                             entry, status);
    if (!exists && (errno != ENOENT || !last)) return false;
    if (component.typed) found += (found.empty() || found.back() == '/' ? "" : "/") + entry;
    if (!exists) {
      place = {std::move(folder), entry, false, {}, found};
      return true;
    }
    if (component.text != ".." && S_ISLNK(status.st_mode)) {
      if (!may_follow(folder_status, status)) {
        errno = EACCES;
        return false;
      }
      if (++links > LINK_LIMIT) {
        errno = ELOOP;
        return false;
      }
      char text[PATH_MAX];
      ssize_t length = readlinkat(folder.get(), entry.c_str(), text, sizeof text - 1);
      if (length <= 0) {
        if (length == 0) errno = ENOENT;
        return false;
      }
      text[length] = '\0';
      if (text[0] == '/') {
        folder = Descriptor(open("/", FOLDER_FLAGS));
        if (folder.get() < 0) return false;
      }
      walk_next(pending, text, false);
      if (pending.empty()) break;  // a link to "/" or "."
      continue;
    }
    if (last && component.text != "..") {
      place = {std::move(folder), entry, true, status, found};
      return true;
    }
    // O_NOFOLLOW: an entry swapped for a link since it was looked at is
    // refused, not followed.
    Descriptor next(openat(folder.get(), entry.c_str(), FOLDER_FLAGS | O_NOFOLLOW));
    if (next.get() < 0) return false;
    folder = std::move(next);
  }
  errno = EISDIR;
  return false;
}

// ---------------------------------------------------------------------------
// Reading.

// MS-DOS looks for a break at its system calls, so a long decode of a
// picture whose rows lie below the screen still ends at a break: every
// read of a file's buffer is such a call.
ssize_t read_file_buffer(void* cookie, char* buffer, std::size_t size) {
  check_break();
  ssize_t got;
  while ((got = read(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)), buffer, size)) < 0 && errno == EINTR)
    check_break();
  return got;
}

int close_file(void* cookie) { return close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie))); }

// The C library takes a buffer's size only with the buffer itself. The
// programs read one file at a time and write one, so each kind has a buffer
// of its own, taken by a stream until dos_close closes it.
char reading_buffer[FILE_BUFFER_BYTES];
char writing_buffer[FILE_BUFFER_BYTES];
std::FILE* reading_buffer_stream = nullptr;

void buffer_reading(std::FILE* stream) {
  if (reading_buffer_stream) return;  // another file is open: the library's own buffer
  std::setvbuf(stream, reading_buffer, _IOFBF, FILE_BUFFER_BYTES);
  reading_buffer_stream = stream;
}

void remember_picture(const std::string& path) {
  std::lock_guard<std::mutex> hold(observer.picture_lock);
  if (!observer.picture_path.empty()) return;
  observer.picture_path = path;
  std::size_t slash = path.rfind('/');
  observer.picture_name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only a plain file is opened: a FIFO or a device would wait for a writer
// or never end, and MS-DOS cannot open a folder as a file.
std::FILE* open_for_reading(const char* name, const char* mode) {
  Place place;
  if (!walk(name, Match::ANY_CASE, place)) return nullptr;
  if (!place.exists) {
    errno = ENOENT;
    return nullptr;
  }
  int descriptor =
      openat(place.folder.get(), place.entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat status;
  bool stated = fstat(descriptor, &status) == 0;
  if (!stated || !S_ISREG(status.st_mode)) {
    int reason = !stated ? errno : S_ISDIR(status.st_mode) ? EISDIR : NOT_A_PLAIN_FILE;
    close(descriptor);
    errno = reason;
    return nullptr;
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  std::FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor)), mode,
                                  {read_file_buffer, nullptr, nullptr, close_file});
  if (!stream) {
    close(descriptor);
    return nullptr;
  }
  buffer_reading(stream);
  remember_picture(place.found);
  return stream;
}

// ---------------------------------------------------------------------------
// Writing.

// From where the file stands: offset 0 of a new file or of one rewound, or
// the stream of a device or a FIFO. A write to a FIFO that waits on into a
// break is given up.
bool write_all(int file, const void* bytes, std::size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t written = write(file, next, size);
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

bool read_all(int file, void* bytes, std::size_t size) {
  char* next = static_cast<char*>(bytes);
  off_t offset = 0;
  while (size > 0) {
    ssize_t got = pread(file, next, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // shorter than it was a moment ago
      return false;
    }
    next += got;
    offset += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// A name beside `entry` that no one has: six random letters and digits.
std::string temporary_name(const std::string& entry) {
  constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = entry + ".~";
  for (int letter = 0; letter < 6; ++letter) name += LETTERS[random() % (sizeof LETTERS - 1)];
  return name;
}

// A file with no name, given one only when complete, leaves nothing behind
// a process that is killed. It is named through /proc, or, by a process
// that may, straight from its descriptor.
#ifdef UNNAMED_FILES
bool unnamed_files_can_be_named() { return geteuid() == 0 || access("/proc/self/fd", X_OK) == 0; }
#endif

bool name_unnamed_file(int file, int folder, const std::string& name) {
#ifdef UNNAMED_FILES
  std::string through_proc = "/proc/self/fd/" + std::to_string(file);
  if (linkat(AT_FDCWD, through_proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  return linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
#else
  (void)file, (void)folder, (void)name;
  errno = ENOSYS;
  return false;
#endif
}

// A named file put in place of `entry` only where there is none.
bool rename_to_new(int folder, const std::string& from, const std::string& to) {
#ifdef __EMSCRIPTEN__
  return renameat(folder, from.c_str(), folder, to.c_str()) == 0;  // one run on a disk of its own
#else
  if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system that cannot keep an entry from being replaced.
  return errno == EINVAL && renameat(folder, from.c_str(), folder, to.c_str()) == 0;
#endif
}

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

// The new file beside `entry`, owned, grouped and moded as `old` when there
// is one. False (errno) where it cannot be made or cannot take them.
bool create_new_file(SavedFile& save, const struct stat* old) {
  mode_t mode = old ? 0600 : 0666;  // private until it is the old file's
#ifdef UNNAMED_FILES
  if (unnamed_files_can_be_named()) {
    save.file = Descriptor(openat(save.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    // A file system without unnamed files says so in one of these.
    if (save.file.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
#endif
  for (int attempt = 0; save.file.get() < 0 && attempt < TEMPORARY_TRIES; ++attempt) {
    save.temporary = temporary_name(save.entry);
    // O_EXCL: never a file that someone else made.
    save.file = Descriptor(
        openat(save.folder.get(), save.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (save.file.get() < 0) {
      save.temporary.clear();
      if (errno != EEXIST) return false;
    }
  }
  if (save.file.get() < 0) return false;
  // The owner first: a change of owner clears the set-user-ID bit.
  if (old && (fchown(save.file.get(), old->st_uid, old->st_gid) != 0 || fchmod(save.file.get(), old->st_mode & 07777) != 0)) {
    discard_save(save);
    errno = EPERM;
    return false;
  }
  save.kind = old ? SavedFile::REPLACEMENT : SavedFile::NEW_FILE;
  return true;
}

// Written over the old file, whose bytes are kept and put back if the
// write fails. A picture file no longer than the old one needs no new room.
bool rewrite_in_place(int file, const void* bytes, std::size_t size) {
  struct stat old;
  if (fstat(file, &old) != 0) return false;
  std::vector<char> kept(std::min(static_cast<std::size_t>(old.st_size), size));
  if (!read_all(file, kept.data(), kept.size())) return false;
  if (lseek(file, 0, SEEK_SET) == 0 && write_all(file, bytes, size) &&
      (old.st_size <= static_cast<off_t>(size) || ftruncate(file, size) == 0) && fsync(file) == 0)
    return true;
  int reason = errno;
  if (lseek(file, 0, SEEK_SET) == 0 && write_all(file, kept.data(), kept.size()) && ftruncate(file, old.st_size) == 0)
    fsync(file);
  errno = reason;
  return false;
}

// The complete new file takes its place: under the old file's name, or
// under a new name that nobody has taken meanwhile.
bool put_new_file_in_place(SavedFile& save) {
  int folder = save.folder.get();
  bool replacing = save.kind == SavedFile::REPLACEMENT;
  if (save.temporary.empty()) {
    if (!replacing) return name_unnamed_file(save.file.get(), folder, save.entry);
    // No call puts an unnamed file over a named one: it is named beside
    // for the moment of the rename.
    for (int attempt = 0; save.temporary.empty() && attempt < TEMPORARY_TRIES; ++attempt) {
      std::string name = temporary_name(save.entry);
      if (name_unnamed_file(save.file.get(), folder, name)) save.temporary = name;
      else if (errno != EEXIST) return false;
    }
    if (save.temporary.empty()) return false;
  }
  bool placed = replacing ? renameat(folder, save.temporary.c_str(), folder, save.entry.c_str()) == 0
                          : rename_to_new(folder, save.temporary, save.entry);
  if (placed) save.temporary.clear();
  return placed;
}

}  // namespace

Descriptor::~Descriptor() {
  if (number_ >= 0) close(number_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  std::swap(number_, other.number_);
  return *this;
}

bool begin_save(const std::string& name, const SaveRules& rules, SavedFile& save) {
  discard_save(save);
  Place place;
  if (!walk(name, rules.case_blind ? Match::ANY_CASE_OWN_WHERE_SHARED : Match::AS_GIVEN, place)) return false;
  save.folder = std::move(place.folder);
  save.entry = place.entry;
  if (!place.exists) return create_new_file(save, nullptr);
  if (!rules.replace) {
    errno = EEXIST;
    return false;
  }
  if (S_ISDIR(place.status.st_mode)) {
    errno = EISDIR;
    return false;
  }
  constexpr int FLAGS = O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
  if (!S_ISREG(place.status.st_mode)) {
    if (!rules.devices) {
      errno = NOT_A_PLAIN_FILE;
      return false;
    }
    // A device or a FIFO takes the bytes as they come. Write-only: a FIFO
    // opened to read as well would wait on itself once full. A FIFO without
    // a reader is refused (ENXIO) instead of waited for.
    save.file = Descriptor(openat(save.folder.get(), save.entry.c_str(), O_WRONLY | FLAGS));
    if (save.file.get() < 0) return false;
    fcntl(save.file.get(), F_SETFL, fcntl(save.file.get(), F_GETFL) & ~O_NONBLOCK);
    save.kind = SavedFile::DEVICE;
    return true;
  }
  // Opened as "wb" opens a file, without emptying it: refused where that
  // would be. O_NOFOLLOW: the very entry the walk found.
  Descriptor old(openat(save.folder.get(), save.entry.c_str(), O_RDWR | FLAGS));
  bool readable = old.get() >= 0;
  if (!readable && errno == EACCES) old = Descriptor(openat(save.folder.get(), save.entry.c_str(), O_WRONLY | FLAGS));
  if (old.get() < 0) return false;
  struct stat status;
  if (fstat(old.get(), &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    errno = NOT_A_PLAIN_FILE;  // no longer the file the walk found
    return false;
  }
  // MS-DOS's read-only attribute: a file whose owner may not write it is
  // refused to everyone, root too.
  if (!(status.st_mode & S_IWUSR)) {
    errno = EACCES;
    return false;
  }
  // A new file keeps all the old one had only where it can take its owner,
  // group and mode and no other name shares the old one.
  if (status.st_nlink == 1 && !has_extended_attributes(old.get()) && create_new_file(save, &status)) return true;
  if (!readable) {
    errno = EACCES;  // its old bytes could not be kept
    return false;
  }
  save.file = std::move(old);
  save.kind = SavedFile::IN_PLACE;
  return true;
}

bool finish_save(SavedFile& save, const void* bytes, std::size_t size) {
  bool done = false;
  int file = save.file.get();
  switch (save.kind) {
    case SavedFile::NONE:
      errno = EBADF;
      break;
    case SavedFile::DEVICE:
      done = write_all(file, bytes, size);
      break;
    case SavedFile::IN_PLACE:
      done = rewrite_in_place(file, bytes, size);
      break;
    case SavedFile::NEW_FILE:
    case SavedFile::REPLACEMENT:
      done = write_all(file, bytes, size) && fsync(file) == 0 && put_new_file_in_place(save);
      break;
  }
  int reason = errno;
  discard_save(save);
  errno = reason;
  return done;
}

void discard_save(SavedFile& save) {
  if (!save.temporary.empty()) unlinkat(save.folder.get(), save.temporary.c_str(), 0);
  save = SavedFile();
}

bool save_whole_file(const std::string& name, const void* bytes, std::size_t size, const SaveRules& rules,
                     std::string& reason) {
  SavedFile save;
  if (begin_save(name, rules, save) && finish_save(save, bytes, size)) return true;
  reason = dos_error_text(errno);
  return false;
}

// ---------------------------------------------------------------------------
// The file the program writes through dos_open: its bytes are gathered here
// and reach the disk only when dos_close has them all.

namespace {

struct Replacement {
  std::FILE* stream = nullptr;
  SavedFile save;
  std::string bytes;
};
// Made at its first use: a break may end the process while the machine is
// being switched on, before this file's own variables are set up.
Replacement& replacement() {
  static Replacement pending;
  return pending;
}

ssize_t gather_bytes(void*, const char* bytes, std::size_t size) {
  replacement().bytes.append(bytes, size);
  return static_cast<ssize_t>(size);
}

std::FILE* open_for_writing(const char* name, const char* mode) {
  Replacement& pending = replacement();
  if (!begin_save(name, {.case_blind = true, .replace = true, .devices = false}, pending.save)) return nullptr;
  std::FILE* stream = fopencookie(nullptr, mode, {nullptr, gather_bytes, nullptr, nullptr});
  if (!stream) {
    int reason = errno;
    discard_save(pending.save);
    errno = reason;
    return nullptr;
  }
  std::setvbuf(stream, writing_buffer, _IOFBF, FILE_BUFFER_BYTES);
  pending.stream = stream;
  pending.bytes.clear();
  return stream;
}

}  // namespace

// Set once, by the program's thread, before anyone asks.
const char* dos_found_name() { return observer.picture_path.c_str(); }

const char* dos_error_text(int error) {
  return error == NOT_A_PLAIN_FILE ? "not a plain file (a FIFO or a device)" : std::strerror(error);
}

void abandon_replacement() {
  discard_save(replacement().save);
  replacement().stream = nullptr;
}

std::FILE* dos_open(const char* name, const char* mode) {
  if (mode[0] == 'w') return open_for_writing(name, mode);
  return open_for_reading(name, mode);
}

int dos_close(std::FILE* stream) {
  if (!stream) return EOF;
  if (stream == reading_buffer_stream) reading_buffer_stream = nullptr;
  Replacement& pending = replacement();
  if (stream != pending.stream) return std::fclose(stream);
  pending.stream = nullptr;
  bool gathered = std::fflush(stream) == 0 && !std::ferror(stream);
  gathered = std::fclose(stream) == 0 && gathered;
  // A write that failed anywhere leaves the old file as it was.
  if (!gathered) {
    abandon_replacement();
    errno = EIO;
    return EOF;
  }
  bool saved = finish_save(pending.save, pending.bytes.data(), pending.bytes.size());
  std::string().swap(pending.bytes);
  return saved ? 0 : EOF;
}

}  // namespace z100
