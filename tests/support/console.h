// Catches what the code under test prints on the console.
#ifndef AUTOREG_TESTS_SUPPORT_CONSOLE_H_
#define AUTOREG_TESTS_SUPPORT_CONSOLE_H_

#include <string>

#include <utility>

#include "common/console.h"
#include "platform/platform.h"
#include "support/text_bytes.h"

namespace autoreg::testing {

// Sends the console's text to `write` from now on; returns the console.
inline TextWriter& redirect_console(ByteWriter write, std::string line_end) {
  return console() = TextWriter(std::move(write), std::move(line_end));
}

class ConsoleCapture {
 public:
  ConsoleCapture() { redirect_console(append_to(text_), "\n"); }
  ~ConsoleCapture() {
    redirect_console(
        [](const char* data, std::size_t size) {
          return platform::write_all(platform::kStdout, data, size);
        },
        platform::line_end());
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Everything printed so far.
  const std::string& text() {
    console().flush();
    return text_;
  }

 private:
  std::string text_;
};

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_CONSOLE_H_
