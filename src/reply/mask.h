// What the traces show of the hub's connection line, wherever it stands.
#ifndef AUTOREG_REPLY_MASK_H_
#define AUTOREG_REPLY_MASK_H_

#include <string>

namespace autoreg {

// `hub_line` with every send string of its chat script (the seventh field,
// the ninth, and so on) shown as "********": they carry the site's login and
// password, and the console's output ends up in scrollback, job logs and
// bounced mail. Fields are split at runs of blanks and tabs, which are kept
// as they are.
std::string masked_hub_line(const std::string& hub_line);

// A line of the reply as the traces show it, before caret form. A hub line in
// the usual layout (the name, four more fields, then pairs of an expect
// string ending in ":" and its send string, parted by blanks and tabs) as
// masked_hub_line shows it. Any other line that holds "velkor" followed by a
// blank or a control character, anywhere, could be a hub line that quoting,
// lost line ends or odd separators disguise: what comes before the name, the
// name and the four fields after it, then "********" for every later field,
// each blank or control character (of character_at) parting fields.
// Separators are kept as they are. A line without the name is returned as it
// is.
std::string masked_reply_line(const std::string& line);

// Takes each send string of `hub_line` as a secret of the run, so that
// hide_secrets shows it no more, whatever line it later stands in.
void keep_secrets_of(const std::string& hub_line);

// `line` with every secret of the run shown as "********", for the traces
// after the hub line and for what rmail prints.
std::string hide_secrets(const std::string& line);

}  // namespace autoreg

#endif  // AUTOREG_REPLY_MASK_H_
