// Where the programs meet the host: a save that honours a file its owner
// protected, links and MS-DOS's case-blind names; names that are no plain
// file; and the settings and files that the simulation writes, whose failures
// are told and end the run with a status that says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/call_watch.h"
#include "tests/support/machine_expect.h"
#include "tests/support/picture_model.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/scratch_disk.h"
#include "tests/support/screen_check.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// What standard output ends with after a refused save; expect_save wants the text that leaves the
// console right before it. The host's own reason goes to standard error instead.
const std::string CANNOT_CREATE = message_line("Can't create Vantoro 512 color file!");

// ---------------------------------------------------------------------------
// The save, among links, other users' files and shared folders.

// An entry made before a run, under the run's folder ("." is that folder).
struct Entry {
  // Relative to the run's folder. Entries are made in the order listed, so a folder must come
  // before what lies in it, and a file before its second name.
  std::string path;
  char kind;               // 'd' a folder, 'f' a file of noise, 'l' a symbolic link, 'h' another name of a file
  // Zero means that make_entry leaves the mode as creation gave it.
  mode_t mode = 0;         // of a folder or a file
  std::string owner = "";  // "user" or "user:group"; empty: as the test made it
  std::string target = ""; // of a link: its text; of another name: the file it names
  std::size_t size = PICTURE_FILE_BYTES;
};

using Entries = std::vector<Entry>;

Entry folder(const std::string& path, mode_t mode, const std::string& owner = "") { return {path, 'd', mode, owner}; }
// The size comes last because few callers change it: by default the old file is as long as a saved
// picture, so a size alone does not tell old from new.
Entry file(const std::string& path, mode_t mode, const std::string& owner = "", std::size_t size = PICTURE_FILE_BYTES) {
  return {path, 'f', mode, owner, "", size};
}
// The mode stays 0 on purpose: chmod follows a symbolic link, so a mode given here would change
// the target instead.
Entry link(const std::string& path, const std::string& target, const std::string& owner = "") {
  return {path, 'l', 0, owner, target};
}
// The mode and owner belong to the file that both names share, so they are set through the entry
// of the first name.
Entry hard_link(const std::string& path, const std::string& of) { return {path, 'h', 0, "", of}; }

// A folder anyone may make entries in, as /tmp, owned by root.
const Entry SHARED = folder(".", 01777, "root");
// A file of root's that no save may reach, in a folder of root's alone.
const std::string VICTIM = "home/important.txt";
// The cases that use these entries save as root, whom a folder of mode 0700 does not stop. A
// victim left unchanged therefore shows the program's own rule about links at work, and not the
// folder's permissions.
const Entries VICTIM_ENTRIES = {folder("home", 0700, "root"), file(VICTIM, 0644, "root")};

