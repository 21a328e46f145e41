#include "reply/mask.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "common/console.h"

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

bool is_send_string(int field) {
  return field > kFieldsBeforeChat && (field - kFieldsBeforeChat) % 2 == 1;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Whether the character `c` that begins with `lead` parts fields.
bool is_separator(const Character& c, char lead) {
  return c.control || is_blank(lead);
}

// Where the first "velkor" that a separator follows begins; npos if none.
std::size_t hub_name_at(const std::string& line) {
  for (std::size_t at = line.find(kHubName); at != std::string::npos;
       at = line.find(kHubName, at + 1)) {
    std::size_t after = at + kHubName.size();
    if (after < line.size() && is_separator(character_at(line, after), line[after])) {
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

// `line` from `name_at` on with every field after the plain ones hidden.
std::string plain_fields_only(const std::string& line, std::size_t name_at) {
  std::string shown = line.substr(0, name_at);
  int field = 0;
  bool in_field = false;
  // Character by character, so that a byte inside a multibyte character is
  // never taken for a separator.
  for (std::size_t at = name_at; at < line.size();) {
    Character c = character_at(line, at);
    bool parts = is_separator(c, line[at]);
    if (!parts && !in_field && ++field > kPlainFields) {
      shown += kHidden;
    }
    in_field = !parts;
    if (parts || field <= kPlainFields) {
      shown.append(line, at, c.size);
    }
    at += c.size;
  }
  return shown;
}

}  // namespace

std::string masked_hub_line(const std::string& hub_line) {
  std::string shown;
  int field = 0;
  std::size_t at = 0;
  while (at < hub_line.size()) {
    std::size_t start = hub_line.find_first_not_of(kBlanks, at);
    shown.append(hub_line, at,
                 start == std::string::npos ? std::string::npos : start - at);
    if (start == std::string::npos) {
      break;
    }
    std::size_t end = hub_line.find_first_of(kBlanks, start);
    if (end == std::string::npos) {
      end = hub_line.size();
    }
    if (is_send_string(++field)) {
      shown += kHidden;
    } else {
      shown.append(hub_line, start, end - start);
    }
    at = end;
  }
  return shown;
}

std::string masked_reply_line(const std::string& line) {
  if (is_usual_hub_line(line)) {
    return masked_hub_line(line);
  }
  std::size_t name_at = hub_name_at(line);
  return name_at == std::string::npos ? line : plain_fields_only(line, name_at);
}

void keep_secrets_of(const std::string&) {}

std::string hide_secrets(const std::string& line) { return line; }

}  // namespace autoreg
