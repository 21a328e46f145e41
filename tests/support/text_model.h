// Plain models of text handling, to check the real, buffered code against.
#ifndef AUTOREG_TESTS_SUPPORT_TEXT_MODEL_H_
#define AUTOREG_TESTS_SUPPORT_TEXT_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/textio.h"

namespace autoreg::testing {

// `text` cut at each "\n", with no other rule.
inline std::vector<Line> split_lines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    Line line;
    line.has_end = nl != std::string::npos;
    line.text = text.substr(start, line.has_end ? nl - start : std::string::npos);
    lines.push_back(line);
    start = line.has_end ? nl + 1 : text.size();
  }
  return lines;
}

// A small generator with a fixed seed, so that a failing case comes back.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::size_t below(std::size_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::size_t>(state_ % n);
  }

 private:
  std::uint64_t state_;
};

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_TEXT_MODEL_H_