// Keeps the order of both lists, on which make_entry depends, and lets a case be written as a sum
// of shared and own entries.
Entries operator+(Entries first, const Entries& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Numeric ids, so that the owner a case names can be compared directly with what lstat reports.
struct Owner {
  uid_t user;
  gid_t group;
  bool operator==(const Owner&) const = default;
};

// Accepts "nobody" or "nobody:adm". Without a colon, find gives npos, substr then takes the whole
// text as the user, and the group is that user's primary group from the password database. An
// unknown user throws, so a mistyped case ends in an error instead of a wrong expectation.
Owner owner_named(const std::string& owner) {
  const std::size_t colon = owner.find(':');
  const std::string user = owner.substr(0, colon);
  const passwd* entry = ::getpwnam(user.c_str());
  if (!entry) throw std::runtime_error("no user " + user);
  return {entry->pw_uid, colon == std::string::npos ? entry->pw_gid : group_id(owner.substr(colon + 1))};
}

// What a file is: the bytes, mode, owner and names it has.
struct FileState {
  std::vector<std::uint8_t> bytes;
  mode_t mode = 0;
  Owner owner{};
  nlink_t links = 0;
  // Compares the bytes, mode, owner and number of names together, so a file rewritten with the
  // same contents but another owner or link count still counts as changed.
  bool operator==(const FileState&) const = default;
};

// Uses lstat, so the mode, owner and link count are those of the entry itself and not of a link's
// target. A path that is missing gives a default state, with no bytes and 0 names.
FileState state_of(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // that the result can be compared with a mode such as 0640 or 01777.
  return {read_file(path), status.st_mode & 07777, {status.st_uid, status.st_gid}, status.st_nlink};
}

// Serves for failure messages and, in expect_save, as the compared value itself. It tells the
// number of bytes and not what they are, so contents need a check of their own. The stream goes to
// octal for the mode alone and back to decimal for the ids.
std::string described(const FileState& state) {
  std::ostringstream text;
  text << state.bytes.size() << " bytes, mode " << std::oct << state.mode << std::dec << ", owner "
       << state.owner.user << ":" << state.owner.group << ", " << state.links << " name(s)";
  return text.str();
}

// Creates the entry first, then sets its mode, then its owner, so that neither depends on the
// umask or on who runs the test. Failures throw, as a case laid out wrongly would prove nothing.
void make_entry(const std::string& directory, const Entry& entry, unsigned seed) {
  const std::string path = directory + "/" + entry.path;
  switch (entry.kind) {
    // An existing folder is no error here, which lets the entry "." set the mode and owner of the
    // run's folder itself.
    case 'd': fs::create_directories(path); break;
    case 'f': write_file(path, random_bytes(entry.size, seed)); break;
    // The target is stored as written and is resolved from the folder that holds the link:
    // drop/pic.512 needs "../home/important.txt" to reach the victim. A hard link, below, names
    // its file from the run's folder.
    case 'l': fs::create_symlink(entry.target, path); break;
    case 'h': fs::create_hard_link(directory + "/" + entry.target, path); break;
  }
  if (entry.mode && ::chmod(path.c_str(), entry.mode) != 0) throw std::runtime_error("chmod " + path);
  if (!entry.owner.empty()) {
    const Owner owner = owner_named(entry.owner);
    // The link's own owner is changed, not its target's. The cases about strangers' links rest on
    // this.
    if (::lchown(path.c_str(), owner.user, owner.group) != 0) throw std::runtime_error("lchown " + path);
  }
}

// One save and its expected end. An empty saved name turns the case into a refusal, and then
// refusal gives the reason wanted; the mode and owner fields count for a save that succeeds.
struct SaveCase {
  const char* label;
  std::vector<Entry> entries;
  std::string user = "";            // who saves; empty: the test's own user
  std::vector<std::string> groups = {};
  // The name as typed, without extension. It differs from the stem of gif in the cases about upper
  // and lower case.
  std::string argument = "pic";
  std::string gif = "pic.gif";
  std::string saved = "";           // where the picture lands; empty: the save is refused
  mode_t saved_mode = 0644;
  std::string saved_owner = "";     // afterwards; empty: the one who saved
  std::string refusal = "";         // the host's reason, on standard error
};

// Runs `dorvan640 ARGUMENT` with the key q in a folder laid out as the case
// says; checks where the picture went, that every other file is as it was
// (its bytes, mode, owner, group and names), that every link is still there,
// and that nothing else was made.
void expect_save(const SaveCase& c) {
  SCOPED_TRACE(c.label);
  const BusyPicture picture = busy_picture(64, 48, 21);
  const std::string directory = scratch_directory();
  // The index is the seed of a file's noise, so two files in one case get different contents and
  // cannot be mistaken for each other.
  for (std::size_t i = 0; i < c.entries.size(); ++i) make_entry(directory, c.entries[i], static_cast<unsigned>(i));
  // When another user saves and the case says nothing of the run's folder, that user must at least
  // be able to enter and read it. A case with a "." entry has set the mode it wants, which must
  // not be overwritten.
  if (!c.user.empty() && std::none_of(c.entries.begin(), c.entries.end(), [](const Entry& e) { return e.path == "."; }))
    ::chmod(directory.c_str(), 0755);
  // Written after the entries, since its folder may be one of them, as in pics/ROSE.GIF.
  write_file(directory + "/" + c.gif, picture.gif);
  // Recorded once all entries exist, so that the link counts already include the second names.
  // Links and folders are left out, as they are checked in other ways.
  std::map<std::string, FileState> before;
  for (const Entry& entry : c.entries)
    if (entry.kind == 'f') before[entry.path] = state_of(directory + "/" + entry.path);

  testing_support::Run request{.program = DORVAN640.path, .arguments = {c.argument}, .standard_input = "q",
                               .working_directory = directory, .trace = false, .dump = false};
  request.user = c.user;
  request.groups = c.groups;
  const Outcome outcome = run(request);

  const std::string saved = directory + "/" + c.saved;
  // A refusal ends with status 1, the message on standard output and the reason on standard error.
  // The reason names the file as typed, not the entry that was found or the target of a link.
  if (c.saved.empty()) {
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_TRUE(outcome.standard_output.ends_with(CONSOLE_LEAVE_TEXT + CANNOT_CREATE))
        << printable(outcome.standard_output);
    EXPECT_EQ(outcome.standard_error, "dorvan640: cannot save " + c.argument + ".512: " + c.refusal + "\n");
  } else {
    EXPECT_EQ(outcome.exit_status, 0) << printable(outcome.standard_output) << outcome.standard_error;
    EXPECT_TRUE(outcome.standard_output.ends_with(FAREWELL)) << printable(outcome.standard_output);
    EXPECT_EQ(outcome.standard_error, "");
    const FileState found = state_of(saved);
    // The saved file is compared with the picture computed from the model's screen, so a save to
    // the right place with wrong contents fails too.
    EXPECT_EQ(picture_file_difference(picture_file_of(picture.screen), found.bytes), "");
    // The first that applies is taken: the owner the case names, the user who saved, or the test's
    // own effective ids. An existing file of another owner thus needs saved_owner, as in the
    // nobody:adm case.
    const Owner wanted_owner = !c.saved_owner.empty() ? owner_named(c.saved_owner)
                               : !c.user.empty()      ? owner_named(c.user)
                                                      : Owner{::geteuid(), ::getegid()};
    // A file has one name of its own and one more for each hard link that the case made to it:
    // pic.512 with other.512 beside it must still count 2.
    const auto names = 1 + std::count_if(c.entries.begin(), c.entries.end(),
                                         [&](const Entry& e) { return e.kind == 'h' && e.target == c.saved; });
    // The found bytes stand on both sides, so this can differ in mode, owner or number of names
    // and in nothing else. The contents were checked above.
    EXPECT_EQ(described(found), described({found.bytes, c.saved_mode, wanted_owner, static_cast<nlink_t>(names)}))
        << "the saved " << c.saved;
  }
  // What each entry must be afterwards depends on its kind. The file saved to is passed over here,
  // as it was meant to change; folders are checked by the list of names below.
  for (const Entry& entry : c.entries) {
    const std::string path = directory + "/" + entry.path;
    if (entry.kind == 'l') {
      EXPECT_TRUE(fs::is_symlink(path) && fs::read_symlink(path) == entry.target) << entry.path << " is not the link it was";
    } else if (entry.kind == 'h' && entry.target == c.saved) {
      // Both names must still lead to one file. Renaming a new file over pic.512 would leave
      // other.512 with the old picture, so such a file has to be rewritten in place.
      EXPECT_TRUE(fs::equivalent(path, saved)) << entry.path << " is no longer a name of " << c.saved;
    } else if (entry.kind == 'f' && entry.path != c.saved) {
      const FileState now = state_of(path);
      EXPECT_TRUE(now == before[entry.path]) << entry.path << " changed: " << described(before[entry.path]) << " -> "
                                             << described(now);
    }
  }
  // The complete list of names expected, which catches a temporary file left behind or a picture
  // saved under a second name. It holds what the case listed, so a folder must have an entry of
  // its own.
  std::set<std::string> wanted_names{c.gif};
  for (const Entry& entry : c.entries) wanted_names.insert(entry.path);
  if (!c.saved.empty()) wanted_names.insert(c.saved);
  // The iterator below lists what is in the run's folder and not the folder itself, so "." would
  // be missing from the names found.
  wanted_names.erase(".");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    names.insert(entry.path().lexically_relative(directory).string());
  EXPECT_EQ(joined({names.begin(), names.end()}), joined({wanted_names.begin(), wanted_names.end()}))
      << "the entries after the save";
}

// These cases make nothing for other users, so they run with or without root. Where a file or link
// exists already, its name and the target's mode are kept: rose typed beside ROSE.512 of mode 0600
// leaves one file, ROSE.512, still 0600.
TEST(HostSave, GoesWhereMsDosWouldPutIt) {
  const std::vector<SaveCase> cases = {
      {.label = "an existing file keeps its mode", .entries = {file("pic.512", 0640)}, .saved = "pic.512",
       .saved_mode = 0640},
      {.label = "a link is followed to its target",
       .entries = {folder("elsewhere", 0755), file("elsewhere/kept.512", 0600), link("pic.512", "elsewhere/kept.512")},
       .saved = "elsewhere/kept.512", .saved_mode = 0600},
      {.label = "a link to nothing makes its target",
       .entries = {folder("elsewhere", 0755), link("pic.512", "elsewhere/new.512")}, .saved = "elsewhere/new.512"},
      {.label = "folders are found case-blind", .entries = {folder("pics", 0755)}, .argument = "PICS/ROSE",
       .gif = "pics/ROSE.GIF", .saved = "pics/ROSE.512"},
      {.label = "an existing file in another case is replaced", .entries = {file("ROSE.512", 0600)},
       .argument = "rose", .gif = "rose.gif", .saved = "ROSE.512", .saved_mode = 0600},
      {.label = "a new file takes the name as typed", .argument = "Rose", .gif = "rose.gif", .saved = "Rose.512"},
      {.label = "every name of a file with hard links shows the new picture",
       .entries = {file("pic.512", 0644), hard_link("other.512", "pic.512")}, .saved = "pic.512"},
      // As MS-DOS's read-only attribute: root may write any file, yet not this.
      {.label = "a file its owner made read-only is refused", .entries = {file("pic.512", 0444)},
       .refusal = "Permission denied"},
  };
  for (const SaveCase& c : cases) expect_save(c);
}

TEST(HostSave, KeepsWhatOtherUsersOwnAndFollowsNoStrangersLink) {
  if (unprivileged_user().empty()) GTEST_SKIP() << "not root, or no user 'nobody': cannot make files of other users";
  std::vector<Entry> planted;
  for (int number = 0; number < 100; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "pic.512.~%02d", number);
    planted.push_back(link(name, VICTIM, "nobody"));
  }
  const std::vector<SaveCase> cases = {
      {.label = "read-only to its owner, as that owner",
       .entries = {folder(".", 0755, "nobody"), file("pic.512", 0444, "nobody")}, .user = "nobody",
       .refusal = "Permission denied"},
      {.label = "a folder the user may not write takes no new file", .entries = {folder(".", 0755, "root")},
       .user = "nobody", .refusal = "Permission denied"},
      // Rewritten in place, the old file needs its copy beside until the new
      // bytes are on the disk, and the folder takes none.
      {.label = "the user's own file in a folder the user may not write is refused",
       .entries = {folder(".", 0755, "root"), file("pic.512", 0644, "nobody")}, .user = "nobody",
       .refusal = "Permission denied"},
      {.label = "root keeps the owner and group of another user's file",
       .entries = {file("pic.512", 0640, "nobody:adm")}, .saved = "pic.512", .saved_mode = 0640,
       .saved_owner = "nobody:adm"},
      {.label = "a member of the file's group keeps its owner and group",
       .entries = {folder(".", 0775, "root:adm"), file("pic.512", 0660, "root:adm")}, .user = "nobody",
       .groups = {"adm"}, .saved = "pic.512", .saved_mode = 0660, .saved_owner = "root:adm"},
      {.label = "in a shared folder another user's link in another case is passed over",
       .entries = Entries{SHARED} + VICTIM_ENTRIES + Entries{link("PIC.512", VICTIM, "nobody")},
       .saved = "pic.512"},
      {.label = "in a shared folder another user's link is not followed",
       .entries = Entries{SHARED} + VICTIM_ENTRIES + Entries{link("pic.512", VICTIM, "nobody")},
       .refusal = "Permission denied"},
      {.label = "nor is one reached through the saver's own link",
       .entries = Entries{SHARED} + VICTIM_ENTRIES +
                  Entries{folder("drop", 01777, "root"), link("drop/pic.512", "../" + VICTIM, "nobody"),
                          link("pic.512", "drop/pic.512", "root")},
       .refusal = "Permission denied"},
      {.label = "in a shared folder the saver's own link is followed",
       .entries = {SHARED, folder("mine", 0755), file("mine/kept.512", 0600), link("pic.512", "mine/kept.512", "root")},
       .saved = "mine/kept.512", .saved_mode = 0600},
      {.label = "and so is one of the folder's owner",
       .entries = {folder(".", 01777, "nobody"), folder("mine", 0755), file("mine/kept.512", 0600),
                   link("pic.512", "mine/kept.512", "nobody")},
       .saved = "mine/kept.512", .saved_mode = 0600},
      {.label = "in a shared folder another user's writable file is rewritten in place",
       .entries = {SHARED, file("pic.512", 0666, "root")}, .user = "nobody", .saved = "pic.512",
       .saved_mode = 0666, .saved_owner = "root"},
      {.label = "in a shared folder another user's file in another case is passed over",
       .entries = {SHARED, file("PIC.512", 0666, "root")}, .user = "nobody", .saved = "pic.512"},
      // The host's protected_regular and protected_hardlinks, kept whether on or off.
      {.label = "root's save does not go into a file another user made in a shared folder",
       .entries = {SHARED, file("pic.512", 0666, "nobody")}, .refusal = "Permission denied"},
      {.label = "nor rewrites a file through a second name there, which anyone could have made",
       .entries = Entries{SHARED} + VICTIM_ENTRIES + Entries{hard_link("pic.512", VICTIM)},
       .refusal = "Operation not permitted"},
      // The removal of what killed saves left touches only the saver's own.
      {.label = "another user's entries under temporaries' names are passed over and left",
       .entries = Entries{SHARED, file("pic.512", 0644, "root")} + VICTIM_ENTRIES + planted, .saved = "pic.512"},
  };
  for (const SaveCase& c : cases) expect_save(c);
}

