// Plain models of text handling, to check the real, buffered code against,
// and readers that hand a text over in pieces, so that line ends and searched
// texts fall on every kind of boundary.
#ifndef AUTOREG_TESTS_SUPPORT_TEXT_MODEL_H_
#define AUTOREG_TESTS_SUPPORT_TEXT_MODEL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/textio.h"
#include "support/text_bytes.h"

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

// The text that the reader must give back: carriage returns gone, cut at the
// first Ctrl-Z.
inline std::string as_read(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\x1a') {
      break;
    }
    if (c != '\r') {
      text += c;
    }
  }
  return text;
}

inline bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether `text` holds a byte that could steer a terminal: one below 32 other
// than a tab or "\n", or 127.
inline bool holds_control_bytes(const std::string& text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t' && byte != '\n') || byte == 127) {
      return true;
    }
  }
  return false;
}

// A reader of `text` whose reads give at most the sizes in `sizes` in turn,
// never more than asked for and never nothing before the end; with no sizes,
// as much as asked for.
inline ByteReader in_pieces(std::string text, std::vector<std::size_t> sizes) {
  auto state = std::make_shared<std::pair<ByteReader, std::size_t>>(
      testing::string_bytes(std::move(text)), 0);
  return [state, sizes](char* buffer, std::size_t size) -> long {
    std::size_t want = sizes.empty() ? size : sizes[state->second++ % sizes.size()];
    return state->first(buffer, std::min(size, std::max<std::size_t>(want, 1)));
  };
}

// A reader of `text` that gives at most `most` bytes a read.
inline ByteReader in_pieces(std::string text, std::size_t most) {
  return in_pieces(std::move(text), std::vector<std::size_t>{most});
}

// A reader that gives `text` as in_pieces does and then fails on every read.
inline ByteReader failing_after(std::string text, std::vector<std::size_t> sizes = {}) {
  ByteReader pieces = in_pieces(std::move(text), std::move(sizes));
  return [pieces](char* buffer, std::size_t size) -> long {
    long n = pieces(buffer, size);
    return n > 0 ? n : -1;
  };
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
