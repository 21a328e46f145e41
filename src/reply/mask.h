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

// A line of the reply as the traces show it by its layout, before caret
// form. A hub line in the usual layout (the name, four more fields, then
// pairs of an expect string ending in ":" and its send string, parted by
// blanks and tabs) as masked_hub_line shows it. Any other line where the hub's
// name stands, in any case and ended by anything but a letter, a digit, "-"
// or "_" (so "velkor:", "VELKOR", "velkor.net" and "\"velkor\"" as well), could
// be a hub line that quoting, lost line ends or odd separators disguise: what
// comes before the name, the name and the four fields after it, then
// "********" for every later field. Fields are parted by blanks, controls (of
// character_at), the other spaces of Unicode, commas, semicolons and bars,
// which are kept as they are. A line without the name is returned as it is.
std::string masked_reply_line(const std::string& line);

// Takes as the secrets of the run what the trace of `hub_line` hides of it:
// each send string of the usual layout, or each field after the fifth of
// another, but those that send no text ("\"\"", "EOT", "BREAK", chat escapes
// alone); the text between a secret's escapes and controls is a secret too.
// The secrets of an earlier hub line are forgotten.
void keep_secrets_of(const std::string& hub_line);

// Forgets the secrets of the run, for a new reply.
void forget_secrets();

// `line` with every place where a secret of the run stands shown as
// "********", whatever the layout (a secret inside a longer word as well):
// for what rmail prints, and for the reply's text in messages.
std::string hide_secrets(const std::string& line);

// A line of the reply after the hub line as the traces show it: what
// masked_reply_line hides and every secret of the run hidden alike.
std::string masked_with_secrets(const std::string& line);

}  // namespace autoreg

#endif  // AUTOREG_REPLY_MASK_H_