TEST(HostSave, OnAFullDiskTheOldFileIsKeptOrRewrittenWhole) {
  struct FullDiskCase {
    const char* label;
    std::size_t old_size;
    bool hard_link;  // a second name, so that the old file is rewritten in place
    bool saved;
    // The copy is made as the file is opened, the new file written at its close.
    const char* message;
  };
  // Either way of saving needs the room of a whole file beside: the new
  // file, or the old one's kept copy while it is rewritten in place.
  const std::vector<FullDiskCase> cases = {
      {"a picture file with two names has no room for its copy, and stays", PICTURE_FILE_BYTES, true, false,
       "Can't create Vantoro 512 color file!"},
      {"a shorter file with two names is copied, but not rewritten, and stays as it was", 1000, true, false,
       "Error writing Vantoro 512 color file!"},
      {"a new file beside does not fit, and the old one stays", PICTURE_FILE_BYTES, false, false,
       "Error writing Vantoro 512 color file!"},
  };
  const BusyPicture picture = busy_picture(64, 48, 22);
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs to fill (" << disk.why_not() << ")";
    const std::string saved = disk.directory() + "/pic.512";
    // Not shared, as a tmpfs's root is: hard links are taken there.
    ::chmod(disk.directory().c_str(), 0755);
    write_file(disk.directory() + "/pic.gif", picture.gif);
    write_file(saved, random_bytes(c.old_size, 7));
    if (c.hard_link) fs::create_hard_link(saved, disk.directory() + "/other.512");
    const FileState before = state_of(saved);
    ASSERT_TRUE(disk.leave_free(8 * 1024));
    const Outcome outcome = run({.program = DORVAN640.path, .arguments = {"pic"}, .standard_input = "q",
                                 .working_directory = disk.directory(), .trace = false, .dump = false});
    if (c.saved) {
      EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
      EXPECT_EQ(picture_file_difference(picture_file_of(picture.screen), read_file(saved)), "");
    } else {
      EXPECT_EQ(outcome.exit_status, 1);
      EXPECT_TRUE(outcome.standard_output.ends_with(CONSOLE_LEAVE_TEXT + message_line(c.message)))
          << printable(outcome.standard_output);
      EXPECT_EQ(outcome.standard_error, "dorvan640: cannot save pic.512: No space left on device\n");
      const FileState after = state_of(saved);
      EXPECT_TRUE(after == before) << "the old file changed: " << described(before) << " -> " << described(after);
    }
    if (c.hard_link) {
      EXPECT_TRUE(fs::equivalent(saved, disk.directory() + "/other.512"));
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk.directory())) names.insert(entry.path().filename());
    EXPECT_EQ(joined({names.begin(), names.end()}),
              joined(c.hard_link ? Lines{"filler", "other.512", "pic.512", "pic.gif"}
                                 : Lines{"filler", "pic.512", "pic.gif"}));
  }
}

// The rounds of each kill test: KILL_ROUNDS in the environment for a long run
// by hand.
int kill_rounds() {
  const char* rounds = std::getenv("KILL_ROUNDS");
  return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 40;
}

enum class SaveWay { rename, in_place, temporaries_no_unnamed_files, temporaries_proc_hidden };

struct KillCase {
  const char* label;
  SaveWay way;
  std::size_t old_size;  // of the old file, half of the rounds; the others make a new one (rename, temporaries)
};

// What a killed save may leave beside pic.512: a temporary (pic.512.~XXXXXX)
// or the old file's kept copy (pic.512.~old.INODE.XXXXXX).
bool is_temporary(const std::string& name) {
  return name.size() == std::string("pic.512.~XXXXXX").size() && name.starts_with("pic.512.~") &&
         name.find('.', 9) == std::string::npos;
}
bool is_kept_copy(const std::string& name) { return name.starts_with("pic.512.~old."); }

