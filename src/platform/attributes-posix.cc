// What a file carries besides its content on POSIX systems: owner, mode,
// extended attributes, and the marks that keep it from being replaced.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix.h"

namespace autoreg::os {

namespace {

#if defined(__linux__)

bool begins_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the extended attribute `name` goes with the content: the user's
// own, the access lists and the security labels. The trusted ones are what
// services of the system keep about that one file, not about its content.
bool carried(const char* name) {
  return begins_with(name, "user.") || begins_with(name, "system.posix_acl_") ||
         begins_with(name, "security.");
}

// Whether a file may do without the attribute `name` that could not be set:
// where its file system has none, or the process may not set a security one.
bool may_go_without(const char* name, int error) {
  if (error == ENOTSUP || error == EOPNOTSUPP) {
    return true;
  }
  return (error == EPERM || error == EACCES) && begins_with(name, "security.");
}

// Fills `out` through `get`, a call that tells the size it needs when given
// none; asks again when the value grew in between. False, with errno, on
// failure.
template <typename Get>
bool read_sized(std::vector<char>& out, Get get) {
  constexpr int kTries = 8;
  for (int i = 0; i < kTries; ++i) {
    ssize_t size = get(nullptr, 0);
    if (size <= 0) {
      out.clear();
      return size == 0;
    }
    out.resize(static_cast<std::size_t>(size));
    ssize_t got = get(out.data(), out.size());
    if (got >= 0) {
      out.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
  errno = ERANGE;
  return false;
}

constexpr const char* kAccessList = "system.posix_acl_access";

// Takes away the access list that the directory's default list gave a new
// file, which the file it stands for did not have.
bool drop_access_list(int fd) {
  return fremovexattr(fd, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP ||
         errno == EOPNOTSUPP;
}

bool copy_extended_attributes(int from, int to) {
  std::vector<char> names;
  if (!read_sized(names, [&](char* buffer, std::size_t size) {
        return flistxattr(from, buffer, size);
      })) {
    return (errno == ENOTSUP || errno == EOPNOTSUPP) && drop_access_list(to);
  }
  names.push_back('\0');
  bool access_list = false;
  for (const char* name = names.data(); *name; name += std::strlen(name) + 1) {
    if (!carried(name)) {
      continue;
    }
    std::vector<char> value;
    if (!read_sized(value, [&](char* buffer, std::size_t size) {
          return fgetxattr(from, name, buffer, size);
        })) {
      // Removed since it was listed: it no longer goes with the file.
      if (errno == ENODATA) {
        continue;
      }
      return false;
    }
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0 &&
        !may_go_without(name, errno)) {
      return false;
    }
    access_list = access_list || std::strcmp(name, kAccessList) == 0;
  }
  return access_list || drop_access_list(to);
}

// The number of `size` bytes at `bytes`, the lowest first.
unsigned little_endian(const char* bytes, std::size_t size) {
  unsigned number = 0;
  while (size-- > 0) {
    number = number << 8 | static_cast<unsigned char>(bytes[size]);
  }
  return number;
}

// Whether the access list `list`, as the system keeps it in its attribute (a
// header, version 2, then entries of a 16-bit tag, 16-bit permissions and a
// 32-bit id, little-endian), lets others read: a named user or group whose
// entry gives read and whose mask lets it through, or everyone else's entry.
bool lets_others_read(const std::vector<char>& list) {
  constexpr unsigned kVersion = 2, kNamedUser = 0x02, kNamedGroup = 0x08, kMask = 0x10,
                     kOthers = 0x20, kRead = 04;
  constexpr std::size_t kHeader = 4, kEntry = 8;
  if (list.size() < kHeader || little_endian(list.data(), kHeader) != kVersion) {
    return false;
  }
  unsigned mask = kRead;
  bool named = false;
  bool others = false;
  for (std::size_t at = kHeader; at + kEntry <= list.size(); at += kEntry) {
    unsigned tag = little_endian(&list[at], 2);
    bool reads = (little_endian(&list[at + 2], 2) & kRead) != 0;
    if (tag == kMask) {
      mask = reads ? kRead : 0;
    }
    named = named || ((tag == kNamedUser || tag == kNamedGroup) && reads);
    others = others || (tag == kOthers && reads);
  }
  return others || (named && mask != 0);
}

// Whether the access list of the file at `path` lets others read it; false
// where it has none, or it cannot be told.
bool access_list_lets_others_read(const std::string& path) {
  std::vector<char> list;
  return read_sized(list,
                    [&](char* buffer, std::size_t size) {
                      return getxattr(path.c_str(), kAccessList, buffer, size);
                    }) &&
         lets_others_read(list);
}

#else

// Other systems have calls of these names that take other arguments.
bool copy_extended_attributes(int, int) {
  return true;
}

bool access_list_lets_others_read(const std::string&) {
  return false;
}

#endif
}  // namespace

bool copy_attributes(int from, int to) {
  struct stat model;
  if (fstat(from, &model) != 0) {
    return false;
  }
  // Only a privileged process may give a file away; others keep their own.
  if (fchown(to, model.st_uid, model.st_gid) != 0 && errno != EPERM) {
    return false;
  }
  // The mode comes last: an access list written after it would set the group
  // bits to the list's mask, and the mode sets that mask to the group bits.
  return copy_extended_attributes(from, to) && fchmod(to, model.st_mode & 07777) == 0;
}

bool readable_by_everyone(const std::string& path) {
  struct stat status;
  return nameable(path) && stat(path.c_str(), &status) == 0 &&
         ((status.st_mode & S_IROTH) != 0 || access_list_lets_others_read(path));
}

#if defined(FS_IOC_GETFLAGS) && defined(FS_IMMUTABLE_FL) && defined(FS_APPEND_FL)

bool replaceable(const std::string& path) {
  // Asked of a regular file only, and without following a link: a name that
  // is anything else is removed or replaced, never what it leads to, but a
  // directory, which no rename of a file replaces. Where the file cannot be
  // asked, the rename or removal will tell.
  struct stat status;
  if (!nameable(path)) {
    return false;
  }
  if (lstat(path.c_str(), &status) != 0) {
    return true;
  }
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    return true;
  }
  int fd = open_unblocked(path, O_RDONLY, 0);
  if (fd < 0) {
    return true;
  }
  int flags = 0;
  bool asked = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  int error = errno;
  ::close(fd);
  if (!asked) {
    errno = error;
    // A file system without such flags has none set.
    return error == ENOTTY || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EINVAL || error == ENOSYS;
  }
  if (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) {
    errno = EPERM;
    return false;
  }
  return true;
}

#else

bool replaceable(const std::string& path) {
  // No way to ask of flags here: the rename or removal tells. A directory
  // no rename of a file replaces.
  struct stat status;
  if (nameable(path) && lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return nameable(path);
}

#endif

}  // namespace autoreg::os
