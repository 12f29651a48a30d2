// The walk of a name, one entry at a time through open folders, so that the
// file opened is the one the walk found. MS-DOS's names are found case-blind;
// a link is followed as the host follows it, but for the rules of shared
// folders (shared_folder.cpp): the kernel's own guard is not there for a
// program that walks links itself.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "platform/file_parts.h"

namespace z100 {

namespace {

constexpr int LINK_LIMIT = 40;  // as the host's own limit on links in a path

// A folder is held to walk on from it, not to read it: O_PATH also passes
// folders that may be searched but not listed. The page's file system has
// no O_PATH.
#ifdef __EMSCRIPTEN__
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#endif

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
  bool typed;        // part of the name given, not of a link's text
  bool folder_only;  // a slash follows it at the end of a name or a link's text
};

// The components of `path` in front of those still to walk. A slash at the
// end asks for a folder, as the host takes it: the last component inherits
// that from the link whose text this is.
void walk_next(std::deque<Component>& pending, const std::string& path, bool typed, bool folder_only) {
  std::vector<Component> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string text = path.substr(start, end - start);
    if (!text.empty() && text != ".") components.push_back({text, typed, false});
    start = end + 1;
  }
  if (!components.empty()) {
    bool ends_in_slash = !path.empty() && path.back() == '/';
    components.back().folder_only = folder_only || ends_in_slash;
  }
  pending.insert(pending.begin(), components.begin(), components.end());
}

// /proc/self/fd/N (and so /dev/stdout, /dev/fd/N) names a descriptor of
// this process: its link's text is no name to walk ("pipe:[N]"), or names a
// file that the descriptor has at its own offset. The descriptor itself is
// taken, so that what is written goes after what the program wrote there.
int own_descriptor_named(int folder, const std::string& entry) {
#ifdef __EMSCRIPTEN__
  (void)folder, (void)entry;
  return -1;
#else
  if (entry.empty() || entry.size() > 9 || !std::all_of(entry.begin(), entry.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return -1;
  struct stat here, own;
  if (fstat(folder, &here) != 0 || stat("/proc/self/fd", &own) != 0) return -1;
  if (here.st_dev != own.st_dev || here.st_ino != own.st_ino) return -1;
  int number = std::stoi(entry);
  return fcntl(number, F_GETFD) >= 0 ? number : -1;
#endif
}

}  // namespace

bool walk(const std::string& name, Match match, Place& place) {
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  bool absolute = name[0] == '/';
  Descriptor folder(open(absolute ? "/" : ".", FOLDER_FLAGS));
  if (folder.get() < 0) return false;
  std::deque<Component> pending;
  walk_next(pending, name, true, false);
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
      // As an open that creates: a name that must be a folder is none.
      if (component.folder_only) {
        errno = EISDIR;
        return false;
      }
      place = {std::move(folder), entry, false, {}, folder_status, found};
      return true;
    }
    if (component.text != ".." && S_ISLNK(status.st_mode)) {
      if (!may_follow(folder_status, status)) {
        errno = EACCES;
        return false;
      }
      if (last && !component.folder_only) {
        int own = own_descriptor_named(folder.get(), entry);
        if (own >= 0) {
          place = {std::move(folder), entry, true, status, folder_status, found, own};
          return true;
        }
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
      walk_next(pending, text, false, component.folder_only);
      if (pending.empty()) break;  // a link to "/" or "."
      continue;
    }
    if (last && component.text != "..") {
      if (component.folder_only && !S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
      place = {std::move(folder), entry, true, status, folder_status, found};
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

}  // namespace z100