// Runs `dorvan640 pic` with the key q, killed with SIGKILL at a moment spread
// over the save, again and again on one folder; after each run pic.512 is
// the old picture or the new one, whole, or a copy of the old one kept
// beside it is whole; the next save that ends puts such a copy back and
// removes what an earlier one left.
void expect_whole_after_kills(const KillCase& c) {
  SCOPED_TRACE(c.label);
  ScratchDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (" << disk.why_not() << ")";
  const bool as_nobody = c.way == SaveWay::temporaries_proc_hidden;
  if (as_nobody && unprivileged_user().empty()) GTEST_SKIP() << "not root, or no user 'nobody'";
  const BusyPicture picture = busy_picture(64, 48, 23);
  const std::vector<std::uint8_t> old_file = random_bytes(c.old_size, 8);
  const std::vector<std::uint8_t> new_file = picture_file_of(picture.screen);
  const std::string directory = disk.directory();
  const std::string saved = directory + "/pic.512";
  const std::string other = directory + "/other.512";
  // Not shared, as a tmpfs's root is: a second name is taken there.
  ::chmod(directory.c_str(), 0755);
  if (as_nobody) ::chown(directory.c_str(), owner_named("nobody").user, owner_named("nobody").group);
  write_file(directory + "/pic.gif", picture.gif);
  testing_support::Run request{.program = DORVAN640.path, .arguments = {"pic"}, .standard_input = "q",
                               .working_directory = directory, .trace = false, .dump = false};
  if (as_nobody) request.user = "nobody";
  request.no_unnamed_files = c.way == SaveWay::temporaries_no_unnamed_files;
  request.hide_proc = c.way == SaveWay::temporaries_proc_hidden;
  const bool in_place = c.way == SaveWay::in_place;
  const auto reset = [&](bool replacing) {
    fs::remove(saved);
    fs::remove(other);
    if (!replacing) return;
    write_file(saved, old_file);
    if (as_nobody) ::chown(saved.c_str(), owner_named("nobody").user, owner_named("nobody").group);
    if (in_place) fs::create_hard_link(saved, other);
  };
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      const std::string name = entry.path().filename();
      if (name != "pic.gif" && name != "pic.512" && name != "other.512") names.push_back(name);
    }
    return names;
  };
  // Kills are spread over the second half of a run, where the save is, and
  // a little past its end: of the fastest of a few, as the first may find
  // the program's pages still on the disk.
  auto run_time = std::chrono::steady_clock::duration::max();
  for (int timing = 0; timing < 3; ++timing) {
    reset(true);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = run(request);
    ASSERT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    ASSERT_EQ(joined(leftovers()), "") << "a save that ended left these";
    run_time = std::min(run_time, std::chrono::steady_clock::now() - start);
  }

  std::mt19937 random(9);
  const int rounds = kill_rounds();
  int killed = 0, saved_before_the_kill = 0, copies_left = 0, temporaries_left = 0, files_checked = 0, torn = 0;
  bool last_left_a_copy = false;
  for (int round = 0; round < rounds; ++round) {
    const bool replacing = in_place || round % 2 == 0;
    SCOPED_TRACE(std::string(replacing ? "over an old picture file" : "a new picture file") + ", round " +
                 std::to_string(round));
    // A copy the last run left belongs to the old file as it was: it stays,
    // for this run to put back.
    if (!last_left_a_copy) reset(replacing);
    const std::vector<std::string> before = leftovers();
    const auto delay =
        std::chrono::duration_cast<std::chrono::microseconds>(run_time * (500 + random() % 600) / 1000);
    std::thread killer;
    request.after_start = [&](int pid) {
      // Through a pidfd: the signal cannot reach another process that took
      // the number once this one is gone.
      const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      killer = std::thread([process, delay] {
        std::this_thread::sleep_for(delay);
        ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
        ::close(process);
      });
    };
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = run(request);
    const auto taken = std::chrono::steady_clock::now() - start;
    killer.join();
    const bool was_killed = outcome.signal == SIGKILL;
    killed += was_killed;
    // A run that ended before its kill, faster than those timed first (a
    // machine under load as they ran), brings the later kills forward.
    if (!was_killed) run_time = std::min(run_time, taken);
    const std::vector<std::uint8_t> found = read_file(saved);
    const std::vector<std::string> left = leftovers();
    std::vector<std::string> copies;
    for (const std::string& name : left) {
      ++files_checked;
      if (is_kept_copy(name)) {
        copies.push_back(name);
        EXPECT_TRUE(read_file(directory + "/" + name) == old_file) << name << " is not the old file whole";
      } else {
        EXPECT_TRUE(is_temporary(name)) << "left behind: " << name;
        ++temporaries_left;
      }
    }
    ++files_checked;
    const bool whole = found == new_file || (replacing ? found == old_file : !fs::exists(saved));
    EXPECT_TRUE(whole || copies.size() == 1) << "pic.512 is neither picture whole, and no copy of the old one is kept: "
                                             << found.size() << " bytes";
    torn += !whole;
    if (in_place) {
      ++files_checked;
      EXPECT_TRUE(fs::exists(other) && fs::equivalent(saved, other)) << "other.512 is no longer a name of pic.512";
    }
    if (!was_killed) {
      EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
      EXPECT_TRUE(found == new_file) << "a save that ended did not leave the new picture";
      EXPECT_EQ(joined(left), "") << "a save that ended left these";
      const bool had_copy = std::any_of(before.begin(), before.end(), is_kept_copy);
      EXPECT_EQ(outcome.standard_error.find("put back as it was before a save that did not end") != std::string::npos,
                had_copy)
          << outcome.standard_error;
    }
    saved_before_the_kill += was_killed && found == new_file;
    copies_left += !copies.empty();
    last_left_a_copy = !copies.empty();
  }
  std::printf("%s: %d runs, %d killed before their end (%d after the save), %d files checked; left: %d kept "
              "copies (%d beside a pic.512 part new, part old), %d temporaries, each removed or put back by the "
              "next save\n",
              c.label, rounds, killed, saved_before_the_kill, files_checked, copies_left, torn, temporaries_left);
  EXPECT_GT(killed, 0);
  // The last word: a run that is not killed puts all in order.
  request.after_start = nullptr;
  const Outcome last = run(request);
  EXPECT_EQ(last.exit_status, 0) << last.standard_error;
  EXPECT_TRUE(read_file(saved) == new_file);
  EXPECT_EQ(joined(leftovers()), "");
}

TEST(HostSave, AKillAtAnyMomentLeavesTheOldPictureOrTheNewOneWhole) {
  const std::vector<KillCase> cases = {
      {"renamed into place, on a tmpfs that makes files without a name", SaveWay::rename, PICTURE_FILE_BYTES},
      {"rewritten in place, a file with a second name, longer than a picture file", SaveWay::in_place,
       PICTURE_FILE_BYTES + 54321},
      {"through a temporary, where no file can be made without a name", SaveWay::temporaries_no_unnamed_files,
       PICTURE_FILE_BYTES},
      {"through a temporary, by a user for whom /proc is hidden", SaveWay::temporaries_proc_hidden,
       PICTURE_FILE_BYTES},
  };
  for (const KillCase& c : cases) expect_whole_after_kills(c);
}

// The calls that give a file its name in a folder; the new name is their
// fourth argument.
bool names_a_file(long call) {
  return call == SYS_linkat || call == SYS_renameat2
#ifdef SYS_renameat
         || call == SYS_renameat
#endif
      ;
}

// At the very moment between two steps of a save (stopped at its system
// call, as a debugger stops it), someone else acts: plants a link under the
// name the save is about to make, or makes the name it is about to rename
// its new file to. Where the file system has no unnamed files, so that the
// save goes through named temporaries.
TEST(HostSave, AnEntryMadeAtTheLastMomentIsNeitherWrittenThroughNorReplaced) {
  struct MomentCase {
    const char* label;
    Entries entries;
    char plant;  // at the temporary's open: 'l' a link, 'f' a file, of another user's; 'r' a file at the rename
    std::string saved = "";  // empty: the save fails
  };
  const std::vector<MomentCase> cases = {
      {"another user's link under the temporary's name, made as it is opened",
       Entries{SHARED, file("pic.512", 0644, "root")} + VICTIM_ENTRIES, 'l', "pic.512"},
      // Which that user could hold open, and so read the picture it became.
      {"another user's file under the temporary's name, made as it is opened",
       Entries{SHARED, file("pic.512", 0644, "root")}, 'f', "pic.512"},
      {"a file under the new file's name, made as the temporary is renamed to it", {}, 'r'},
  };
  if (unprivileged_user().empty()) GTEST_SKIP() << "not root, or no user 'nobody': cannot make another user's entries";
  const BusyPicture picture = busy_picture(64, 48, 24);
  for (const MomentCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string directory = scratch_directory();
    for (std::size_t i = 0; i < c.entries.size(); ++i) make_entry(directory, c.entries[i], static_cast<unsigned>(i));
    write_file(directory + "/pic.gif", picture.gif);
    const FileState victim = state_of(directory + "/" + VICTIM);
    const std::vector<std::uint8_t> planted_bytes = random_bytes(1000, 5);
    testing_support::Run request{.program = DORVAN640.path, .arguments = {"pic"}, .standard_input = "q",
                                 .working_directory = directory, .trace = false, .dump = false};
    request.no_unnamed_files = true;
    std::string planted;
    std::unique_ptr<CallWatch> watch;
    request.after_start = [&](int pid) {
      std::vector<long> calls{SYS_openat, SYS_renameat2, SYS_linkat};
#ifdef SYS_renameat
      calls.push_back(SYS_renameat);
#endif
      watch = std::make_unique<CallWatch>(pid, calls, [&, pid](const CallEntry& call) {
        if (c.plant != 'r' && call.number == SYS_openat && (call.arguments[2] & O_CREAT)) {
          const std::string name = string_in(pid, call.arguments[1]);
          if (!name.starts_with("pic.512.~")) return false;
          planted = name;
          if (c.plant == 'l') fs::create_symlink(directory + "/" + VICTIM, directory + "/" + name);
          else write_file(directory + "/" + name, planted_bytes);
          const Owner nobody = owner_named("nobody");
          ::lchown((directory + "/" + name).c_str(), nobody.user, nobody.group);
          return true;
        }
        if (c.plant == 'r' && names_a_file(call.number) &&
            string_in(pid, call.arguments[3]) == "pic.512") {
          planted = "pic.512";
          write_file(directory + "/pic.512", planted_bytes);
          return true;
        }
        return false;
      });
    };
    const Outcome outcome = run(request);
    ASSERT_TRUE(watch);
    watch.reset();
    ASSERT_FALSE(planted.empty()) << "the moment never came";
    if (!c.saved.empty()) {
      EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
      EXPECT_EQ(picture_file_difference(picture_file_of(picture.screen), read_file(directory + "/" + c.saved)), "");
      if (c.plant == 'l') {
        EXPECT_TRUE(fs::is_symlink(directory + "/" + planted)) << planted << " is no longer the link planted";
      } else {
        EXPECT_TRUE(state_of(directory + "/" + planted).bytes == planted_bytes) << planted << " was written";
      }
    } else {
      EXPECT_EQ(outcome.exit_status, 1);
      EXPECT_TRUE(outcome.standard_output.ends_with(CONSOLE_LEAVE_TEXT +
                                                    message_line("Error writing Vantoro 512 color file!")))
          << printable(outcome.standard_output);
      EXPECT_EQ(outcome.standard_error, "dorvan640: cannot save pic.512: File exists\n");
      EXPECT_TRUE(read_file(directory + "/pic.512") == planted_bytes) << "the file made meanwhile was replaced";
    }
    if (fs::exists(directory + "/" + VICTIM)) {
      EXPECT_TRUE(state_of(directory + "/" + VICTIM) == victim) << VICTIM << " changed";
    }
    std::set<std::string> names, wanted{"pic.gif", "pic.512", planted};
    for (const Entry& entry : c.entries) wanted.insert(entry.path);
    wanted.erase(".");
    for (const auto& entry : fs::recursive_directory_iterator(directory))
      names.insert(entry.path().lexically_relative(directory).string());
    EXPECT_EQ(joined({names.begin(), names.end()}), joined({wanted.begin(), wanted.end()})) << "the entries after";
  }
}

