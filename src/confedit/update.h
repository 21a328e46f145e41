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

// Ends the run, before anything changes, where one of the three files could
// not be rewritten: it leads to another file that the run writes, or the
// system keeps it or its directory from being replaced.
void check_rewritable_files(const Settings& settings);

// Puts `hub_line` in the place of the systems file's line for the hub.
bool update_systems(const Settings& settings, const std::string& hub_line);

// Sets MYNAME and MYDOMAIN in the perms file's entry for the hub.
bool update_perms(const Settings& settings, const std::string& node_name,
                  const std::string& domain_name);

// Routes the parent domain of `domain_name` through the hub, first of all routes.
void update_domain(const Settings& settings, const std::string& domain_name);

}  // namespace autoreg

#endif  // AUTOREG_CONFEDIT_UPDATE_H_
