// Whether a reply's details stand in the installation's files already, as a
// run with the same reply leaves them; a mail system may deliver a reply
// twice, and a second install would nest the systems block, add a second
// MYNAME line and route, and leave the .bak files without the site's files
// as they were. Each check reads a file's text and changes nothing.
#ifndef AUTOREG_CONFEDIT_INSTALLED_H_
#define AUTOREG_CONFEDIT_INSTALLED_H_

#include <string>

#include "common/textio.h"
#include "reply/reply.h"
#include "settings/settings.h"

namespace autoreg {

// The first systems line for the hub is `hub_line` itself, under the comment
// block that the systems edit puts above it.
bool systems_holds(TextReader& in, const std::string& hub_line);

// The hub's perms entry already has a line with these MYNAME and MYDOMAIN.
bool perms_holds(TextReader& in, const std::string& node_name,
                 const std::string& domain_name);

// The first route of the domain file is that of the parent domain of
// `domain_name` through the hub.
bool domain_holds(TextReader& in, const std::string& domain_name);

// All three files of `settings` hold the details of `fields`; false too when
// one of them cannot be opened or read, which the install then reports.
bool reply_installed(const Settings& settings, const ReplyFields& fields);

}  // namespace autoreg

#endif  // AUTOREG_CONFEDIT_INSTALLED_H_
