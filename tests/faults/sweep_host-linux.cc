/*
 * Gives the fault sweep its Linux means of telling how a run ended, waiting for processes it left,
 * and setting and reading the owners and attributes of files. adopt_orphans() has to come before a
 * run is killed, and own_group() has to give that run its group, since wait_for_orphans() relies
 * on both. give_away() and give_extras() mark a file, and owner_of() and extras_of() turn such
 * marks into text that can be compared.
 */
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <vector>

#include "faults/sweep_host.h"

namespace autoreg::faults {

// Owned by nobody on the system, so that a copy that keeps the run's own
// owner shows.
constexpr uid_t kStranger = 4321;

// The installation's own unprivileged user.
constexpr uid_t kInstallationUser = 65534;

const char* platform_name() {
  return "posix";
}

bool was_killed(const testing::ProcessResult& result) {
  return result.signal == SIGKILL;
}

bool was_interrupted(const testing::ProcessResult& result) {
  return result.signal == SIGINT;
}

void adopt_orphans() {
  // Otherwise an orphan would pass to init, and waitpid() here could not wait for it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

testing::BeforeProgram own_group() {
  return testing::own_process_group();
}

namespace {

// An adopted child of this process's that works in the directory `place`; 0
// where there is none.
pid_t adopted_in(const struct stat& place) {
  const std::string self = std::to_string(getpid());
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat_file(it->path() / "stat");
    std::string line;
    std::getline(stat_file, line);
    // The program name before the last ')' may itself hold spaces or parentheses: "12 (a) b) S 7"
    // must give state S and parent 7. An unreadable file gives an empty parent, which matches
    // nothing.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string state, parent;
    fields >> state >> parent;
    struct stat cwd;
    if (parent == self && stat((it->path() / "cwd").c_str(), &cwd) == 0 &&
        cwd.st_dev == place.st_dev && cwd.st_ino == place.st_ino) {
      return static_cast<pid_t>(std::stol(pid));
    }
  }
  return 0;
}

}  // namespace

void wait_for_orphans(long run, const std::string& dir) {
  // A negative number means a process group: run 812 waits for any child in group 812, until none
  // is left. An interrupted wait is tried again.
  while (waitpid(-static_cast<pid_t>(run), nullptr, 0) > 0 || errno == EINTR) {
  }
  struct stat place;
  if (stat(dir.c_str(), &place) != 0) {
    return;
  }
  // Scans afresh after each wait, since an orphan's own children may be adopted here when it ends.
  for (pid_t orphan; (orphan = adopted_in(place)) > 0;) {
    while (waitpid(orphan, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool give_away(const std::string& path) {
  return geteuid() == 0 && chown(path.c_str(), kStranger, kStranger) == 0;
}

bool give_to_installation_user(const std::string& top) {
  std::error_code error;
  // lchown() changes a symbolic link itself, so that no target outside the tree changes owner. The
  // first failure stops the walk, and what was already given stays given.
  bool given =
      geteuid() == 0 && lchown(top.c_str(), kInstallationUser, kInstallationUser) == 0;
  for (std::filesystem::recursive_directory_iterator it(top, error), end;
       given && !error && it != end; it.increment(error)) {
    given = lchown(it->path().c_str(), kInstallationUser, kInstallationUser) == 0;
  }
  return given && !error;
}

bool installation_user_reaches(const std::string& dir) {
  if (geteuid() != 0) {
    return false;
  }
  pid_t child = fork();
  if (child == 0) {
    // Done in a child because the change of user can't be undone. The groups go first: after
    // setuid() the process may no longer change them.
    bool reaches = setgroups(0, nullptr) == 0 && setgid(kInstallationUser) == 0 &&
                   setuid(kInstallationUser) == 0 && access(dir.c_str(), X_OK) == 0;
    // _exit() keeps the child from flushing output buffers copied from the parent.
    _exit(reaches ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string owner_of(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    return "?";
  }
  return std::to_string(status.st_uid) + ':' + std::to_string(status.st_gid);
}

namespace {

// An access list as the kernel takes it in system.posix_acl_access: a
// version, then (tag, permissions, id) for each entry, little-endian.
std::string access_list(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  std::string bytes;
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    }
  };
  // The version, 2, becomes the bytes 02 00 00 00; with 8 bytes an entry, five entries make 44
  // bytes.
  put(2, 4);
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return bytes;
}

}  // namespace

void give_extras(const std::string& path, bool with_list) {
  setxattr(path.c_str(), "user.autoreg-sweep", "kept", 4, 0);
  if (!with_list) {
    return;
  }
  // user::rw- user:65534:r-- group::r-- mask::--- other::---, as mode 0600:
  // the mask takes the read away, so that the hub's password stays the
  // owner's and the run gives no warning.
  constexpr std::uint32_t kNoId = 0xffffffff;
  // The kernel wants the entries in this order, and a mask wherever a user is named.
  std::string list = access_list({{0x01, 6, kNoId},
                                  {0x02, 4, 65534},
                                  {0x04, 4, kNoId},
                                  {0x10, 0, kNoId},
                                  {0x20, 0, kNoId}});
  setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0);
}

std::string extras_of(const std::string& path) {
  // 64 KiB is the most Linux allows for a list of names or for one value.
  std::vector<char> names(64 * 1024);
  ssize_t size = listxattr(path.c_str(), names.data(), names.size());
  std::map<std::string, std::string> found;
  // Each name ends in a NUL, which the step skips. A failed listing gives -1, so the loop doesn't
  // run and the text stays empty.
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(strlen(&names[at])) + 1) {
    std::vector<char> value(64 * 1024);
    ssize_t got = getxattr(path.c_str(), &names[at], value.data(), value.size());
    found[&names[at]] =
        got < 0 ? "?" : std::string(value.data(), static_cast<std::size_t>(got));
  }
  std::string text;
  for (const auto& [name, value] : found) {
    // The length keeps a value holding ';' or '=' unambiguous, as in "user.autoreg-sweep=4:kept;".
    // The map's sorting makes the kernel's order irrelevant.
    text += name + '=' + std::to_string(value.size()) + ':' + value + ';';
  }
  return text;
}

}  // namespace autoreg::faults