// A new name is on the disk only once its folder is: after the rename (or
// the naming of a file made without a name) the folder is synced too.
TEST(HostSave, TheFolderIsSyncedAfterTheNewFileIsNamed) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over an old file" : "a new file");
    const BusyPicture picture = busy_picture(64, 48, 25);
    const std::string directory = scratch_directory();
    write_file(directory + "/pic.gif", picture.gif);
    if (replacing) write_file(directory + "/pic.512", random_bytes(PICTURE_FILE_BYTES, 6));
    testing_support::Run request{.program = DORVAN640.path, .arguments = {"pic"}, .standard_input = "q",
                                 .working_directory = directory, .trace = false, .dump = false};
    // What the save did after the last call that named a file.
    std::vector<std::string> after_naming;
    bool named = false;
    std::unique_ptr<CallWatch> watch;
    request.after_start = [&](int pid) {
      std::vector<long> calls{SYS_renameat2, SYS_linkat, SYS_fsync, SYS_exit_group};
#ifdef SYS_renameat
      calls.push_back(SYS_renameat);
#endif
      watch = std::make_unique<CallWatch>(pid, calls, [&, pid](const CallEntry& call) {
        if (names_a_file(call.number)) {
          named = true;
          after_naming.clear();
        } else if (call.number == SYS_fsync && named) {
          const int descriptor = static_cast<int>(call.arguments[0]);
          after_naming.push_back(descriptor_is_folder(pid, descriptor)
                                     ? "fsync of the folder " + descriptor_target(pid, descriptor)
                                     : "fsync of " + descriptor_target(pid, descriptor));
        }
        return call.number == SYS_exit_group;
      });
    };
    const Outcome outcome = run(request);
    ASSERT_TRUE(watch);
    watch.reset();
    ASSERT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    ASSERT_TRUE(named) << "no call named the new file";
    EXPECT_NE(std::find(after_naming.begin(), after_naming.end(),
                        "fsync of the folder " + fs::canonical(directory).string()),
              after_naming.end())
        << "after the new file was named: " << joined(after_naming);
  }
}

// ---------------------------------------------------------------------------
// Names that are no plain file: refused at once, as an open that fails.

TEST(HostFiles, ANameThatIsNoPlainFileIsRefusedAtOnce) {
  struct NameCase {
    const char* label;
    const char* program;
    std::vector<std::string> arguments;
    const char* entry;  // made as a FIFO or a folder
    bool fifo;
    std::string output;
    std::string error = "";
  };
  const std::vector<NameCase> cases = {
      {"a FIFO, mode D", DORVAN640.path, {"pipe", "D"}, "pipe.GIF", true,
       message_line("Unable to open", "pipe.GIF", "image file!"),
       "dorvan640: cannot read pipe.GIF: not a plain file (a FIFO or a device)\n"},
      {"a FIFO found case-blind, mode I", DORVAN320.path, {"PIPE", "I"}, "pipe.gif", true,
       CONSOLE_LEAVE_TEXT + message_line("Unable to open", "PIPE.GIF", "image file!"),
       "dorvan320: cannot read PIPE.GIF: not a plain file (a FIFO or a device)\n"},
      {"a folder", DORVAN640.path, {"pics", "D"}, "pics.GIF", false,
       message_line("Unable to open", "pics.GIF", "image file!"), "dorvan640: cannot read pics.GIF: Is a directory\n"},
      {"a FIFO for vantoro", VANTORO_PATH, {"pipe"}, "pipe.512", true, "Can't open 512 color file!\n",
       "vantoro: cannot read pipe.512: not a plain file (a FIFO or a device)\n"},
  };
  const int own = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  ASSERT_GE(own, 0) << "no pidfd_open: " << std::strerror(errno);
  ::close(own);
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::Run request{.program = c.program, .arguments = c.arguments, .dump = false};
    request.working_directory = scratch_directory();
    const std::string entry = request.working_directory + "/" + c.entry;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0) << std::strerror(errno);
    } else {
      fs::create_directory(entry);
    }
    // Watched until it ends: a program seen waiting in an open (nothing
    // else it opens can keep it there) waits on the FIFO for a writer, and
    // is ended then, so that the test says so instead of hanging.
    bool waited = false, ended = false;
    std::thread watch;
    request.after_start = [&](int pid) {
      if (!c.fifo) return;
      // A pidfd stays this run's process once it is reaped.
      const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      watch = std::thread([&, pid, process] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pollfd end{process, POLLIN, 0};
        while (!(ended = ::poll(&end, 1, 1) > 0) && !(waited = waits_in_call(pid, SYS_openat)) &&
               std::chrono::steady_clock::now() < deadline) {
        }
        if (!ended) ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
        ::close(process);
      });
    };
    const Outcome outcome = run(request);
    if (watch.joinable()) watch.join();
    EXPECT_FALSE(waited) << "the program waited on the FIFO";
    if (c.fifo) {
      EXPECT_TRUE(ended || waited) << "the program neither ended nor waited in its open";
    }
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(printable(outcome.standard_output.substr(outcome.standard_output.size() -
                                                       std::min(outcome.standard_output.size(), c.output.size()))),
              printable(c.output));
    EXPECT_EQ(outcome.standard_error, c.error);
  }
}

// A copy of an old file that a killed save kept beside it: a read of the file
// says the file may be cut short, the next save puts the copy back.
TEST(HostSave, ACopyAKilledSaveKeptIsToldOfWhenReadAndPutBackByTheNextSave) {
  const BusyPicture picture = busy_picture(64, 48, 26);
  const std::string directory = scratch_directory();
  const std::string saved = directory + "/pic.512";
  write_file(directory + "/pic.gif", picture.gif);
  // Killed as it wrote a picture over a shorter file: the file is longer now.
  const std::vector<std::uint8_t> old_file = random_bytes(100000, 11);
  std::vector<std::uint8_t> torn = picture_file_of(picture.screen);
  torn.resize(300000);
  write_file(saved, torn);
  fs::create_hard_link(saved, directory + "/other.512");
  struct stat status {};
  ::stat(saved.c_str(), &status);
  const std::string copy = "pic.512.~old." + std::to_string(status.st_ino) + ".Ab12Cd";
  write_file(directory + "/" + copy, old_file);
  ::chmod((directory + "/" + copy).c_str(), 0600);

  const Outcome read = run({.program = VANTORO_PATH, .arguments = {"pic"}, .standard_input = "x",
                            .working_directory = directory, .trace = false, .dump = false});
  EXPECT_TRUE(read.standard_error.starts_with("pic.512: may be cut short: a save that did not end kept its old "
                                              "contents in " + copy + ", which the next save of it puts back\n"))
      << read.standard_error;
  EXPECT_TRUE(fs::exists(directory + "/" + copy)) << "a read took the copy away";

  // The save puts the old file back whole, then writes the new one: the
  // file as it is when the save makes its own copy, stopped at that call.
  testing_support::Run request{.program = DORVAN640.path, .arguments = {"pic"}, .standard_input = "q",
                               .working_directory = directory, .trace = false, .dump = false};
  std::vector<std::uint8_t> put_back;
  std::unique_ptr<CallWatch> watch;
  request.after_start = [&](int pid) {
    watch = std::make_unique<CallWatch>(pid, std::vector<long>{SYS_openat}, [&](const CallEntry& call) {
      if (!(call.arguments[2] & (O_CREAT | (O_TMPFILE & ~O_DIRECTORY)))) return false;
      put_back = read_file(saved);
      return true;
    });
  };
  const Outcome save = run(request);
  ASSERT_TRUE(watch);
  watch.reset();
  EXPECT_TRUE(put_back == old_file) << "before the new bytes, pic.512 held " << put_back.size() << " bytes, not the "
                                    << old_file.size() << " of the old file";
  EXPECT_EQ(save.exit_status, 0) << save.standard_error;
  EXPECT_EQ(save.standard_error,
            "pic.512: put back as it was before a save that did not end (from its copy " + copy + ")\n");
  EXPECT_EQ(picture_file_difference(picture_file_of(picture.screen), read_file(saved)), "");
  EXPECT_TRUE(fs::equivalent(saved, directory + "/other.512"));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
  EXPECT_EQ(joined({names.begin(), names.end()}), joined({"other.512", "pic.512", "pic.gif"}));
}

