/*
 * Gathers chunks into whole lines before masking, so a secret split between two chunks is still
 * seen in one piece; finish() comes after the last take().
 */
#include "reply/rmail_output.h"

#include <algorithm>
#include <cstdio>

#include "common/console.h"
#include "reply/mask.h"

namespace autoreg {

namespace {

const std::string kPrefix = "rmail: ";

}  // namespace

void RmailOutput::take(const char* data, std::size_t size) {
  // taken_ never exceeds kShown, so the subtraction cannot wrap: with 65530 taken, a chunk of 10
  // shows 6 and counts 4.
  std::size_t shown = std::min(size, kShown - taken_);
  not_shown_ += static_cast<unsigned long>(size - shown);
  taken_ += shown;
  for (const char* end = data + shown; data != end;) {
    const char* line_end = std::find(data, end, '\n');
    line_.append(data, line_end);
    if (line_end == end) {
      break;
    }
    pass_on(line_);
    line_.clear();
    data = line_end + 1;
  }
  out_.flush();
}

void RmailOutput::finish() {
  // Also holds a line cut short at kShown.
  if (!line_.empty()) {
    pass_on(line_);
    line_.clear();
  }
  if (not_shown_ > 0) {
    char count[80];
    std::snprintf(count, sizeof count, "rmail: (%lu more bytes not shown)\n",
                  not_shown_);
    out_.put(count);
  }
  out_.flush();
}

void RmailOutput::pass_on(const std::string& line) {
  // An rmail of Windows ends its lines with a carriage return too.
  std::size_t size = line.size();
  if (size > 0 && line[size - 1] == '\r') {
    --size;
  }
  // Secrets are hidden first, since caret form could change their bytes and prevent a match.
  std::string shown = caret_form(hide_secrets(line.substr(0, size)));
  if (shown.compare(0, kPrefix.size(), kPrefix) != 0) {
    shown.insert(0, kPrefix);
  }
  out_.put(shown + "\n");
}

}  // namespace autoreg
