// What rmail prints, as the run passes it on to its own standard output.
#ifndef AUTOREG_REPLY_RMAIL_OUTPUT_H_
#define AUTOREG_REPLY_RMAIL_OUTPUT_H_

#include <cstddef>
#include <string>

#include "common/textio.h"
#include "platform/platform.h"

namespace autoreg {

// Passes rmail's output on, fed in the chunks it comes in: each line
// prefixed "rmail: " (a line that already begins so kept as it is), so that
// nothing rmail prints can pass for the run's own lines, with the secrets of
// the run hidden and control characters in caret form. At most kShown bytes
// of it are passed on; the rest is counted, and finish() says how much.
class RmailOutput final : public platform::OutputSink {
 public:
  // The most of rmail's output that is passed on, in bytes.
  static constexpr std::size_t kShown = 65536;

  explicit RmailOutput(TextWriter& out) : out_(out) {}

  // Takes the next `size` bytes of rmail's output; the lines they end are
  // passed on at once.
  void take(const char* data, std::size_t size) override;

  // Passes on a last line that no line end closed, and the count of the bytes
  // not shown, once rmail's output has ended.
  void finish();

 private:
  void pass_on(const std::string& line);

  TextWriter& out_;
  std::string line_;
  std::size_t taken_ = 0;
  unsigned long not_shown_ = 0;
};

}  // namespace autoreg

#endif  // AUTOREG_REPLY_RMAIL_OUTPUT_H_
