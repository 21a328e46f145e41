#include "settings/trust.h"

#include <cerrno>

#include "common/console.h"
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

// Looks at `path`, `named` in messages; false where nothing is there. Ends
// the run where it cannot be told.
bool look_at(const std::string& path, const std::string& named,
             platform::Owner& owner) {
  if (platform::owner_of(path, owner)) {
    return true;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return false;
  }
  fail(1, "?Can not check: %s\n", about(named).c_str());
}

// Ends the run where `at`, found missing as `owner` tells, is a link of
// another user's that leads nowhere yet: they could make it lead anywhere,
// a tree made through it among others.
void refuse_dangling(const std::string& at, const platform::Owner& owner) {
  if (owner.link && owner.link_uid != 0) {
    fail(1,
         "?Will not trust %s: it belongs to %s, not to root, who owns the "
         "installation\n",
         at.c_str(), shown(owner.link_uid, owner.link_user).c_str());
  }
}

// Ends the run unless what `at` (`named` in messages) names, found to belong
// to `owner`, is root's alone: a file the run trusts or, `above` one, a
// directory on the way.
void refuse_unless_roots(const std::string& at, const std::string& named,
                         const platform::Owner& owner, bool above) {
  // A link of root's that the platform would not follow to its end leads
  // through one of another user's, whose owner could lead it anywhere.
  if (owner.link && owner.link_uid == 0 && platform::final_target(at) == at) {
    fail(1, "?Will not trust %s: a link on the way to it belongs to another user\n",
         named.c_str());
  }
  bool foreign_link = owner.link && owner.link_uid != 0;
  if (foreign_link || owner.uid != 0) {
    std::string who =
        foreign_link ? shown(owner.link_uid, owner.link_user) : shown(owner);
    fail(1,
         "?Will not trust %s: it belongs to %s, not to root, who owns the "
         "installation\n",
         named.c_str(), who.c_str());
  }
  if (owner.shared && !(above && owner.sticky)) {
    fail(1, "?Will not trust %s: it belongs to %s, but others may write to it\n",
         named.c_str(), shown(owner).c_str());
  }
}

}  // namespace

// Ends the run unless `path`, and each directory and link on the way to it,
// is root's alone; what is missing is passed over.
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
    std::string named = as_given(at);
    if (look_at(at, named, owner)) {
      refuse_unless_roots(at, named, owner, above);
    } else {
      refuse_dangling(named, owner);
    }
  }
}

// The nearest of `path` and the directories above it that exists: where a
// tree not made yet would be made.
std::string TrustedFiles::nearest_existing(const std::string& path) const {
  std::string at = path;
  platform::Owner owner;
  while (!at.empty() && !look_at(at, as_given(at), owner)) {
    refuse_dangling(as_given(at), owner);
    at = enclosing(at);
    owner = platform::Owner();
  }
  return at;
}

std::string TrustedFiles::as_given(const std::string& at) const {
  bool below = !given_from_.empty() && at.size() > given_from_.size() &&
               at.compare(0, given_from_.size(), given_from_) == 0;
  return below ? at.substr(given_from_.size()) : at;
}

void TrustedFiles::refuse_untrusted(const std::string& path) {
  // Such a name leads nowhere: the system takes names as C strings, and
  // the run refuses it where it would use it.
  if (path.find('\0') != std::string::npos) {
    return;
  }
  // Judged whole, from the root: a relative name is shown as it came.
  std::string whole = platform::whole_name(path);
  given_from_ = whole.substr(0, whole.size() - path.size());
  std::string existing = nearest_existing(whole);
  if (existing.empty()) {
    return;
  }
  // A tree not made yet would be made in `existing`: that first, so that a
  // refusal names what its own name passes through; then where the links
  // lead, so that a refusal of what exists names the file itself.
  if (existing != whole) {
    refuse_untrusted_way(existing);
  }
  refuse_untrusted_way(platform::whole_name(platform::final_target(existing)));
  refuse_untrusted_way(whole);
  given_from_.clear();
}

}  // namespace autoreg