// A name the programs tell of on standard error reaches the terminal quoted,
// its control characters escaped, as coreutils shows it.
TEST(HostFiles, TheNameOfAFileThatCannotBeReadOrSavedIsQuoted) {
  const auto picture = small_gif(4, 2);
  {
    SCOPED_TRACE("vantoro, a name with an escape");
    const Outcome outcome = run({.program = VANTORO_PATH, .arguments = {"a\x1b]0;x\ab"}, .dump = false});
    EXPECT_EQ(printable(outcome.standard_error),
              printable("vantoro: cannot read 'a'$'\\033'']0;x'$'\\a''b.512': No such file or directory\n"));
  }
  {
    SCOPED_TRACE("dorvan640, a name with a tab, saved where a folder is");
    const std::string directory = scratch_directory();
    write_file(directory + "/a\tb.gif", picture);
    fs::create_directory(directory + "/a\tb.512");
    const Outcome outcome = run({.program = DORVAN640.path, .arguments = {"a\tb"}, .standard_input = "q",
                                 .working_directory = directory, .trace = false, .dump = false});
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(printable(outcome.standard_error),
              printable("dorvan640: cannot save 'a'$'\\t''b.512': Is a directory\n"));
  }
}

// ---------------------------------------------------------------------------
// Settings and the files of the simulation.

TEST(HostObservation, WhatCannotBeWrittenIsToldAndTheStatusSaysSo) {
  // Each case spoils one place the program writes to and expects its status and the one line that
  // names the setting or stream, the path if there is one, and the system's reason.
  struct ObservationCase {
    const char* label;
    std::map<std::string, std::string> environment;
    std::string output;  // standard output: a path, or "" for closed
    char mode;
    int status;
    std::string error;
  };
  // The two statuses tell the kinds of failure apart: a path that cannot be created is a bad
  // setting, while one that opens but takes no data is a failed write. On Linux /dev/full opens
  // normally and fails each write with "No space left on device", so it reaches the second kind
  // without filling a disk.
  const std::vector<ObservationCase> cases = {
      {"dump to a full device", {{"Z100_DUMP", "/dev/full"}}, "/dev/null", 'I', WRITE_FAILED,
       "Z100_DUMP: cannot write /dev/full: No space left on device\n"},
      {"trace to a full device", {{"Z100_TRACE", "/dev/full"}}, "/dev/null", 'I', WRITE_FAILED,
       "Z100_TRACE: cannot write /dev/full: No space left on device\n"},
      {"dump into a missing folder", {{"Z100_DUMP", "/no/such/dir/x"}}, "/dev/null", 'I', BAD_SETTING,
       "Z100_DUMP: cannot create /no/such/dir/x: No such file or directory\n"},
      {"trace into a missing folder", {{"Z100_TRACE", "/no/such/dir/x"}}, "/dev/null", 'I', BAD_SETTING,
       "Z100_TRACE: cannot create /no/such/dir/x: No such file or directory\n"},
      {"standard output full, mode D", {}, "/dev/full", 'D', WRITE_FAILED,
       "standard output: cannot write: No space left on device\n"},
      {"standard output closed, mode D", {}, "", 'D', WRITE_FAILED,
       "standard output: cannot write: Bad file descriptor\n"},
      {"standard output full, mode I", {}, "/dev/full", 'I', WRITE_FAILED,
       "standard output: cannot write: No space left on device\n"},
  };
  const auto picture = small_gif(4, 2);
  for (const ObservationCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The run's own trace and dump are turned off, so that the settings in the case are the ones
    // under test.
    testing_support::Run request{.program = DORVAN640.path, .arguments = {"pic", std::string(1, c.mode)},
                                 .environment = c.environment, .trace = false, .dump = false};
    // An empty path cannot be opened as the output, so it stands for a descriptor that is closed
    // before the program starts; writes to it then fail as a bad file descriptor.
    if (c.output.empty()) request.output = StandardOutput::closed;
    request.output_file = c.output;
    const Outcome outcome = run_with_file(request, "pic.GIF", &picture);
    EXPECT_EQ(outcome.exit_status, c.status);
    EXPECT_EQ(outcome.standard_error, c.error);
    // The program must report the missing folder and not create it.
    EXPECT_FALSE(fs::exists("/no/such/dir"));
  }
}

TEST(HostObservation, ATraceThatCouldBeWrittenEndsWithTheStatusOfTheProcess) {
  // The dump fails: the trace, whole, says the run ended with 4.
  const auto picture = small_gif(4, 2);
  // The trace is left on here while the dump goes to /dev/full, so one output fails and the other
  // can record it.
  const Outcome outcome = run_with_file(
      {.program = DORVAN640.path, .arguments = {"pic", "D"}, .environment = {{"Z100_DUMP", "/dev/full"}}}, "pic.GIF",
      &picture);
  EXPECT_EQ(outcome.exit_status, WRITE_FAILED);
  EXPECT_EQ(outcome.standard_output, "Image is:  4 x 2 pixels, 4 colors.\n" + FAREWELL);
  // In mode D the trace holds this single line. It must give the final status, so it can be
  // written only once the failure of the dump is known.
  EXPECT_EQ(joined(outcome.trace), joined({"exit 4"}));
}

TEST(HostObservation, AScreenPictureOrADumpThatDoesNotFitLeavesTheLastOneWhole) {
  // Noise on every dot makes a PNG of hundreds of kilobytes, and a dump is
  // 576 KiB: 8 KiB free cuts either in the middle.
  for (const char* variable : {"Z100_SCREEN", "Z100_DUMP"}) {
    SCOPED_TRACE(variable);
    ScratchDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs to fill (" << disk.why_not() << ")";
    const std::string path = disk.directory() + "/earlier";
    const std::vector<std::uint8_t> earlier = random_bytes(1000, 3);
    write_file(path, earlier);
    ASSERT_TRUE(disk.leave_free(8 * 1024));
    const std::vector<std::uint8_t> gif = busy_picture(640, 480, 4).gif;
    // The picture lies in the run's own folder and just the file named by the variable is on the
    // small disk, so nothing else can fail for want of room.
    const Outcome outcome = run_with_file(
        {.program = DORVAN640.path, .arguments = {"pic"}, .environment = {{variable, path}}, .dump = false}, "pic.GIF",
        &gif);
    EXPECT_EQ(outcome.exit_status, WRITE_FAILED);
    // The failure is told at the end: the program still shows its picture and says goodbye before
    // the status reports the lost file.
    EXPECT_TRUE(outcome.standard_output.ends_with(FAREWELL)) << printable(outcome.standard_output);
    EXPECT_EQ(outcome.standard_error, std::string(variable) + ": cannot write " + path + ": No space left on device\n");
    // An ASSERT, because back() on an empty trace is undefined.
    ASSERT_FALSE(outcome.trace.empty());
    EXPECT_EQ(outcome.trace.back(), "exit 4");
    EXPECT_TRUE(read_file(path) == earlier) << "the earlier file was cut";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk.directory())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // The half-written new file must be gone as well, leaving the earlier file and the filler.
    EXPECT_EQ(joined(names), joined({"earlier", "filler"}));
  }
}

