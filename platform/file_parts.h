// The pieces of the host's files, each in a file of its own: the walk of a
// name (name_walk.cpp), the rules of shared folders (shared_folder.cpp),
// the names beside a file that a save makes and the finding of those a
// killed one left (temporaries.cpp), saving by replacement
// (save_replace.cpp) and saving in place with a kept copy
// (save_in_place.cpp). files.cpp puts them together.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/files.h"

namespace z100 {

// ---------------------------------------------------------------------------
// Shared folders: sticky and writable by others than the owner, as /tmp.
// The host's guards (fs.protected_symlinks, protected_hardlinks,
// protected_regular, protected_fifos) may be off; these rules are kept here
// whether they are or not.

bool shared_folder(const struct stat& folder);
// A link there is followed only when the follower or the folder's owner made it.
bool may_follow(const struct stat& folder, const struct stat& link);
// A name in another case is taken there only among the saver's own entries.
bool may_take_for_another_case(const struct stat& folder, const struct stat& entry);
// An existing entry there is written only when the saver or the folder's
// owner owns it (a plain file or a FIFO), and a plain file only when it has
// no other name, which anyone could have given it. 0, or the errno the host
// gives where its guard refuses the like.
int refusal_to_write_existing(const struct stat& folder, const struct stat& entry);

// ---------------------------------------------------------------------------
// The walk of a name.

enum class Match { AS_GIVEN, ANY_CASE, ANY_CASE_OWN_WHERE_SHARED };

// Where a name leads: an entry of an open folder, which may not exist yet;
// or one of the process's own descriptors (/dev/stdout, /proc/self/fd/1).
struct Place {
  Descriptor folder;
  std::string entry;
  bool exists = false;
  struct stat status = {};     // of the entry itself, when it exists
  struct stat folder_status = {};
  std::string found;           // the name as given, each typed component as found
  int own_descriptor = -1;
};

// Walks `name` from the working folder (or the root) to the folder of its
// last entry, following links as the host does but for the rules of shared
// folders. False (errno) where the name leads nowhere, or to a folder.
bool walk(const std::string& name, Match match, Place& place);

// ---------------------------------------------------------------------------
// Names beside a saved file.

// NAME.~XXXXXX: a new file on its way, made O_EXCL, locked while it is written.
bool make_temporary(int folder, const std::string& entry, mode_t mode, Descriptor& file, std::string& name);
// A file without a name (O_TMPFILE), locked as a temporary is; false (errno
// ENOTSUP) where the file system or the user cannot have one.
bool make_unnamed(int folder, mode_t mode, Descriptor& file);
// Gives an unnamed file a name no one has: `name` itself, or (for the moment
// of a rename) a temporary's name beside `entry`, stored in `name`.
bool name_unnamed_file(int file, int folder, const std::string& name);
bool name_unnamed_file_beside(int file, int folder, const std::string& entry, std::string& name);
// NAME.~old.INODE.XXXXXX: the kept copy of the old file of that inode.
std::string kept_copy_prefix(const std::string& entry, ino_t inode);
// The copy, complete and synced (an unnamed file, or one under `temporary`),
// takes its name, which no one has: in `name`.
bool name_kept_copy(int folder, const std::string& entry, ino_t inode, int file, std::string& temporary,
                    std::string& name);
// A named file put in place of `to` only where there is none: an entry made
// there meanwhile (by anyone) is not replaced.
bool rename_to_new(int folder, const std::string& from, const std::string& to);
// Temporaries of `entry` that no save is writing any more (the saver's own,
// not locked) are removed.
void remove_stale_temporaries(int folder, const std::string& entry);
// The saver's own kept copies of `entry` for that inode.
std::vector<std::string> kept_copies_of(int folder, const std::string& entry, ino_t inode);
// The folder's entries reach the disk: after a rename, a new name, a removal.
bool sync_folder(int folder);

// ---------------------------------------------------------------------------
// Saving by replacement and in place.

bool create_new_file(SavedFile& save, const struct stat* old);
bool put_new_file_in_place(SavedFile& save);
// The old file (open for reading and writing) is copied beside first.
bool begin_in_place(SavedFile& save, Descriptor old, const struct stat& status);
bool write_in_place(SavedFile& save, const void* bytes, std::size_t size);
bool finish_in_place(SavedFile& save);
// The old bytes back from the kept copy; the copy goes once they are back.
bool put_back_old_file(SavedFile& save);
// Copies a killed save left of the open file `file` are put back into it,
// and told on standard error under `shown`; false (errno) where one cannot be.
bool put_back_left_copies(int folder, const std::string& entry, int file, const std::string& shown);

// Fails as a name that is no plain file (a FIFO or a device) where only a
// plain file will do: errno EINVAL, and that reason for dos_error_text.
void note_not_plain_file();
void forget_not_plain_file();  // at the start of each open

// Writes all of it from where the file stands.
bool write_all(int file, const void* bytes, std::size_t size);
bool pwrite_all(int file, const void* bytes, std::size_t size, off_t offset);
bool copy_file_bytes(int from, int to, off_t size);

}  // namespace z100
