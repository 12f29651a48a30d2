// MS-DOS's files on the host's file system: names found case-blind, only
// plain files opened, and a file opened for writing put in place of the old
// one only once it is complete.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/machine_state.h"
#include "platform/z100.h"

namespace z100 {

namespace {

// MS-DOS reads and writes a file in as few calls as its buffers allow; the
// host's default buffer of a few kilobytes would cost a system call per
// sixteen sub-blocks of a picture.
constexpr std::size_t FILE_BUFFER_BYTES = 1 << 16;
constexpr int TEMPORARY_TRIES = 100;
constexpr int LINK_LIMIT = 40;  // as the host's own limit on links in a path

// The one file being written through dos_open, until dos_close puts it in
// place; a process that ends first removes it and leaves the old file.
struct Replacement {
  std::FILE* stream = nullptr;
  std::string temporary;
  std::string target;
};
Replacement replacement;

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

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

// The entry of `folder` ("" for the working folder) whose name matches
// `component` without regard to case, an exact match first; empty if none.
std::string find_entry(const std::string& folder, const std::string& component) {
  std::string exact = folder + component;
  struct stat status;
  if (lstat(exact.c_str(), &status) == 0) return component;
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (!listing) return "";
  std::string match;
  while (dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, component.c_str()) == 0) {
      match = entry->d_name;
      break;
    }
  }
  closedir(listing);
  return match;
}

// Finds `name` as MS-DOS does, every folder without regard to case. The last
// component is found case-blind too when `last_must_exist`; otherwise an
// existing file of that name in any case is taken, and a new one keeps the
// name as typed. Returns false (errno ENOENT) when a component is missing.
bool find_case_blind(const std::string& name, bool last_must_exist, std::string& found) {
  std::string path = !name.empty() && name[0] == '/' ? "/" : "";
  std::size_t start = path.size();
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(start, end - start);
    bool last = end == name.size();
    start = end + 1;
    if (component.empty() || component == "." || component == "..") {
      if (!component.empty()) path += component + "/";
      continue;
    }
    std::string entry = find_entry(path, component);
    if (entry.empty()) {
      if (last && !last_must_exist) {
        entry = component;
      } else {
        errno = ENOENT;
        return false;
      }
    }
    path += entry;
    if (!last) path += "/";
  }
  found = path;
  return true;
}

// The file a path names once symbolic links are followed; a link to nothing
// names the file it would create.
bool follow_links(std::string& path) {
  for (int hops = 0; hops < LINK_LIMIT; ++hops) {
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) return errno == EINVAL || errno == ENOENT;  // not a link: this is the file
    target[length] = '\0';
    path = target[0] == '/' ? std::string(target) : folder_of(path) + target;
  }
  errno = ELOOP;
  return false;
}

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

// Only a plain file is opened: a FIFO or a device would wait for a writer
// or never end, and MS-DOS cannot open a folder as a file.
std::FILE* open_for_reading(const std::string& path, const char* mode) {
  int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  struct stat status;
  bool stated = fstat(descriptor, &status) == 0;
  if (!stated || !S_ISREG(status.st_mode)) {
    int reason = !stated ? errno : S_ISDIR(status.st_mode) ? EISDIR : EACCES;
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
  return stream;
}

void remember_picture(const std::string& path) {
  std::lock_guard<std::mutex> hold(observer.picture_lock);
  if (!observer.picture_path.empty()) return;
  observer.picture_path = path;
  std::size_t slash = path.rfind('/');
  observer.picture_name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The picture is written under a name of its own beside the file it
// replaces, so that a failed save leaves an existing file as it was. The
// old file must take a write as a "wb" open would: one its owner made
// read-only is refused, not replaced.
std::FILE* open_replacement(const std::string& name, const char* mode) {
  std::string target;
  if (!find_case_blind(name, false, target) || !follow_links(target)) return nullptr;
  std::string temporary;
  int descriptor = create_beside(target, temporary);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = fdopen(descriptor, mode);
  if (!stream) {
    close(descriptor);
    unlink(temporary.c_str());
    return nullptr;
  }
  std::setvbuf(stream, writing_buffer, _IOFBF, FILE_BUFFER_BYTES);
  replacement = {stream, temporary, target};
  return stream;
}

}  // namespace

int create_beside(const std::string& target, std::string& temporary) {
  struct stat old;
  bool existing = stat(target.c_str(), &old) == 0;
  if (existing) {
    if (!S_ISREG(old.st_mode)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EACCES;
      return -1;
    }
    int probe = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) return -1;
    close(probe);
  }
  for (int attempt = 0; attempt < TEMPORARY_TRIES; ++attempt) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".~%02d", attempt);
    temporary = target + suffix;
    // Private until it takes the old file's mode; a new file gets the usual one.
    int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing ? 0600 : 0666);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (existing) {
      fchmod(descriptor, old.st_mode & 07777);
      if (fchown(descriptor, old.st_uid, old.st_gid) != 0) {
        // Only root may give a file away; the owner keeps a file of their own.
      }
    }
    return descriptor;
  }
  errno = EEXIST;
  return -1;
}

bool put_in_place(const std::string& temporary, const std::string& target, bool replace) {
  bool placed = replace ? rename(temporary.c_str(), target.c_str()) == 0 : link(temporary.c_str(), target.c_str()) == 0;
  int reason = errno;
  if (!placed || !replace) unlink(temporary.c_str());
  errno = reason;
  return placed;
}

void abandon_replacement() {
  if (replacement.stream) unlink(replacement.temporary.c_str());
  replacement = {};
}

std::FILE* dos_open(const char* name, const char* mode) {
  if (mode[0] == 'w') return open_replacement(name, mode);
  std::string found;
  if (!find_case_blind(name, true, found)) return nullptr;
  std::FILE* stream = open_for_reading(found, mode);
  if (stream) remember_picture(found);
  return stream;
}

int dos_close(std::FILE* stream) {
  if (!stream) return EOF;
  if (stream == reading_buffer_stream) reading_buffer_stream = nullptr;
  if (stream != replacement.stream) return std::fclose(stream);
  Replacement finished = replacement;
  replacement = {};
  // A write that failed anywhere leaves the old file as it was.
  bool complete = std::fflush(stream) == 0 && !std::ferror(stream) && fsync(fileno(stream)) == 0;
  complete = std::fclose(stream) == 0 && complete;
  if (!complete) {
    unlink(finished.temporary.c_str());
    return EOF;
  }
  return put_in_place(finished.temporary, finished.target, true) ? 0 : EOF;
}

}  // namespace z100
