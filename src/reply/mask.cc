#include "reply/mask.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "reply/word_set.h"

namespace autoreg {

namespace {

const char* const kBlanks = " \t";
const char* const kHidden = "********";
const std::string_view kHubName = "velkor";

// Name, time, device, speed, phone: the fields that say nothing secret.
constexpr int kPlainFields = 5;

// The plain fields, then the chat script's first expect string: the fields
// before the first send string.
constexpr int kFieldsBeforeChat = kPlainFields + 1;

// For each byte of a line, whether the traces hide it.
using Hidden = std::vector<bool>;

bool is_send_string(int field) {
  return field > kFieldsBeforeChat && (field - kFieldsBeforeChat) % 2 == 1;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The spaces of Unicode other than the blank, in UTF-8: a line could part
// its fields with any of them.
bool is_other_space(std::string_view c) {
  static const std::string_view spaces[] = {
      "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9",
      "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  // U+2000 to U+200A.
  const bool fixed_widths = c.size() == 3 && c.compare(0, 2, "\xe2\x80") == 0 &&
                            static_cast<unsigned char>(c[2]) <= 0x8a;
  return fixed_widths ||
         std::find(std::begin(spaces), std::end(spaces), c) != std::end(spaces);
}

// Whether the character `c` at `at` of `line` parts the fields of what could
// be a hub line in disguise: a blank, a control, another space, or the comma,
// semicolon or bar of a table.
bool parts_fields(const std::string& line, std::size_t at, const Character& c) {
  const char lead = line[at];
  return c.control || is_blank(lead) || lead == ',' || lead == ';' || lead == '|' ||
         is_other_space(std::string_view(line).substr(at, c.size));
}

// What could go on the hub's name as part of another name.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_';
}

char lower_case(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the hub's name, in any case, stands at `at` and ends there.
bool hub_name_stands_at(const std::string& line, std::size_t at) {
  const std::size_t after = at + kHubName.size();
  for (std::size_t i = 0; i < kHubName.size(); ++i) {
    if (lower_case(line[at + i]) != kHubName[i]) {
      return false;
    }
  }
  return after == line.size() || !is_name_character(line[after]);
}

// Where the hub's name first stands; npos if nowhere.
std::size_t hub_name_at(const std::string& line) {
  for (std::size_t at = 0; at + kHubName.size() <= line.size(); ++at) {
    if (hub_name_stands_at(line, at)) {
      return at;
    }
  }
  return std::string::npos;
}

// A line that begins with the hub's name and a blank, holds no control
// character, and has, parted by blanks and tabs, the plain fields and then
// whole pairs of an expect string ending in ":" and a send string.
bool is_usual_hub_line(const std::string& line) {
  if (line.compare(0, kHubName.size(), kHubName) != 0 || line.size() == kHubName.size() ||
      !is_blank(line[kHubName.size()]) || holds_control(line)) {
    return false;
  }
  int field = 0;
  for (std::size_t start = 0;
       (start = line.find_first_not_of(kBlanks, start)) != std::string::npos;) {
    std::size_t end = std::min(line.find_first_of(kBlanks, start), line.size());
    bool is_expect = ++field > kPlainFields && !is_send_string(field);
    if (is_expect && line[end - 1] != ':') {
      return false;
    }
    start = end;
  }
  return field >= kPlainFields && (field - kPlainFields) % 2 == 0;
}

// Hides the send strings of `hub_line`, its fields parted by blanks and tabs.
void hide_send_strings(const std::string& hub_line, Hidden& hidden) {
  int field = 0;
  for (std::size_t start = 0;
       (start = hub_line.find_first_not_of(kBlanks, start)) != std::string::npos;) {
    std::size_t end = std::min(hub_line.find_first_of(kBlanks, start), hub_line.size());
    if (is_send_string(++field)) {
      std::fill(hidden.begin() + start, hidden.begin() + end, true);
    }
    start = end;
  }
}

// Hides every field of `line` after the plain ones that begin at `name_at`.
void hide_after_plain_fields(const std::string& line, std::size_t name_at,
                             Hidden& hidden) {
  int field = 0;
  bool in_field = false;
  // Character by character, so that a byte inside a multibyte character is
  // never taken for a separator.
  for (std::size_t at = name_at; at < line.size();) {
    Character c = character_at(line, at);
    bool parts = parts_fields(line, at, c);
    field += !parts && !in_field;
    in_field = !parts;
    if (in_field && field > kPlainFields) {
      std::fill(hidden.begin() + at, hidden.begin() + at + c.size, true);
    }
    at += c.size;
  }
}

Hidden hidden_by_layout(const std::string& line) {
  Hidden hidden(line.size());
  if (is_usual_hub_line(line)) {
    hide_send_strings(line, hidden);
  } else if (std::size_t name_at = hub_name_at(line); name_at != std::string::npos) {
    hide_after_plain_fields(line, name_at, hidden);
  }
  return hidden;
}

// `line` with each run of hidden bytes shown as "********".
std::string shown(const std::string& line, const Hidden& hidden) {
  std::string text;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (!hidden[at]) {
      text += line[at];
    } else if (at == 0 || !hidden[at - 1]) {
      text += kHidden;
    }
  }
  return text;
}

WordSet& secrets() {
  static WordSet kept;
  return kept;
}

// The send strings that send no text: an empty one, a break and an EOT.
bool sends_no_text(const std::string& field) {
  return field == "\"\"" || field == "EOT" || field == "BREAK";
}

// How many bytes the chat escape at `at` of `field` takes: the backslash and
// the character after it, or up to three octal digits.
std::size_t escape_size(const std::string& field, std::size_t at) {
  auto is_octal = [&field](std::size_t i) {
    return i < field.size() && field[i] >= '0' && field[i] <= '7';
  };
  std::size_t end = at + 1;
  if (is_octal(end)) {
    while (end < at + 4 && is_octal(end)) {
      ++end;
    }
  } else if (end < field.size()) {
    end += character_at(field, end).size;
  }
  return end - at;
}

// Adds to `words` the secrets of the hidden field `field`: the field itself
// and each piece of text between its escapes and controls, so that the text
// is hidden also where it stands without them. A field of escapes alone, or
// one that sends no text, holds none.
void add_secrets_of(const std::string& field, std::vector<std::string>& words) {
  if (sends_no_text(field)) {
    return;
  }
  std::vector<std::string> pieces(1);
  for (std::size_t at = 0; at < field.size();) {
    Character c = character_at(field, at);
    std::size_t size = field[at] == '\\' ? escape_size(field, at) : c.size;
    if (field[at] == '\\' || c.control) {
      pieces.emplace_back();
    } else {
      pieces.back().append(field, at, size);
    }
    at += size;
  }
  pieces.erase(std::remove(pieces.begin(), pieces.end(), ""), pieces.end());
  if (!pieces.empty()) {
    words.push_back(field);
    words.insert(words.end(), pieces.begin(), pieces.end());
  }
}

}  // namespace

std::string masked_hub_line(const std::string& hub_line) {
  Hidden hidden(hub_line.size());
  hide_send_strings(hub_line, hidden);
  return shown(hub_line, hidden);
}

std::string masked_reply_line(const std::string& line) {
  return shown(line, hidden_by_layout(line));
}

void keep_secrets_of(const std::string& hub_line) {
  Hidden hidden = hidden_by_layout(hub_line);
  std::vector<std::string> words;
  for (std::size_t at = 0; at < hub_line.size(); ++at) {
    if (hidden[at] && (at == 0 || !hidden[at - 1])) {
      std::size_t end =
          std::find(hidden.begin() + at, hidden.end(), false) - hidden.begin();
      add_secrets_of(hub_line.substr(at, end - at), words);
    }
  }
  secrets() = WordSet(words);
}

void forget_secrets() {
  secrets() = WordSet();
}

std::string hide_secrets(const std::string& line) {
  return secrets().empty() ? line : shown(line, secrets().covered(line));
}

std::string masked_with_secrets(const std::string& line) {
  Hidden hidden = hidden_by_layout(line);
  if (!secrets().empty()) {
    Hidden secret = secrets().covered(line);
    for (std::size_t at = 0; at < line.size(); ++at) {
      hidden[at] = hidden[at] || secret[at];
    }
  }
  return shown(line, hidden);
}

}  // namespace autoreg