TEST(HostObservation, TheDumpAndTheScreenPictureFollowLinksAsASaveDoes) {
  // An empty written means that the write must be refused and the victim left alone; otherwise it
  // names the link's target, where the file must appear.
  struct LinkCase {
    const char* label;
    const char* variable;
    Entries entries;
    const char* name;          // the variable's file, under the run's folder
    int status;
    std::string error;         // after "VARIABLE: ", with the path
    const char* written = "";  // where the file must land
    bool needs_other_users = false;
  };
  // The same refusal has two statuses: for the dump it is a bad setting that "cannot create" the
  // file, for the screen picture a failed write that "cannot write" it. In the first two cases the
  // target does not exist yet, so it must be created through the link.
  const std::vector<LinkCase> cases = {
      {"the dump through a link writes its target", "Z100_DUMP",
       {folder("kept", 0755), link("dump.bin", "kept/dump.bin")}, "dump.bin", 0, "", "kept/dump.bin"},
      {"the screen picture through a link writes its target", "Z100_SCREEN",
       {folder("kept", 0755), link("screen.png", "kept/screen.png")}, "screen.png", 0, "", "kept/screen.png"},
      {"the dump does not follow another user's link in a shared folder", "Z100_DUMP",
       Entries{SHARED} + VICTIM_ENTRIES + Entries{link("dump.bin", VICTIM, "nobody")}, "dump.bin", BAD_SETTING,
       "cannot create", "", true},
      {"nor does the screen picture", "Z100_SCREEN",
       Entries{SHARED} + VICTIM_ENTRIES + Entries{link("screen.png", VICTIM, "nobody")}, "screen.png",
       WRITE_FAILED, "cannot write", "", true},
  };
  const auto picture = small_gif(4, 2);
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Goes on to the next case instead of skipping the test, so that the cases about the user's
    // own links count without root.
    if (c.needs_other_users && unprivileged_user().empty()) {
      std::printf("skipped: %s (not root, or no user 'nobody': cannot make another user's link)\n", c.label);
      continue;
    }
    const std::string directory = scratch_directory();
    for (std::size_t i = 0; i < c.entries.size(); ++i) make_entry(directory, c.entries[i], static_cast<unsigned>(i));
    // Without a victim in the case this is the default state, which does no harm, as it is
    // compared only in cases that expect a refusal, and those have one.
    const FileState victim = state_of(directory + "/" + VICTIM);
    const std::string path = directory + "/" + c.name;
    write_file(directory + "/pic.GIF", picture);
    // The key is x and not the q that saves a picture, so the one file under test is that of the
    // variable.
    const Outcome outcome = run({.program = DORVAN640.path, .arguments = {"pic"}, .environment = {{c.variable, path}},
                                 .standard_input = "x", .working_directory = directory, .dump = false});
    EXPECT_EQ(outcome.exit_status, c.status);
    EXPECT_EQ(outcome.standard_error,
              c.error.empty() ? "" : std::string(c.variable) + ": " + c.error + " " + path + ": Permission denied\n");
    // A new file renamed over the link's own name would have taken its place, so this tells
    // writing through the link from replacing it.
    EXPECT_TRUE(fs::is_symlink(path)) << c.name << " is no longer a link";
    if (*c.written) {
      const std::vector<std::uint8_t> written = read_file(directory + "/" + c.written);
      if (std::string(c.variable) == "Z100_DUMP") {
        EXPECT_EQ(written.size(), DUMP_BYTES);
      } else {
        // A PNG file opens with a signature of 8 bytes, and the first four are compared. The size
        // is tested first, so the iterators stay inside a short or empty file. The escape \x89
        // ends before the P, which is no hex digit.
        EXPECT_TRUE(written.size() > 8 && std::string(written.begin(), written.begin() + 4) == "\x89PNG")
            << c.written << " is no PNG file";
      }
    } else {
      EXPECT_TRUE(state_of(directory + "/" + VICTIM) == victim) << VICTIM << " changed";
    }
  }
}

// Run as root, as CI runs: the trace and the dump keep the saves' rules in
// shared folders (links, files others made, second names), MS-DOS's
// read-only files, and names that must be folders; a name on standard error
// is quoted as coreutils quotes it.
TEST(HostObservation, TheTraceAndTheDumpKeepTheRulesOfASave) {
  struct RuleCase {
    const char* label;
    const char* variable;
    Entries entries;
    std::string name;          // the variable's file, under the run's folder (or absolute)
    std::string error;         // after "VARIABLE: cannot create ", the quoted name and ": "
    std::string kept = "";     // a file that must stay as it was
    bool needs_other_users = false;
  };
  const std::vector<RuleCase> cases = {
      {"the trace does not follow another user's link in a shared folder", "Z100_TRACE",
       Entries{SHARED} + VICTIM_ENTRIES + Entries{link("trace.txt", VICTIM, "nobody")}, "trace.txt",
       "Permission denied", VICTIM, true},
      {"the trace does not replace a file its owner made read-only", "Z100_TRACE", {file("trace.txt", 0444)},
       "trace.txt", "Permission denied", "trace.txt"},
      {"the trace does not go into a file another user made in a shared folder", "Z100_TRACE",
       {SHARED, file("trace.txt", 0666, "nobody")}, "trace.txt", "Permission denied", "trace.txt", true},
      {"nor does the dump", "Z100_DUMP", {SHARED, file("dump.bin", 0666, "nobody")}, "dump.bin", "Permission denied",
       "dump.bin", true},
      // Anyone could have made that name, were the host's guard off.
      {"the dump does not rewrite a file through a second name in a shared folder", "Z100_DUMP",
       Entries{SHARED} + VICTIM_ENTRIES + Entries{hard_link("dump.bin", VICTIM)}, "dump.bin",
       "Operation not permitted", VICTIM},
      {"a name ending in a slash is no new file", "Z100_DUMP", {}, "newdump/", "Is a directory"},
      {"nor an existing one", "Z100_DUMP", {file("t0", 0644)}, "t0/", "Not a directory", "t0"},
      {"a link's text ending in a slash likewise", "Z100_TRACE", {file("t0", 0644), link("t1", "t0/")}, "t1",
       "Not a directory", "t0"},
  };
  const auto picture = small_gif(4, 2);
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_other_users && unprivileged_user().empty()) {
      std::printf("skipped: %s (not root, or no user 'nobody': cannot make another user's file)\n", c.label);
      continue;
    }
    const std::string directory = scratch_directory();
    for (std::size_t i = 0; i < c.entries.size(); ++i) make_entry(directory, c.entries[i], static_cast<unsigned>(i));
    const FileState kept = c.kept.empty() ? FileState{} : state_of(directory + "/" + c.kept);
    write_file(directory + "/pic.GIF", picture);
    const Outcome outcome = run({.program = DORVAN640.path, .arguments = {"pic", "D"},
                                 .environment = {{c.variable, c.name}}, .working_directory = directory,
                                 .trace = false, .dump = false});
    EXPECT_EQ(outcome.exit_status, BAD_SETTING);
    EXPECT_EQ(outcome.standard_error, std::string(c.variable) + ": cannot create " + c.name + ": " + c.error + "\n");
    if (!c.kept.empty()) {
      const FileState now = state_of(directory + "/" + c.kept);
      EXPECT_TRUE(now == kept) << c.kept << " changed: " << described(kept) << " -> " << described(now);
    }
    std::set<std::string> names, wanted{"pic.GIF"};
    for (const Entry& entry : c.entries) wanted.insert(entry.path);
    wanted.erase(".");
    for (const auto& entry : fs::recursive_directory_iterator(directory))
      names.insert(entry.path().lexically_relative(directory).string());
    EXPECT_EQ(joined({names.begin(), names.end()}), joined({wanted.begin(), wanted.end()})) << "the entries after";
  }
}

TEST(HostObservation, ANameOnStandardErrorIsQuotedAsCoreutilsQuotesIt) {
  // ls --quoting-style=shell-escape: plain names as they are, others in
  // single quotes, a control character or a byte that is no character as
  // $'\ooo' (or $'\a', $'\t' ...) outside them, a lone single quote in
  // double quotes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/no/such/plain-name_1.bin", "/no/such/plain-name_1.bin"},
      {"/no/such/a b", "'/no/such/a b'"},
      {"/no/such/it's", "\"/no/such/it's\""},
      {"/no/such/\x1b]0;title\a", "'/no/such/'$'\\033'']0;title'$'\\a'"},
      {"/no/such/tab\there", "'/no/such/tab'$'\\t''here'"},
      {"/no/such/\xff", "'/no/such/'$'\\377'"},
      {"/no/such/caf\xc3\xa9", "/no/such/caf\xc3\xa9"},
  };
  const auto picture = small_gif(4, 2);
  for (const auto& [name, shown] : cases) {
    SCOPED_TRACE(printable(name));
    const Outcome outcome = run_with_file(
        {.program = DORVAN640.path, .arguments = {"pic", "D"}, .environment = {{"Z100_TRACE", name}}, .trace = false,
         .dump = false},
        "pic.GIF", &picture);
    EXPECT_EQ(outcome.exit_status, BAD_SETTING);
    EXPECT_EQ(printable(outcome.standard_error),
              printable("Z100_TRACE: cannot create " + shown + ": No such file or directory\n"));
  }
}

