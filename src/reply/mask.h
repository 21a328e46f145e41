// What the traces show of the hub's connection line.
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

}  // namespace autoreg

#endif  // AUTOREG_REPLY_MASK_H_
