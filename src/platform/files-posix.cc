// Files, names and directories on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/posix.h"

namespace autoreg::os {

namespace {

// The system's own limit on links followed in one name.
constexpr int kMaxLinks = 40;

// The name that the link `link` holds, taken from the link's directory when
// it is relative; false, with errno, if it cannot be read.
bool read_link(const std::string& link, std::string& next) {
  char target[PATH_MAX];
  ssize_t size = readlink(link.c_str(), target, sizeof target);
  if (size < 0) {
    return false;
  }
  if (static_cast<std::size_t>(size) >= sizeof target) {
    errno = ENAMETOOLONG;
    return false;
  }
  next.assign(target, static_cast<std::size_t>(size));
  std::size_t slash = link.rfind('/');
  if (next[0] != '/' && slash != std::string::npos) {
    next = link.substr(0, slash + 1) + next;
  }
  return true;
}

// The way from a name through its symbolic links to a file.
struct Walk {
  std::string file;                                  // where the links lead
  struct stat status {};                             // the file's, not a link's
  std::vector<std::pair<std::string, uid_t>> links;  // each link and its owner
};

// Follows the links from `path` to a name that is none; false, with errno,
// when a name on the way is missing or cannot be looked at, or the way is
// too long.
bool walk_links(const std::string& path, Walk& walk) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    if (lstat(current.c_str(), &walk.status) != 0) {
      return false;
    }
    if (!S_ISLNK(walk.status.st_mode)) {
      walk.file = current;
      return true;
    }
    walk.links.emplace_back(current, walk.status.st_uid);
    std::string next;
    if (!read_link(current, next)) {
      return false;
    }
    current = next;
  }
  errno = ELOOP;
  return false;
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
// opened: `file`, or the refusal, with errno EPERM.
OpenFile judge(const Walk& walk, const struct stat& status) {
  OpenFile result;
  result.path = walk.file;
  if (const auto* link = foreign_link(walk, status.st_uid)) {
    result.outcome = Opened::foreign_link;
    result.link = link->first;
    result.link_owner = std::to_string(link->second);
  } else if (!S_ISREG(status.st_mode)) {
    result.outcome = Opened::not_regular;
  } else {
    result.outcome = Opened::file;
    return result;
  }
  errno = EPERM;
  return result;
}

}  // namespace

int open_unblocked(const std::string& path, int flags, unsigned mode) {
  return retry([&] {
    return open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                mode & 07777);
  });
}

namespace {

// Keeps the file just opened at `fd` only if it is still fit by `walk`'s
// rules (it may have been replaced since it was looked at), and gives it the
// blocking reads and writes of an ordinary open.
OpenFile settle(int fd, const Walk& walk) {
  struct stat status;
  OpenFile result;
  result.path = walk.file;
  if (fstat(fd, &status) == 0) {
    result = judge(walk, status);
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

}  // namespace

const char* line_end() {
  return "\n";
}

char path_separator() {
  return '/';
}

std::string in_directory(const std::string& dir, const std::string& path) {
  if (dir.empty() || path.empty() || path[0] == '/') {
    return path;
  }
  return path_in(dir, path);
}

bool drive_relative(const std::string&) {
  return false;
}

bool in_use(const std::string&) {
  return false;
}

bool make_directory(const std::string& path) {
  // The mail directory will hold root's mailbox: a user who could write to
  // it could put a link in the mailbox's place.
  return nameable(path) && mkdir(path.c_str(), 0755) == 0;
}

bool remove_file(const std::string& path) {
  return nameable(path) && unlink(path.c_str()) == 0;
}

OpenFile open_for_reading(const std::string& path) {
  OpenFile result;
  result.path = path;
  Walk walk;
  if (!nameable(path) || !walk_links(path, walk)) {
    return result;
  }
  // Refused before the open, which a device may already answer.
  result = judge(walk, walk.status);
  if (result.outcome != Opened::file) {
    return result;
  }
  int fd = open_unblocked(walk.file, O_RDONLY, 0);
  if (fd < 0) {
    result.outcome = Opened::failed;
    return result;
  }
  return settle(fd, walk);
}

int create_new(const std::string& path, unsigned mode) {
  if (!nameable(path)) {
    return -1;
  }
  return retry([&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  });
}

int create_like(const std::string& path, int) {
  return create_new(path, 0600);
}

long read_some(int fd, char* buffer, std::size_t size) {
  return retry([&] { return read(fd, buffer, size); });
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = retry([&] { return write(fd, data, size); });
    if (done <= 0) {
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool sync(int fd) {
  return retry([&] { return fsync(fd); }) == 0;
}

bool close(int fd) {
  return ::close(fd) == 0;
}

bool sync_named(const std::string& path, int flags) {
  if (!nameable(path)) {
    return false;
  }
  int fd = retry([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | flags); });
  if (fd < 0) {
    return false;
  }
  bool synced = sync(fd);
  int error = errno;
  bool closed = ::close(fd) == 0;
  if (!synced) {
    errno = error;
  }
  return synced && closed;
}

Link make_link(const std::string& existing, const std::string& name) {
  if (!nameable(existing) || !nameable(name)) {
    return Link::failed;
  }
  if (link(existing.c_str(), name.c_str()) == 0) {
    return Link::made;
  }
  bool no_links = errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP ||
                  errno == EMLINK || errno == EXDEV;
  return no_links ? Link::unsupported : Link::failed;
}

bool rename_over(const std::string& from, const std::string& to) {
  return nameable(from) && nameable(to) && rename(from.c_str(), to.c_str()) == 0;
}

OpenFile open_lock_file(const std::string& path, unsigned mode) {
  OpenFile result;
  result.path = path;
  if (!nameable(path)) {
    return result;
  }
  // What stands there already is refused before the open: a link, which the
  // open would follow to create another file, or anything else not regular.
  Walk walk;
  walk.file = path;
  if (lstat(path.c_str(), &walk.status) == 0) {
    result = judge(walk, walk.status);
    if (result.outcome != Opened::file) {
      return result;
    }
  } else if (errno != ENOENT) {
    return result;
  }
  int fd = open_unblocked(path, O_RDWR | O_CREAT, mode);
  if (fd < 0) {
    result.outcome = Opened::failed;
    return result;
  }
  return settle(fd, walk);
}

bool list_directory(const std::string& dir, std::vector<std::string>& names) {
  if (!nameable(dir)) {
    return false;
  }
  DIR* stream = opendir(dir.c_str());
  if (!stream) {
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  bool read_all = errno == 0;
  return closedir(stream) == 0 && read_all;
}

bool sync_directory(const std::string& dir) {
  return sync_named(dir, O_DIRECTORY);
}

std::string final_target(const std::string& path) {
  Walk walk;
  if (!nameable(path) || !walk_links(path, walk) ||
      foreign_link(walk, walk.status.st_uid)) {
    return path;
  }
  return walk.file;
}

}  // namespace autoreg::os