// The reading end of a FIFO, opened before the program starts, so that the
// program finds its reader there; read to its end on a thread of the test
// when `reads`, else held open unread until joined. A writing end of the
// test's own stays open until then: the reader meets the end of the data
// only once the program has ended, and no open waits for the other end.
class FifoReader {
 public:
  FifoReader(const std::string& path, bool reads) {
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) return;
    keeper_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ::fcntl(reader_, F_SETFL, 0);  // reads wait for data from here on
    if (!reads) return;
    thread_ = std::thread([this] {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(reader_, buffer, sizeof buffer)) > 0) got_.append(buffer, static_cast<std::size_t>(n));
    });
  }
  // The bytes read, once the program has ended.
  const std::string& join() {
    close_if_open(keeper_);
    if (thread_.joinable()) thread_.join();
    close_if_open(reader_);
    return got_;
  }
  ~FifoReader() { join(); }

 private:
  static void close_if_open(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
  }

  int reader_ = -1;
  int keeper_ = -1;
  std::string got_;
  std::thread thread_;
};

// A FIFO, a device or the process's own standard output takes the dump
// straight through, whole, after what the program wrote there; a FIFO takes
// the trace as the run goes.
TEST(HostObservation, TheDumpGoesStraightThroughAFifoOrStandardOutput) {
  const auto picture = small_gif(4, 2);
  const std::string lines = "Image is:  4 x 2 pixels, 4 colors.\n" + FAREWELL;
  const std::string zeros(DUMP_BYTES, '\0');
  for (const char* variable : {"Z100_DUMP", "Z100_TRACE"}) {
    SCOPED_TRACE(std::string(variable) + ", a FIFO whose reader was there first");
    const std::string directory = scratch_directory();
    const std::string fifo = directory + "/d";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    FifoReader reader(fifo, true);
    write_file(directory + "/pic.GIF", picture);
    // Mode D touches no port, mode I many.
    const bool dump = std::string(variable) == "Z100_DUMP";
    const Outcome outcome = run({.program = DORVAN640.path, .arguments = {"pic", dump ? "D" : "I"},
                                 .environment = {{variable, "d"}}, .standard_input = "x",
                                 .working_directory = directory, .trace = false, .dump = false});
    const std::string& got = reader.join();
    EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    EXPECT_EQ(outcome.standard_error, "");
    if (dump) {
      EXPECT_EQ(got.size(), DUMP_BYTES);
      EXPECT_TRUE(got == zeros);
    } else {
      EXPECT_TRUE(got.find("\nkey 78\n") != std::string::npos && got.ends_with("\nexit 0\n")) << printable(got);
    }
  }
  for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
    SCOPED_TRACE(std::string(name) + ", standard output a pipe");
    const Outcome outcome = run_with_file({.program = DORVAN640.path, .arguments = {"pic", "D"},
                                           .environment = {{"Z100_DUMP", name}}, .trace = false, .dump = false},
                                          "pic.GIF", &picture);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    EXPECT_EQ(outcome.standard_error, "");
    EXPECT_TRUE(outcome.standard_output == lines + zeros) << outcome.standard_output.size() << " bytes";
  }
  for (const char* name : {"/dev/stdout", "/proc/self/fd/1"}) {
    SCOPED_TRACE(std::string(name) + ", standard output a file");
    const std::string directory = scratch_directory();
    const std::string output = directory + "/out";
    write_file(output, {});
    struct stat before {};
    ::stat(output.c_str(), &before);
    testing_support::Run request{.program = DORVAN640.path, .arguments = {"pic", "D"},
                                 .environment = {{"Z100_DUMP", name}}, .working_directory = directory,
                                 .trace = false, .dump = false};
    request.output_file = output;
    write_file(directory + "/pic.GIF", picture);
    const Outcome outcome = run(request);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.standard_error;
    EXPECT_EQ(outcome.standard_error, "");
    const std::vector<std::uint8_t> written = read_file(output);
    EXPECT_TRUE(std::string(written.begin(), written.end()) == lines + zeros)
        << written.size() << " bytes: the program's lines, then the dump, wanted";
    struct stat after {};
    ::stat(output.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the output file was replaced";
  }
}

// The way out waits a second, then a tenth at a time, for an output that
// does not move; a dump into a FIFO that nobody reads is given up then.
TEST(HostObservation, ADumpIntoAFifoNobodyReadsIsGivenUpAfterABreak) {
  const auto picture = small_gif(4, 2);
  const std::string directory = scratch_directory();
  const std::string fifo = directory + "/d";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Opened to read, never read: the program's open goes through, its
  // writes fill the FIFO and wait.
  FifoReader opener(fifo, false);
  bool waited = false, ended = false;
  std::chrono::steady_clock::duration after_break{};
  std::thread breaker;
  testing_support::Run request{.program = DORVAN640.path, .arguments = {"pic", "D"},
                               .environment = {{"Z100_DUMP", fifo}}, .working_directory = directory,
                               .trace = false, .dump = false};
  write_file(directory + "/pic.GIF", picture);
  request.after_start = [&](int pid) {
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    breaker = std::thread([&, pid, process] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!(waited = waits_in_call(pid, SYS_write)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto sent = std::chrono::steady_clock::now();
      ::syscall(SYS_pidfd_send_signal, process, waited ? SIGINT : SIGKILL, nullptr, 0);
      pollfd end{process, POLLIN, 0};
      ended = ::poll(&end, 1, 20000) > 0;
      after_break = std::chrono::steady_clock::now() - sent;
      // Only so that a program that waits on fails the test instead of hanging it.
      if (!ended) ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
      ::close(process);
    });
  };
  const Outcome outcome = run(request);
  breaker.join();
  opener.join();
  ASSERT_TRUE(waited) << "never waited in a write of the dump";
  EXPECT_TRUE(ended) << "the break did not end the wait";
  EXPECT_LT(after_break, std::chrono::seconds(5));
  EXPECT_EQ(outcome.exit_status, WRITE_FAILED);
  EXPECT_EQ(outcome.standard_error, "Z100_DUMP: cannot write " + fifo + ": Interrupted system call\n");
}

// The value 7 is one digit where each of the three settings wants at least two, so one bad value
// serves for all.
TEST(HostObservation, ARefusedSettingGivesItsOwnDefaultAsTheExample) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Z100_FILL", "two hex digits wanted, as 00"},
      {"Z100_VIDEO_CONTROL", "two hex digits wanted, as 78"},
      {"Z100_ID", "two bytes in hex wanted, as E9,E9"},
  };
  const auto picture = small_gif(4, 2);
  for (const auto& [variable, wanted] : cases) {
    const Outcome outcome = run_with_file(
        {.program = DORVAN640.path, .arguments = {"pic", "D"}, .environment = {{variable, "7"}}}, "pic.GIF", &picture);
    EXPECT_EQ(outcome.exit_status, BAD_SETTING);
    // The whole line is compared, including the example at its end, which differs from setting to
    // setting.
    EXPECT_EQ(outcome.standard_error, variable + ": " + wanted + "\n");
  }
}

// The empty text and "00" are among the refused values: the setting is taken as exact text and not
// read as a number, or "00" would pass for 0.
TEST(HostObservation, Z100WindowTakesOnlyZeroOrOne) {
  const auto picture = small_gif(4, 2);
  for (const char* value : {"0", "1", "2", "no", "", "00"}) {
    SCOPED_TRACE(std::string("Z100_WINDOW=\"") + value + "\"");
    const bool taken = std::string(value) == "0" || std::string(value) == "1";
    const Outcome outcome = run_with_file(
        {.program = DORVAN640.path, .arguments = {"pic", "D"}, .environment = {{"Z100_WINDOW", value}}}, "pic.GIF",
        &picture);
    EXPECT_EQ(outcome.exit_status, taken ? 0 : BAD_SETTING);
    // A refused value leaves standard output empty, so the setting is checked before the program
    // prints anything, even in mode D, which shows no picture.
    EXPECT_EQ(outcome.standard_output, taken ? "Image is:  4 x 2 pixels, 4 colors.\n" + FAREWELL : "");
    EXPECT_EQ(outcome.standard_error, taken ? "" : "Z100_WINDOW: 0 or 1 wanted\n");
  }
}

}  // namespace
