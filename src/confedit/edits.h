// The three edits of the installation's files, as pure transformations: each
// reads the old file's lines and writes the new file's text, "\n" for line ends.
#ifndef AUTOREG_CONFEDIT_EDITS_H_
#define AUTOREG_CONFEDIT_EDITS_H_

#include <string>

#include "common/textio.h"

namespace autoreg {

// Puts `hub_line` in place of the first systems line for the hub, keeping the
// old line as a comment below it. Returns whether a line was replaced.
bool edit_systems(TextReader& in, TextWriter& out, std::string hub_line);

// Ends the hub's perms entry with the site's MYNAME and MYDOMAIN. Returns
// whether the file has an entry for the hub.
bool edit_perms(TextReader& in, TextWriter& out, const std::string& node_name,
                const std::string& domain_name);

// The domain that holds `domain_name`: the text after its first ".".
std::string parent_domain(const std::string& domain_name);

// Routes the parent domain of `domain_name` through the hub, first of all routes.
void edit_domain(TextReader& in, TextWriter& out, const std::string& domain_name);

}  // namespace autoreg

#endif  // AUTOREG_CONFEDIT_EDITS_H_
