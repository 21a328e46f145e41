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

// How many bytes from `at` make a well-formed UTF-8 sequence, by the table of
// the byte ranges that may follow each lead byte; 0 for none.
inline std::size_t well_formed_size(const std::string& text, std::size_t at) {
  struct Form {
    unsigned char lead_low, lead_high, second_low, second_high;
    std::size_t size;
  } forms[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2},
      {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4},
      {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (const Form& f : forms) {
    if (byte(at) < f.lead_low || byte(at) > f.lead_high) {
      continue;
    }
    if (f.size == 1) {
      return 1;
    }
    if (at + f.size > text.size() || byte(at + 1) < f.second_low ||
        byte(at + 1) > f.second_high) {
      return 0;
    }
    for (std::size_t i = 2; i < f.size; ++i) {
      if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
        return 0;
      }
    }
    return f.size;
  }
  return 0;
}

// `text` cut into its characters: each well-formed UTF-8 sequence, and each
// byte that begins none, on its own.
inline std::vector<std::string> characters_of(const std::string& text) {
  std::vector<std::string> characters;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t size = std::max<std::size_t>(well_formed_size(text, at), 1);
    characters.push_back(text.substr(at, size));
    at += size;
  }
  return characters;
}

// Whether the character `c` of characters_of could steer a terminal: a byte
// below 32 other than a tab, 127, U+0080 to U+009F in UTF-8, or a byte 0x80
// to 0x9F on its own.
inline bool is_control_character(const std::string& c) {
  auto first = static_cast<unsigned char>(c[0]);
  auto last = static_cast<unsigned char>(c.back());
  bool c1 =
      (c.size() == 1 || first == 0xC2) && c.size() <= 2 && last >= 0x80 && last < 0xA0;
  return (first < 32 && first != '\t') || first == 127 || c1;
}

// Whether `text` holds a character that could steer a terminal, but for the
// line ends that the console keeps.
inline bool holds_control_bytes(const std::string& text) {
  for (const std::string& c : characters_of(text)) {
    if (c != "\n" && is_control_character(c)) {
      return true;
    }
  }
  return false;
}

// The masking of the traces: a line cut into runs of field characters and
// runs of separators (blanks and controls), each run with whether it is a
// field.
inline std::vector<std::pair<std::string, bool>> runs_of(const std::string& text) {
  std::vector<std::pair<std::string, bool>> runs;
  for (const std::string& c : characters_of(text)) {
    bool field = c != " " && c != "\t" && !is_control_character(c);
    if (runs.empty() || runs.back().second != field) {
      runs.emplace_back("", field);
    }
    runs.back().first += c;
  }
  return runs;
}

// What the traces show of a reply line: the usual hub line ("velkor", a
// blank, no control, five fields, then pairs of an expect string ending in
// ":" and a send string) with its send strings hidden; else, from the first
// "velkor" that a separator follows, five fields and then "********" for
// each; a line without that as it is.
inline std::string masked_line(const std::string& line) {
  const std::string hidden = "********";
  std::vector<std::pair<std::string, bool>> runs = runs_of(line);
  std::vector<std::string*> fields;
  bool controls = false;
  for (auto& run : runs) {
    if (run.second) {
      fields.push_back(&run.first);
    }
    controls = controls ||
               (!run.second && run.first.find_first_not_of(" \t") != std::string::npos);
  }
  bool usual = !controls &&
               (line.rfind("velkor ", 0) == 0 || line.rfind("velkor\t", 0) == 0) &&
               fields.size() >= 5 && (fields.size() - 5) % 2 == 0;
  for (std::size_t i = 5; usual && i < fields.size(); i += 2) {
    usual = fields[i]->back() == ':';
  }
  if (usual) {
    for (std::size_t i = 6; i < fields.size(); i += 2) {
      *fields[i] = hidden;
    }
    std::string shown;
    for (const auto& run : runs) {
      shown += run.first;
    }
    return shown;
  }
  for (std::size_t at = 0; (at = line.find("velkor", at)) != std::string::npos; ++at) {
    std::vector<std::pair<std::string, bool>> rest = runs_of(line.substr(at));
    if (rest.size() < 2 || rest[0].first != "velkor") {
      continue;
    }
    std::string shown = line.substr(0, at);
    std::size_t field = 0;
    for (const auto& run : rest) {
      shown += run.second && ++field > 5 ? hidden : run.first;
    }
    return shown;
  }
  return line;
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
