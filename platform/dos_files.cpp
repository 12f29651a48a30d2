// MS-DOS's files as file streams: a file is read only when it is a plain
// file, found case-blind; a file written is gathered whole and saved at its
// close (files.cpp), so that it takes the place of the old one complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/dos_breaks.h"
#include "platform/file_parts.h"
#include "platform/observe.h"
#include "platform/z100.h"

namespace z100 {

namespace {

// MS-DOS reads and writes a file in as few calls as its buffers allow; the
// host's default buffer of a few kilobytes would cost a system call per
// sixteen sub-blocks of a picture.
constexpr std::size_t FILE_BUFFER_BYTES = 1 << 16;

// The host has no error number for a name that is no plain file; EINVAL
// stands for it, and this text says what it was.
constexpr char NOT_A_PLAIN_FILE_TEXT[] = "not a plain file (a FIFO or a device)";
// Per thread: the window thread saves screenshots while the program runs.
thread_local int not_plain_file_error = 0;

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
    int reason = !stated ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
    close(descriptor);
    if (reason) errno = reason;
    else note_not_plain_file();
    return nullptr;
  }
  // The next save of the name puts such a copy back; until then the file
  // may be part new, part old.
  for (const std::string& copy : kept_copies_of(place.folder.get(), place.entry, status.st_ino))
    std::fprintf(stderr, "%s: may be cut short: a save that did not end kept its old contents in %s, which the next "
                 "save of it puts back\n", quoted_name(place.found).c_str(), quoted_name(copy).c_str());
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
// The file the program writes through dos_open: its bytes are gathered here
// and reach the disk only when dos_close has them all.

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

void note_not_plain_file() {
  not_plain_file_error = errno = EINVAL;
}

const char* dos_quoted_name(const char* name) {
  static std::string quoted;
  quoted = quoted_name(name);
  return quoted.c_str();
}

void forget_not_plain_file() { not_plain_file_error = 0; }

const char* dos_error_text(int error) {
  return error && error == not_plain_file_error ? NOT_A_PLAIN_FILE_TEXT : std::strerror(error);
}

void abandon_replacement() {
  discard_save(replacement().save);
  replacement().stream = nullptr;
}

std::FILE* dos_open(const char* name, const char* mode) {
  forget_not_plain_file();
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
