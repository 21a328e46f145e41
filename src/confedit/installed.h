// Whether a reply's details stand in one of the installation's files already,
// as a run with the same reply leaves it; a mail system may deliver a reply
// twice, or again after a run that a fault stopped half way, and a second
// install would nest the systems block, add a second MYNAME line and route,
// and leave the .bak files without the site's files as they were. Each check
// reads a file's text and changes nothing.
#ifndef AUTOREG_CONFEDIT_INSTALLED_H_
#define AUTOREG_CONFEDIT_INSTALLED_H_

#include <string>

#include "common/textio.h"

namespace autoreg {

// The perms line with the site's MYNAME and MYDOMAIN, as the perms edit
// writes it, without its line end.
std::string site_line(const std::string& node_name, const std::string& domain_name);

// The domain file's route of the parent domain of `domain_name` through the
// hub, without its line end.
std::string route_line(const std::string& domain_name);

// The first systems line for the hub is `hub_line` itself, under the comment
// block that the systems edit puts above it.
bool systems_holds(TextReader& in, const std::string& hub_line);

// The hub's perms entry already has a line with these MYNAME and MYDOMAIN.
bool perms_holds(TextReader& in, const std::string& node_name,
                 const std::string& domain_name);

// The first route of the domain file is that of the parent domain of
// `domain_name` through the hub.
bool domain_holds(TextReader& in, const std::string& domain_name);

}  // namespace autoreg

#endif  // AUTOREG_CONFEDIT_INSTALLED_H_
