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

// Whether the character `c` of characters_of is one of the controls that
// reorder the text around them: U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069.
inline bool is_bidirectional_control(const std::string& c) {
  const std::vector<std::string> controls = {
      "\xd8\x9c",     "\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x80\xaa",
      "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae",
      "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9"};
  return std::find(controls.begin(), controls.end(), c) != controls.end();
}

// Whether the character `c` of characters_of could steer a terminal: a byte
// below 32 other than a tab, 127, U+0080 to U+009F in UTF-8, or a byte 0x80
// to 0x9F on its own.
inline bool is_control_character(const std::string& c) {
  auto first = static_cast<unsigned char>(c[0]);
  auto last = static_cast<unsigned char>(c.back());
  bool c1 =
      (c.size() == 1 || first == 0xC2) && c.size() <= 2 && last >= 0x80 && last < 0xA0;
  return (first < 32 && first != '\t') || first == 127 || c1 ||
         is_bidirectional_control(c);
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

// Whether the character `c` of characters_of parts the fields of a line
// that could be a hub line in disguise: blanks, controls, the spaces of
// Unicode, commas, semicolons and bars; with `blanks_only`, blanks and tabs.
inline bool parts_fields(const std::string& c, bool blanks_only) {
  if (c == " " || c == "\t" || blanks_only) {
    return c == " " || c == "\t";
  }
  const std::vector<std::string> others = {",",
                                           ";",
                                           "|",
                                           "\xc2\xa0",
                                           "\xe1\x9a\x80",
                                           "\xe2\x80\x80",
                                           "\xe2\x80\x81",
                                           "\xe2\x80\x82",
                                           "\xe2\x80\x83",
                                           "\xe2\x80\x84",
                                           "\xe2\x80\x85",
                                           "\xe2\x80\x86",
                                           "\xe2\x80\x87",
                                           "\xe2\x80\x88",
                                           "\xe2\x80\x89",
                                           "\xe2\x80\x8a",
                                           "\xe2\x80\xa8",
                                           "\xe2\x80\xa9",
                                           "\xe2\x80\xaf",
                                           "\xe2\x81\x9f",
                                           "\xe3\x80\x80"};
  return is_control_character(c) ||
         std::find(others.begin(), others.end(), c) != others.end();
}

// A line cut into runs of field characters and runs of separators, each run
// with whether it is a field.
inline std::vector<std::pair<std::string, bool>> runs_of(const std::string& text,
                                                         bool blanks_only = false) {
  std::vector<std::pair<std::string, bool>> runs;
  for (const std::string& c : characters_of(text)) {
    bool field = !parts_fields(c, blanks_only);
    if (runs.empty() || runs.back().second != field) {
      runs.emplace_back("", field);
    }
    runs.back().first += c;
  }
  return runs;
}

// The runs of `line` as the traces show them: each with whether it is hidden.
using Masked = std::vector<std::pair<std::string, bool>>;

// Whether the hub's name stands at `at` of `line` in any case, and nothing
// that a name may hold (an ASCII letter or digit, "-", "_") goes on it.
inline bool hub_name_at(const std::string& line, std::size_t at) {
  if (line.size() < at + 6) {
    return false;
  }
  std::string name = line.substr(at, 6);
  for (char& c : name) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  char next = at + 6 < line.size() ? line[at + 6] : ' ';
  bool goes_on = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                 (next >= '0' && next <= '9') || next == '-' || next == '_';
  return name == "velkor" && !goes_on;
}

// What the traces hide of a reply line by its layout: of the usual hub line
// ("velkor", a blank, no control, five fields, then pairs of an expect string
// ending in ":" and a send string, parted by blanks and tabs) its send
// strings; else, from the first place where the hub's name stands, every
// field after the fifth; of a line without the name nothing.
inline Masked masked_runs(const std::string& line) {
  Masked runs = runs_of(line, true);
  std::vector<std::size_t> fields;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].second) {
      fields.push_back(i);
    }
    runs[i].second = false;
  }
  bool usual = !holds_control_bytes(line) &&
               (line.rfind("velkor ", 0) == 0 || line.rfind("velkor\t", 0) == 0) &&
               fields.size() >= 5 && (fields.size() - 5) % 2 == 0;
  for (std::size_t i = 5; usual && i < fields.size(); i += 2) {
    usual = runs[fields[i]].first.back() == ':';
  }
  if (usual) {
    for (std::size_t i = 6; i < fields.size(); i += 2) {
      runs[fields[i]].second = true;
    }
    return runs;
  }
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (!hub_name_at(line, at)) {
      continue;
    }
    Masked shown{{line.substr(0, at), false}};
    std::size_t field = 0;
    for (const auto& run : runs_of(line.substr(at))) {
      shown.emplace_back(run.first, run.second && ++field > 5);
    }
    return shown;
  }
  return {{line, false}};
}

inline std::string shown_runs(const Masked& runs) {
  std::string shown;
  for (const auto& run : runs) {
    shown += run.second ? "********" : run.first;
  }
  return shown;
}

// What the traces show of a reply line by its layout alone.
inline std::string masked_line(const std::string& line) {
  return shown_runs(masked_runs(line));
}

// The secrets that the hub line `hub_line` gives the run: each field that
// its trace hides, but "\"\"", "EOT" and "BREAK", and the pieces of each
// between its chat escapes (a backslash and a character, or up to three
// octal digits) and controls; none from a field of escapes alone.
inline std::vector<std::string> secrets_of(const std::string& hub_line) {
  std::vector<std::string> secrets;
  for (const auto& run : masked_runs(hub_line)) {
    const std::string& field = run.first;
    if (!run.second || field == "\"\"" || field == "EOT" || field == "BREAK") {
      continue;
    }
    std::vector<std::string> pieces(1);
    std::vector<std::string> characters = characters_of(field);
    for (std::size_t i = 0; i < characters.size(); ++i) {
      if (characters[i] == "\\") {
        pieces.emplace_back();
        std::size_t digits = 0;
        while (i + 1 < characters.size() && digits < 3 && characters[i + 1] >= "0" &&
               characters[i + 1] <= "7" && characters[i + 1].size() == 1) {
          ++i, ++digits;
        }
        i += digits == 0 && i + 1 < characters.size();
      } else if (is_control_character(characters[i])) {
        pieces.emplace_back();
      } else {
        pieces.back() += characters[i];
      }
    }
    bool any = false;
    for (const std::string& piece : pieces) {
      if (!piece.empty()) {
        secrets.push_back(piece);
        any = true;
      }
    }
    if (any) {
      secrets.push_back(field);
    }
  }
  return secrets;
}

// What the traces after the hub line show of a reply line: what its layout
// hides (with `by_layout`), and every byte of every place where one of
// `secrets` stands, each stretch of hidden bytes as one "********".
inline std::string masked_line(const std::string& line,
                               const std::vector<std::string>& secrets,
                               bool by_layout = true) {
  std::string bytes;
  std::vector<bool> hidden;
  for (const auto& run : masked_runs(line)) {
    bytes += run.first;
    hidden.insert(hidden.end(), run.first.size(), run.second && by_layout);
  }
  for (const std::string& secret : secrets) {
    for (std::size_t at = bytes.find(secret); at != std::string::npos;
         at = bytes.find(secret, at + 1)) {
      std::fill(hidden.begin() + at, hidden.begin() + at + secret.size(), true);
    }
  }
  std::string shown;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (!hidden[at]) {
      shown += bytes[at];
    } else if (at == 0 || !hidden[at - 1]) {
      shown += "********";
    }
  }
  return shown;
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
