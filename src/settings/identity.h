// Whom a run works as over its installation. A run of root's on an
// installation of another user's takes that user's identity for good, with
// no more power than they have by hand.
#ifndef AUTOREG_SETTINGS_IDENTITY_H_
#define AUTOREG_SETTINGS_IDENTITY_H_

#include <string>

namespace autoreg {

// Whom a run works as.
enum class WorksAs {
  itself,  // a run without root's powers, as it was started
  owner,   // a run of root's, now the installation's owner for good
  root     // a run of root's on an installation of root's (or none)
};

// Whom the run works as over the installation `install_dir`, which a run of
// root's on a directory of another user's becomes first, before anything of
// the installation is read. With `root` the trusted files must be root's
// alone (TrustedFiles). Ends the run with a message where the owner cannot be
// told or their identity cannot be taken.
WorksAs works_as(const std::string& install_dir);

}  // namespace autoreg

#endif  // AUTOREG_SETTINGS_IDENTITY_H_
