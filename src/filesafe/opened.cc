/*
 * Turns two outcomes of an open into a message that ends the run; a plain failure to open returns,
 * for the caller to report.
 */
#include "filesafe/opened.h"

#include "common/console.h"
#include "platform/platform.h"

namespace autoreg {

void refuse_unfit(const std::string& name, const platform::OpenFile& file) {
  if (file.outcome == platform::Opened::not_regular) {
    // The two differ where a link was followed; then both are shown.
    std::string shown =
        file.path == name ? name : about(name, "it leads to " + file.path);
    fail(1, "?Not a regular file: %s\n", shown.c_str());
  }
  if (file.outcome == platform::Opened::foreign_link) {
    fail(1, "?Will not follow %s: the link belongs to user %s, who does not own %s\n",
         file.link.c_str(), file.link_owner.c_str(), file.path.c_str());
  }
}

}  // namespace autoreg
