#include "settings/trust.h"

#include <cerrno>

#include "common/console.h"
#include "common/trace.h"
#include "platform/platform.h"

namespace autoreg {

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The directory that holds `path`; empty where the path names no directory
// above it (a bare name, or the root).
std::string enclosing(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && is_separator(path[end - 1])) {
    --end;
  }
  std::size_t last = path.find_last_of("/\\", end - 1);
  if (end <= 1 || last == std::string::npos) {
    return "";
  }
  return last == 0 ? path.substr(0, 1) : path.substr(0, last);
}

// Who the user `uid` named `user` is, for a message.
std::string shown(unsigned long uid, const std::string& user) {
  return user.empty() ? "uid " + std::to_string(uid) : "user " + user;
}

std::string shown(const platform::Owner& owner) {
  return shown(owner.uid, owner.user);
}

// Looks at `path`; false where nothing is there. Ends the run where it cannot
// be told.
bool look_at(const std::string& path, platform::Owner& owner) {
  if (platform::owner_of(path, owner)) {
    return true;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return false;
  }
  fail(1, "?Can not check: %s\n", about(path).c_str());
}

// Ends the run unless what `at` names, found to belong to `owner`, is
// root's alone: a file the run trusts or, `above` one, a directory on the way.
void refuse_unless_roots(const std::string& at, const platform::Owner& owner,
                         bool above) {
  // A link of root's that the platform would not follow to its end leads
  // through one of another user's, whose owner could lead it anywhere.
  if (owner.link && owner.link_uid == 0 && platform::final_target(at) == at) {
    fail(1, "?Will not trust %s: a link on the way to it belongs to another user\n",
         at.c_str());
  }
  bool foreign_link = owner.link && owner.link_uid != 0;
  if (foreign_link || owner.uid != 0) {
    std::string who =
        foreign_link ? shown(owner.link_uid, owner.link_user) : shown(owner);
    fail(1,
         "?Will not trust %s: it belongs to %s, not to root, who owns the "
         "installation\n",
         at.c_str(), who.c_str());
  }
  if (owner.shared && !(above && owner.sticky)) {
    fail(1, "?Will not trust %s: it belongs to %s, but others may write to it\n",
         at.c_str(), shown(owner).c_str());
  }
}

}  // namespace

// Ends the run unless `path`, and each directory and link on the way to it,
// is root's alone.
void TrustedFiles::refuse_untrusted_way(const std::string& path) {
  bool above = false;
  for (std::string at = path; !at.empty(); at = enclosing(at), above = true) {
    // What passed at the end of a way passes on the way too, not the
    // other way round.
    if (checked_.count(at) != 0 || (above && !checked_above_.insert(at).second)) {
      return;
    }
    if (!above) {
      checked_.insert(at);
    }
    platform::Owner owner;
    if (!look_at(at, owner)) {
      return;
    }
    refuse_unless_roots(at, owner, above);
  }
}

bool work_as_owner(const std::string& install_dir) {
  if (!platform::runs_as_root()) {
    return false;
  }
  platform::Owner owner;
  // Where there is no installation there is nobody to work as, and the run
  // ends when it finds no settings.
  if (!look_at(install_dir, owner) || owner.uid == 0) {
    return true;
  }
  platform::Becoming becoming = platform::become_user(owner.uid);
  if (becoming.end == platform::Becoming::End::unknown_user) {
    fail(1,
         "?Will not run as root in %s: its owner, uid %lu, has no entry in the password "
         "database\n",
         install_dir.c_str(), owner.uid);
  }
  if (becoming.end != platform::Becoming::End::became) {
    std::string reason = about(becoming.step);
    owner.user = becoming.user;
    fail(1, "?Can not work as %s, who owns %s: %s\n", shown(owner).c_str(),
         install_dir.c_str(), reason.c_str());
  }
  trace(kTraceLevel, "working as user %s (uid %lu)\n", becoming.user.c_str(), owner.uid);
  return false;
}

void TrustedFiles::refuse_untrusted(const std::string& path) {
  // Such a name leads nowhere: the system takes names as C strings, and
  // the run refuses it where it would use it.
  if (path.find('\0') != std::string::npos) {
    return;
  }
  // Where the links lead first, so that a refusal names the file itself.
  refuse_untrusted_way(platform::final_target(path));
  refuse_untrusted_way(path);
}

}  // namespace autoreg
