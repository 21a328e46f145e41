// Whose the run is, on Windows: the program never takes on another identity
// there, so a run has nothing to do about the installation's owner.
#include <cerrno>

#include "platform/os.h"

namespace autoreg::os {

bool runs_as_root() {
  return false;
}

bool owner_of(const std::string&, Owner&) {
  errno = ENOSYS;
  return false;
}

Becoming become_user(unsigned long) {
  errno = ENOSYS;
  return Becoming{};
}

}  // namespace autoreg::os
