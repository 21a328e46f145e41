// The installation of a reply's details into the systems, perms and domain
// files. Each ends the run if its file cannot be rewritten; the first two
// return whether their detail went in, which depends on finding the line
// for it, while the domain file takes its name whatever it held.
#ifndef AUTOREG_CONFEDIT_UPDATE_H_
#define AUTOREG_CONFEDIT_UPDATE_H_

#include <string>
#include <vector>

#include "settings/settings.h"

namespace autoreg {

// The files that the three updates write, live files and backups, where a
// killed run may have left new files beside them.
std::vector<std::string> rewritten_files(const Settings& settings);

// Which of the three files hold a reply's details already.
struct Installed {
  bool systems = false;
  bool perms = false;
  bool domain = false;

  bool all() const { return systems && perms && domain; }
};

// Finds out, before anything changes, which of the three files hold these
// details already, and ends the run where one that does not could not be
// rewritten when its turn came (see check_rewritable): so that a run stops
// before its first change or goes through, and the same reply fed again
// after a fault completes what is left.
Installed check_before_change(const Settings& settings, const std::string& hub_line,
                              const std::string& node_name,
                              const std::string& domain_name);

// Says that the file at `path` holds the details already and is left as it is.
void left_as_it_is(const std::string& path);

// Puts `hub_line` in the place of the systems file's line for the hub.
bool update_systems(const Settings& settings, const std::string& hub_line);

// Sets MYNAME and MYDOMAIN in the perms file's entry for the hub.
bool update_perms(const Settings& settings, const std::string& node_name,
                  const std::string& domain_name);

// Routes the parent domain of `domain_name` through the hub, first of all routes.
void update_domain(const Settings& settings, const std::string& domain_name);

}  // namespace autoreg

#endif  // AUTOREG_CONFEDIT_UPDATE_H_
