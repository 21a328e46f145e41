// The calls on names in a directory held open, on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

#include <cerrno>

#include "platform/posix.h"

namespace autoreg::os {

namespace {

// The directory itself, open for reading, which a held one (O_PATH) is not.
int open_for_listing(const Dir& dir) {
  return retry([&] {
    return openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  });
}

bool same_status(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void close_directory(Dir& dir) {
  if (dir.fd >= 0) {
    ::close(dir.fd);
  }
  dir.fd = -1;
}

bool make_directory_at(const Dir& dir, const std::string& name) {
  // The mail directory will hold root's mailbox: a user who could write to
  // it could put a link in the mailbox's place.
  return nameable(name) && mkdirat(dir.fd, name.c_str(), 0755) == 0;
}

int create_at(const Dir& dir, const std::string& name, int) {
  // For its owner alone until copy_attributes gives it the model's mode.
  if (!nameable(name)) {
    return -1;
  }
  return retry([&] {
    return openat(dir.fd, name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  });
}

Link link_at(const Dir& from, const std::string& existing, const Dir& to,
             const std::string& name) {
  if (!nameable(existing) || !nameable(name)) {
    return Link::failed;
  }
  return link_made(linkat(from.fd, existing.c_str(), to.fd, name.c_str(), 0));
}

bool rename_at(const Dir& from_dir, const std::string& from, const Dir& to_dir,
               const std::string& to) {
  return nameable(from) && nameable(to) &&
         renameat(from_dir.fd, from.c_str(), to_dir.fd, to.c_str()) == 0;
}

bool remove_at(const Dir& dir, const std::string& name) {
  return nameable(name) && unlinkat(dir.fd, name.c_str(), 0) == 0;
}

bool list_directory_at(const Dir& dir, std::vector<std::string>& names) {
  int fd = open_for_listing(dir);
  if (fd < 0) {
    return false;
  }
  DIR* stream = fdopendir(fd);
  if (!stream) {
    ::close(fd);
    return false;
  }
  return read_names(stream, names);
}

bool sync_directory_at(const Dir& dir) {
  int fd = open_for_listing(dir);
  if (fd < 0) {
    return false;
  }
  return sync_and_close(fd);
}

bool same_directory(const Dir& a, const Dir& b) {
  struct stat one, other;
  return fstat(a.fd, &one) == 0 && fstat(b.fd, &other) == 0 && same_status(one, other);
}

bool same_file_at(const Dir& dir, const std::string& name, bool follow, int fd) {
  struct stat entry, file;
  return nameable(name) &&
         fstatat(dir.fd, name.c_str(), &entry, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(fd, &file) == 0 && same_status(entry, file);
}

bool names_writable(const Dir& dir) {
  // The effective ids, which a run of root's that became the installation's
  // user works as; root itself passes, but on a file system mounted read-only.
  return faccessat(dir.fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

#if defined(FS_IOC_GETFLAGS) && defined(FS_IMMUTABLE_FL) && defined(FS_APPEND_FL)

namespace {

// Whether the flags of the file or directory open at `fd` let its names be
// replaced; a file system without such flags has none set.
bool flags_let_replace(int fd) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    return errno == ENOTTY || errno == ENOTSUP || errno == EOPNOTSUPP ||
           errno == EINVAL || errno == ENOSYS;
  }
  if (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) {
    errno = EPERM;
    return false;
  }
  return true;
}

}  // namespace

bool replaceable_open(int fd) {
  return flags_let_replace(fd);
}

bool names_replaceable(const Dir& dir) {
  int fd = open_for_listing(dir);
  if (fd < 0) {
    // Where the directory cannot be asked, the rename or removal will tell.
    return true;
  }
  bool replaceable = flags_let_replace(fd);
  int error = errno;
  bool closed = ::close(fd) == 0;
  errno = replaceable ? errno : error;
  return replaceable && closed;
}

#else

bool replaceable_open(int) {
  // No way to ask here: the rename tells.
  return true;
}

bool names_replaceable(const Dir&) {
  // No way to ask here: the rename or removal tells.
  return true;
}

#endif

}  // namespace autoreg::os
