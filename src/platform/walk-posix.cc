// The walk from a name to the file it leads to on POSIX systems, one name at
// a time from a directory held open, and the opens that rest on it.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "platform/posix.h"

namespace autoreg::os {

namespace {

// The system's own limit on links followed in one name.
constexpr int kMaxLinks = 40;

// The most directories that a run keeps open once entered: far more than the
// ways to its files go through, and far fewer than any limit of open files.
constexpr std::size_t kMostEntered = 64;

// The names that make up `path`, empty ones left out.
std::deque<std::string> names_in(const std::string& path) {
  std::deque<std::string> names;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) {
      names.push_back(path.substr(at, end - at));
    }
    at = end + 1;
  }
  return names;
}

std::string joined(const std::string& dir, const std::string& name) {
  if (dir.empty()) {
    return name;
  }
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A directory that a walk went into, held open (O_PATH) to the end of the run
// or the identity change, and its status, read once, when first asked for.
struct Entered {
  int fd = -1;
  bool looked_at = false;
  struct stat status {};
};

// The directories entered so far, each by the names that the walks went down
// from the root to it, each without following a link ("/" for the root): a
// later walk down the same names goes on in the directory that the first one
// entered and judged, whatever those names come to lead to meanwhile.
std::map<std::string, Entered>& entered() {
  static std::map<std::string, Entered> directories;
  return directories;
}

// Whether the walks keep the directories they enter (keep_entered_directories).
bool& keeping() {
  static bool keep = false;
  return keep;
}

// The way from a name through its directories and symbolic links to a file.
// The directory it ends in is held open: the walk's own, closed with the walk
// unless taken, or one entered, which the run keeps.
struct Walk {
  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() { drop(); }

  void drop() {
    if (dir >= 0 && own) {
      ::close(dir);
    }
    dir = -1;
    own = false;
  }

  // The directory for the caller to keep and close: a descriptor of its own
  // where the run keeps it too; -1, with errno, where there is none.
  int take() {
    int fd = own ? dir : retry([&] { return fcntl(dir, F_DUPFD_CLOEXEC, 0); });
    own = false;
    dir = -1;
    return fd;
  }

  // Goes on in `fd`, found by the names `from_root`.
  void go_to(int fd, bool owned, std::string from_root) {
    drop();
    dir = fd;
    own = owned;
    down = std::move(from_root);
  }

  int dir = -1;                                      // holds `name`, O_PATH
  bool own = false;                                  // `dir` is the walk's to close
  std::string down;                                  // the names to `dir` from the
                                                     // root; "" where begun elsewhere
  std::string dir_shown;                             // "" for the current one
  std::string name;                                  // none: `dir` itself
  std::string file;                                  // where the links lead
  bool exists = true;                                // false: a name to create
  struct stat status {};                             // the file's, not a link's
  std::vector<std::pair<std::string, uid_t>> links;  // each link and its owner
};

// Goes on in the directory `fd` just opened, found by the names `from_root`:
// kept for the run where it was found from the root and there is room.
void enter(int fd, const std::string& from_root, Walk& walk) {
  bool keep = keeping() && !from_root.empty() && entered().size() < kMostEntered;
  if (keep) {
    entered()[from_root].fd = fd;
  }
  walk.go_to(fd, !keep, from_root);
}

// Goes on in the directory entered before by the names `from_root`; false
// where there is none.
bool enter_again(const std::string& from_root, Walk& walk) {
  auto known = from_root.empty() ? entered().end() : entered().find(from_root);
  if (known == entered().end()) {
    return false;
  }
  walk.go_to(known->second.fd, false, from_root);
  return true;
}

// The status of the directory the walk is in, read once for one entered.
bool status_of_dir(const Walk& walk, struct stat& status) {
  auto known =
      walk.own || walk.down.empty() ? entered().end() : entered().find(walk.down);
  if (known == entered().end()) {
    return fstat(walk.dir, &status) == 0;
  }
  Entered& dir = known->second;
  if (!dir.looked_at && fstat(dir.fd, &dir.status) != 0) {
    return false;
  }
  dir.looked_at = true;
  status = dir.status;
  return true;
}

bool start(bool at_root, Walk& walk) {
  walk.dir_shown = at_root ? "/" : "";
  std::string from_root = at_root ? "/" : "";
  if (enter_again(from_root, walk)) {
    return true;
  }
  walk.drop();
  int fd =
      retry([&] { return open(at_root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) {
    return false;
  }
  enter(fd, from_root, walk);
  return true;
}

// The absolute name of the current directory, once take_current_directory()
// has taken it; empty until then.
std::string& current_directory() {
  static std::string name;
  return name;
}

// The name that the link `name` in `dir` holds; false, with errno, if it
// cannot be read.
bool read_link_at(int dir, const std::string& name, std::string& target) {
  char text[PATH_MAX];
  ssize_t size = readlinkat(dir, name.c_str(), text, sizeof text);
  if (size < 0) {
    return false;
  }
  if (size == 0 || static_cast<std::size_t>(size) >= sizeof text) {
    errno = size == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  target.assign(text, static_cast<std::size_t>(size));
  return true;
}

// Puts the names that the link `name` in the walk's directory holds in front
// of `rest`, starting again at the root where the link's name is absolute.
bool follow(const std::string& name, const struct stat& status,
            std::deque<std::string>& rest, Walk& walk) {
  std::string target;
  if (walk.links.size() >= kMaxLinks) {
    errno = ELOOP;
    return false;
  }
  if (!read_link_at(walk.dir, name, target)) {
    return false;
  }
  walk.links.emplace_back(joined(walk.dir_shown, name), status.st_uid);
  std::deque<std::string> more = names_in(target);
  rest.insert(rest.begin(), more.begin(), more.end());
  return target[0] != '/' || start(true, walk);
}

// What became of an attempt to go down into a directory.
enum class Descent { entered, no_directory, failed };

// Goes down into the directory `name`, never through a link put in its place:
// into the one entered before by the same names where there is one.
// `no_directory` where `name` is a link or no directory (errno ENOTDIR).
Descent try_descend(const std::string& name, Walk& walk) {
  std::string from_root = walk.down.empty() ? "" : joined(walk.down, name);
  std::string shown = joined(walk.dir_shown, name);
  if (enter_again(from_root, walk)) {
    walk.dir_shown = shown;
    return Descent::entered;
  }
  int next = retry([&] {
    return openat(walk.dir, name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  });
  if (next < 0) {
    return errno == ENOTDIR ? Descent::no_directory : Descent::failed;
  }
  enter(next, from_root, walk);
  walk.dir_shown = shown;
  return Descent::entered;
}

bool descend(const std::string& name, Walk& walk) {
  return try_descend(name, walk) == Descent::entered;
}

// Starts the walk of `path` at the root, or where relative names are found:
// through the current directory's absolute name where it was taken, each
// directory entered without following a link (the name held none), so that
// the walk goes where the trust check looked. The names shown stay relative.
bool start_walk(const std::string& path, Walk& walk) {
  const std::string& here = current_directory();
  if (path[0] == '/' || here.empty()) {
    return start(path[0] == '/', walk);
  }
  if (!start(true, walk)) {
    return false;
  }
  for (const std::string& name : names_in(here)) {
    if (!descend(name, walk)) {
      return false;
    }
  }
  walk.dir_shown = "";
  return true;
}

// What the last name of a walk is to be.
enum class Last {
  followed,    // a file, a link there followed
  unfollowed,  // a file or nothing yet: a link there is not followed
  entered      // a directory, gone into (a link there followed)
};

// Walks `path` to its last name, following links on the way and, unless
// `last` says otherwise, a link that the last name is. A missing last name is
// `exists` false where it is `unfollowed`; otherwise, as any other failure,
// false with errno. Each directory on the way is tried as one first, and
// looked at only where it is none: a link to follow, or what the last name is.
bool walk_to(const std::string& path, Last last, Walk& walk) {
  if (!nameable(path) || path.empty()) {
    errno = path.empty() ? ENOENT : errno;
    return false;
  }
  std::deque<std::string> rest = names_in(path);
  if (!start_walk(path, walk)) {
    return false;
  }
  while (!rest.empty()) {
    std::string name = rest.front();
    rest.pop_front();
    if (name == ".") {
      continue;
    }
    bool at_last = rest.empty();
    if (!at_last || last == Last::entered) {
      Descent descent = try_descend(name, walk);
      if (descent != Descent::no_directory) {
        if (descent == Descent::failed) {
          return false;
        }
        continue;
      }
    }
    struct stat status;
    if (fstatat(walk.dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (at_last && errno == ENOENT && last == Last::unfollowed) {
        walk.exists = false;
        status = {};
      } else {
        return false;
      }
    } else if (S_ISLNK(status.st_mode) && !(at_last && last == Last::unfollowed)) {
      if (!follow(name, status, rest, walk)) {
        return false;
      }
      continue;
    }
    bool enter_last = last == Last::entered && S_ISDIR(status.st_mode);
    if (at_last && !enter_last) {
      walk.name = name;
      walk.status = status;
      walk.file = joined(walk.dir_shown, name);
      return true;
    }
    // No directory, or one put in its place since it was tried.
    if (!descend(name, walk)) {
      return false;
    }
  }
  walk.file = walk.dir_shown.empty() ? "." : walk.dir_shown;
  return status_of_dir(walk, walk.status);
}

// The first link of `walk` that someone made who could not have written a
// file owned by `owner` anyway: not root, not the user running the program,
// not that owner. Null when every link may be followed.
const std::pair<std::string, uid_t>* foreign_link(const Walk& walk, uid_t owner) {
  uid_t running = geteuid();
  for (const auto& link : walk.links) {
    if (link.second != 0 && link.second != running && link.second != owner) {
      return &link;
    }
  }
  return nullptr;
}

// Whether the file at the end of `walk`, whose status is `status`, may be
// opened: `file`, or the refusal, with errno EPERM. The path shown is the
// caller's own where no link was followed.
OpenFile judge(const std::string& path, const Walk& walk, const struct stat& status,
               bool directory) {
  OpenFile result;
  result.path = walk.links.empty() ? path : walk.file;
  bool fit = directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
  if (const auto* link = foreign_link(walk, status.st_uid)) {
    result.outcome = Opened::foreign_link;
    result.link = link->first;
    result.link_owner = std::to_string(link->second);
  } else if (!fit) {
    result.outcome = Opened::not_regular;
  } else {
    result.outcome = Opened::file;
    return result;
  }
  errno = EPERM;
  return result;
}

// Keeps the file just opened at `fd` only if it is still fit by `walk`'s
// rules (it may have been replaced since it was looked at), and gives it the
// blocking reads and writes of an ordinary open.
OpenFile settle(const std::string& path, int fd, const Walk& walk) {
  struct stat status;
  OpenFile result;
  result.path = walk.links.empty() ? path : walk.file;
  if (fstat(fd, &status) == 0) {
    result = judge(path, walk, status, false);
  }
  int flags = result.outcome == Opened::file ? fcntl(fd, F_GETFL) : -1;
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    result.fd = fd;
    return result;
  }
  if (result.outcome == Opened::file) {
    result.outcome = Opened::failed;
  }
  int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

// The directory of `path` as the caller names it, where no link was followed.
std::string directory_shown(const std::string& path, const Walk& walk) {
  if (!walk.links.empty()) {
    return walk.dir_shown.empty() ? "." : walk.dir_shown;
  }
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens the file that `path` leads to as open_in_place does, and, where
// `hold_dir`, keeps the directory it is in open for the caller.
OpenFile open_walked(const std::string& path, bool hold_dir) {
  OpenFile result;
  result.path = path;
  Walk walk;
  if (!walk_to(path, Last::followed, walk)) {
    return result;
  }
  // Refused before the open, which a device may already answer.
  result = judge(path, walk, walk.status, false);
  if (result.outcome != Opened::file) {
    return result;
  }
  int fd = retry([&] {
    return openat(walk.dir, walk.name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) {
    result.outcome = Opened::failed;
    return result;
  }
  result = settle(path, fd, walk);
  if (result.fd < 0 || !hold_dir) {
    return result;
  }
  int dir = walk.take();
  if (dir < 0) {
    int error = errno;
    ::close(result.fd);
    result.fd = -1;
    result.outcome = Opened::failed;
    errno = error;
    return result;
  }
  result.dir = {dir, directory_shown(path, walk)};
  result.name = walk.name;
  return result;
}

}  // namespace

OpenFile open_in_place(const std::string& path) {
  return open_walked(path, true);
}

OpenFile open_for_reading(const std::string& path) {
  return open_walked(path, false);
}

OpenFile open_directory(const std::string& path) {
  OpenFile result;
  result.path = path;
  Walk walk;
  if (!walk_to(path, Last::entered, walk)) {
    return result;
  }
  result = judge(path, walk, walk.status, true);
  if (result.outcome != Opened::file) {
    errno = result.outcome == Opened::not_regular ? ENOTDIR : errno;
    return result;
  }
  int dir = walk.take();
  if (dir < 0) {
    result.outcome = Opened::failed;
    return result;
  }
  result.dir = {dir, path};
  return result;
}

void keep_entered_directories() {
  keeping() = true;
}

void forget_entered_directories() {
  for (auto& dir : entered()) {
    ::close(dir.second.fd);
  }
  entered().clear();
}

namespace {

// The name that getcwd gives of the current directory; false, with errno,
// where there is none.
bool name_of_current(std::string& name) {
  std::vector<char> buffer(PATH_MAX);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE || buffer.size() >= (1u << 20)) {
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
  name = buffer.data();
  // Outside the process's root the name is no path at all.
  if (name.empty() || name[0] != '/') {
    errno = ENOENT;
    return false;
  }
  return true;
}

bool same_status(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the absolute `name`, walked from the root without following a
// link, leads to the directory whose status is `held`.
bool leads_to(const std::string& name, const struct stat& held) {
  Walk walk;
  if (!start(true, walk)) {
    return false;
  }
  for (const std::string& part : names_in(name)) {
    if (!descend(part, walk)) {
      return false;
    }
  }
  struct stat found;
  if (!status_of_dir(walk, found)) {
    return false;
  }
  if (!same_status(found, held)) {
    // A directory on the way was moved since the name was read.
    errno = ENOENT;
    return false;
  }
  return true;
}

}  // namespace

bool take_current_directory() {
  int here = retry([] { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (here < 0) {
    return false;
  }
  struct stat held;
  std::string name;
  bool found = fstat(here, &held) == 0 && name_of_current(name) && leads_to(name, held);
  int error = errno;
  ::close(here);
  errno = error;
  if (found) {
    current_directory() = name;
  }
  return found;
}

std::string whole_name(const std::string& path) {
  const std::string& here = current_directory();
  if (here.empty() || path.empty() || path[0] == '/') {
    return path;
  }
  return joined(here, path);
}

std::string final_target(const std::string& path) {
  Walk walk;
  if (!walk_to(path, Last::followed, walk) || foreign_link(walk, walk.status.st_uid)) {
    return path;
  }
  return walk.links.empty() ? path : walk.file;
}

namespace {

// Refuses a lock file that another name also leads to, or that belongs to
// someone who is neither the user running the program, nor root, nor the
// owner of the directory (who could replace it anyway): writing its counter
// would change a file that the run was not given.
OpenFile fit_for_lock(OpenFile file, const Walk& walk) {
  struct stat status, dir_status;
  if (file.fd < 0) {
    return file;
  }
  if (fstat(file.fd, &status) != 0 || !status_of_dir(walk, dir_status)) {
    file.outcome = Opened::failed;
  } else if (status.st_nlink != 1) {
    file.outcome = Opened::many_names;
  } else if (status.st_uid != 0 && status.st_uid != geteuid() &&
             status.st_uid != dir_status.st_uid) {
    file.outcome = Opened::foreign_owner;
    file.link_owner = std::to_string(status.st_uid);
  } else {
    return file;
  }
  int error = file.outcome == Opened::failed ? errno : EPERM;
  ::close(file.fd);
  file.fd = -1;
  errno = error;
  return file;
}

}  // namespace

OpenFile open_lock_file(const std::string& path, unsigned mode) {
  OpenFile result;
  result.path = path;
  // What stands there already is refused before the open: a link, which the
  // open would follow to create another file, or anything else not regular.
  Walk walk;
  if (!walk_to(path, Last::unfollowed, walk)) {
    return result;
  }
  if (walk.exists) {
    result = judge(path, walk, walk.status, false);
    if (result.outcome != Opened::file) {
      return result;
    }
  }
  int fd = retry([&] {
    return openat(walk.dir, walk.name.c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  mode & 07777);
  });
  if (fd < 0) {
    result.outcome = Opened::failed;
    return result;
  }
  return fit_for_lock(settle(path, fd, walk), walk);
}

}  // namespace autoreg::os
