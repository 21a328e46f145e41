#include "settings/identity.h"

#include <cerrno>

#include "common/console.h"
#include "common/trace.h"
#include "platform/platform.h"

namespace autoreg {

namespace {

// Who `owner` is, for a message.
std::string shown(const platform::Owner& owner) {
  return owner.user.empty() ? "uid " + std::to_string(owner.uid) : "user " + owner.user;
}

// The owner of the installation `install_dir`; false where nothing is
// there. Ends the run where it cannot be told.
bool installation_owner(const std::string& install_dir, platform::Owner& owner) {
  if (platform::owner_of(platform::whole_name(install_dir), owner)) {
    return true;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return false;
  }
  fail(1, "?Can not check: %s\n", about(install_dir).c_str());
}

}  // namespace

WorksAs works_as(const std::string& install_dir) {
  if (!platform::runs_as_root()) {
    return WorksAs::itself;
  }
  platform::Owner owner;
  // Where there is no installation there is nobody to work as, and the run
  // ends when it finds no settings.
  if (!installation_owner(install_dir, owner) || owner.uid == 0) {
    return WorksAs::root;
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
  return WorksAs::owner;
}

}  // namespace autoreg
