#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mailbox.h"

namespace mbox {

namespace {

template <typename Call>
int retry(Call call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Keeps `fd`, opened without blocking, only if it is a regular file, and
// makes its writes wait as usual.
bool keep_if_regular(int fd) {
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = EINVAL;
  } else {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error = errno;
    }
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
  }
  return error == 0;
}

}  // namespace

int open_for_appending(const std::string& path, unsigned mode) {
  // A name cut short at a NUL would lead to another file.
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  // The mail directory is opened once, without following a link in its
  // place, which could lead root's mailbox into any directory; the mailbox
  // is then opened in it. The mailbox's directory may be open to others: a
  // link planted there must not lead the message elsewhere, nor a FIFO keep
  // the delivery waiting.
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int dir_fd = retry([&] {
    return open(dir.empty() ? "/" : dir.c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
  if (dir_fd < 0) {
    return -1;
  }
  int fd = retry([&] {
    return openat(dir_fd, name.c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  mode & 07777);
  });
  int error = errno;
  ::close(dir_fd);
  errno = error;
  return fd >= 0 && keep_if_regular(fd) ? fd : -1;
}

bool lock(int fd) {
  return retry([&] { return flock(fd, LOCK_EX); }) == 0;
}

long long size_of(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

bool cut_to(int fd, long long size) {
  return retry([&] { return ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

}  // namespace mbox
