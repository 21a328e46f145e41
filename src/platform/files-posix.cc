// Files, names and directories on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix.h"

namespace autoreg::os {

// Reaches files by way of POSIX calls, which report failure through their return value and leave
// the reason in errno. The functions that take a path put it through nameable before any system
// call, except open_unblocked, whose caller must do so first. Making a file durable takes two
// steps: sync its descriptor, then sync the directory that holds its name.
int open_unblocked(const std::string& path, int flags, unsigned mode) {
  return retry([&] {
    return open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                mode & 07777);
  });
}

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

// An open file can still be renamed over or unlinked here, so there is no holder to wait for.
bool in_use(const std::string&) {
  return false;
}

std::string unnameable_to_rmail(const std::string&, const std::string&) {
  return "";
}

std::string error_text(int error) {
  return std::strerror(error);
}

bool remove_file(const std::string& path) {
  return nameable(path) && unlink(path.c_str()) == 0;
}

long read_some(int fd, char* buffer, std::size_t size) {
  return retry([&] { return read(fd, buffer, size); });
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A write may take only part: of 10 bytes, 4 may go first, leaving 6 for the next round.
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
  // The mode, though unused, keeps a fortified build from calling the open
  // under another name, which the fault sweep's injector would not see.
  int fd = retry([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | flags, 0); });
  if (fd < 0) {
    return false;
  }
  return sync_and_close(fd);
}

bool sync_and_close(int fd) {
  bool synced = sync(fd);
  // Closing may overwrite errno, so the reason for a failed sync is kept across it.
  int error = errno;
  bool closed = ::close(fd) == 0;
  if (!synced) {
    errno = error;
  }
  return synced && closed;
}

// Must run straight after link(), while errno is still its own. EXDEV gives unsupported, EEXIST
// gives failed.
Link link_made(int result) {
  if (result == 0) {
    return Link::made;
  }
  bool no_links = errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP ||
                  errno == EMLINK || errno == EXDEV;
  return no_links ? Link::unsupported : Link::failed;
}

bool read_names(DIR* stream, std::vector<std::string>& names) {
  if (!stream) {
    return false;
  }
  // A null from readdir means either the end or an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  bool read_all = errno == 0;
  // closedir stands first so that the stream is released even after a failed read; names already
  // added stay in the list.
  return closedir(stream) == 0 && read_all;
}

bool sync_directory(const std::string& dir) {
  return sync_named(dir, O_DIRECTORY);
}

}  // namespace autoreg::os
