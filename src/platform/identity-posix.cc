// Whose the run is, on POSIX systems: the owners of files and the identity
// that a run of root's takes on.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix.h"

namespace autoreg::os {

namespace {

// The password entry of `uid`, its strings kept in `buffer`; false where the
// database has none or cannot be read.
bool user_entry(uid_t uid, passwd& entry, std::vector<char>& buffer) {
  passwd* found = nullptr;
  int error;
  buffer.resize(1024);
  while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  return error == 0 && found != nullptr;
}

std::string user_name(uid_t uid) {
  passwd entry{};
  std::vector<char> buffer;
  return user_entry(uid, entry, buffer) ? entry.pw_name : "";
}

// Whom the run became, once it has.
BecameUser became;
bool has_become = false;

Becoming failed_at(Becoming becoming, const char* step) {
  becoming.end = Becoming::End::failed;
  becoming.step = step;
  return becoming;
}

}  // namespace

const BecameUser* became_user() {
  return has_become ? &became : nullptr;
}

bool runs_as_root() {
  return geteuid() == 0;
}

bool owner_of(const std::string& path, Owner& owner) {
  struct stat status {};
  if (!nameable(path) || retry([&] { return lstat(path.c_str(), &status); }) != 0) {
    return false;
  }
  owner.link = S_ISLNK(status.st_mode);
  if (owner.link) {
    owner.link_uid = status.st_uid;
    owner.link_user = user_name(status.st_uid);
    if (retry([&] { return ::stat(path.c_str(), &status); }) != 0) {
      return false;
    }
  }
  owner.uid = status.st_uid;
  owner.user = user_name(status.st_uid);
  owner.shared = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  owner.sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
  return true;
}

Becoming become_user(unsigned long uid) {
  Becoming becoming;
  passwd entry{};
  std::vector<char> buffer;
  uid_t user = static_cast<uid_t>(uid);
  if (user != uid || !user_entry(user, entry, buffer)) {
    becoming.end = Becoming::End::unknown_user;
    return becoming;
  }
  becoming.user = entry.pw_name;
  gid_t group = entry.pw_gid;
  // What root entered, that user may not be able to reach.
  forget_entered_directories();
  // The groups first, while the process may still set them; as root, setgid
  // and setuid set the real and saved ids with the effective one.
  if (initgroups(entry.pw_name, group) != 0) {
    return failed_at(becoming, "initgroups");
  }
  if (setgid(group) != 0) {
    return failed_at(becoming, "setgid");
  }
  if (setuid(user) != 0) {
    return failed_at(becoming, "setuid");
  }
  // Whatever kept a way back to root makes the change a failure.
  if (setuid(0) == 0 || getuid() != user || geteuid() != user || getgid() != group ||
      getegid() != group) {
    errno = EPERM;
    return failed_at(becoming, "setuid");
  }
  becoming.end = Becoming::End::became;
  became = {entry.pw_name, entry.pw_dir ? entry.pw_dir : "",
            entry.pw_shell ? entry.pw_shell : ""};
  has_become = true;
  return becoming;
}

}  // namespace autoreg::os
