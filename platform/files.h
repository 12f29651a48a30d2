// The files the programs and the simulation write on the host: every one
// found by the same walk of its name, under the same rules of shared
// folders, and put in place whole (files.cpp and the pieces it uses).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace z100 {

// A descriptor of the host's, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int number = -1) : number_(number) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : number_(other.number_) { other.number_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  int get() const { return number_; }

 private:
  int number_;
};

// How a name to be written is taken: found case-blind (MS-DOS's names; in
// a shared folder only among the saver's own entries) or as given (the
// host's); an existing file replaced or refused (EEXIST); a device or a
// FIFO written through (the open of a FIFO waits for its reader) or refused.
struct SaveRules {
  bool case_blind;
  bool replace;
  bool devices;
};

// A file on its way to the disk, between begin_save and finish_save.
//   NEW_FILE, REPLACEMENT: a new file beside, without a name (or under a
//     temporary one), put in place once complete.
//   IN_PLACE: the old file itself, rewritten once a copy of it is kept
//     beside, which is removed once the new bytes are on the disk.
//   DEVICE: a FIFO, a device or one of the process's own descriptors,
//     written straight through.
struct SavedFile {
  enum Kind { NONE, NEW_FILE, REPLACEMENT, IN_PLACE, DEVICE };
  Kind kind = NONE;
  Descriptor folder;      // the folder it goes into
  std::string entry;      // its name there
  Descriptor file;        // the file written
  std::string temporary;  // the new file's name beside, while it has one
  std::string kept;       // in place: the old file's copy beside, while there is one
  Descriptor kept_file;
  off_t old_size = 0;     // in place: of the old file
  off_t written = 0;      // bytes written so far
};

// Finds where `name` is written and makes ready to write it there; false
// (errno) where a "wb" open would be refused, where the file is read-only
// to its owner, where a link or an entry of a shared folder is not to be
// taken, or by the rules. What a save of this name left when it was killed
// is dealt with first: an old file's kept copy is put back, a temporary
// removed.
bool begin_save(const std::string& name, const SaveRules& rules, SavedFile& save);
// Appends bytes to the file being saved.
bool save_write(SavedFile& save, const void* bytes, std::size_t size);
// Puts the file written so far in place; on failure (errno) an old file is
// as it was and nothing new is left.
bool finish_save(SavedFile& save);
// save_write and finish_save in one.
bool finish_save(SavedFile& save, const void* bytes, std::size_t size);
// Gives the save up: an old file is as it was, nothing new is left.
void discard_save(SavedFile& save);
// The simulation's own files (the trace, the dump, the screen pictures) go
// by the host's names; one that is there is replaced (a device or a FIFO,
// say /dev/null, written through), or, for a name that must be new,
// refused.
constexpr SaveRules HOST_FILE_RULES = {.case_blind = false, .replace = true, .devices = true};
constexpr SaveRules NEW_HOST_FILE_RULES = {.case_blind = false, .replace = false, .devices = false};
// begin_save and finish_save in one; `reason` says why not.
bool save_whole_file(const std::string& name, const void* bytes, std::size_t size, const SaveRules& rules,
                     std::string& reason);
void abandon_replacement();  // at the end of the process: the old file stays

// A name as coreutils shows it on standard error (its shell-escape quoting):
// as it is when a shell would take it so, else in single quotes, with each
// control character or byte that is no character outside them as $'\n' or
// $'\033'. A terminal is never sent a control character of a name.
std::string quoted_name(const std::string& name);

}  // namespace z100
