// The calls that keep the reply's message file from being swapped under the
// run, on POSIX systems: it is written and read back through the one
// descriptor that created it, a file found at its name is looked at without
// following a link or waiting on a FIFO, and a kept one is moved aside
// without replacing anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix.h"

namespace autoreg::os {

int create_readable(const std::string& path, unsigned mode) {
  if (!nameable(path)) {
    return -1;
  }
  return retry([&] {
    return open(path.c_str(),
                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                mode & 07777);
  });
}

OpenFile open_unfollowed(const std::string& path) {
  OpenFile result;
  result.path = path;
  if (!nameable(path)) {
    return result;
  }
  int fd = open_unblocked(path, O_RDONLY, 0);
  if (fd < 0) {
    // O_NOFOLLOW tells of a link with ELOOP (EMLINK on some systems).
    if (errno == ELOOP || errno == EMLINK) {
      result.outcome = Opened::not_regular;
      errno = EPERM;
    }
    return result;
  }
  struct stat status;
  bool looked = fstat(fd, &status) == 0;
  if (looked && S_ISREG(status.st_mode)) {
    result.outcome = Opened::file;
    result.fd = fd;
    return result;
  }
  int error = looked ? EPERM : errno;
  ::close(fd);
  errno = error;
  if (looked) {
    result.outcome = Opened::not_regular;
  }
  return result;
}

namespace {

bool no_hard_links(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
         error == EXDEV;
}

// Where the system cannot refuse to replace for itself: a look, then a plain
// rename. Only runs that hold the installation's lock move a name there, so
// none of them comes in between.
bool rename_if_free(const std::string& from, const std::string& to) {
  struct stat status;
  if (lstat(to.c_str(), &status) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

bool rename_new(const std::string& from, const std::string& to) {
  if (!nameable(from) || !nameable(to)) {
    return false;
  }
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Older kernels and some file systems do not know the flag.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
    return false;
  }
#endif
  if (link(from.c_str(), to.c_str()) == 0) {
    return unlink(from.c_str()) == 0;
  }
  return no_hard_links(errno) && rename_if_free(from, to);
}

}  // namespace autoreg::os
