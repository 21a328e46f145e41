// Texts that tests write with "\n", as the program writes them: with the
// platform's line end, or with the CR LF of a DOS file.
#ifndef AUTOREG_TESTS_SUPPORT_LINE_ENDS_H_
#define AUTOREG_TESTS_SUPPORT_LINE_ENDS_H_

#include <string>

#include "platform/platform.h"

namespace autoreg::testing {

// `text` with every "\n" written as `line_end`.
inline std::string with_ends(const std::string& text, const std::string& line_end) {
  std::string out;
  for (char c : text) {
    out += c == '\n' ? line_end : std::string(1, c);
  }
  return out;
}

// Text as the program writes it: "\n" as the platform's line end.
inline std::string native(const std::string& text) {
  return with_ends(text, platform::line_end());
}

inline std::string dos(const std::string& text) {
  return with_ends(text, "\r\n");
}

// Text the program wrote, with each of the platform's line ends as "\n" again.
inline std::string from_native(std::string text) {
  const std::string line_end = platform::line_end();
  for (std::size_t at = 0; (at = text.find(line_end, at)) != std::string::npos; ++at) {
    text.replace(at, line_end.size(), "\n");
  }
  return text;
}

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_LINE_ENDS_H_
