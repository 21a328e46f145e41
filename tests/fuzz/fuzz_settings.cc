// The settings reader: lines come whole whatever the way the bytes arrive,
// every value is kept whole, the last line of a keyword wins, and only the
// directories along the mail and spool values are asked for.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "fuzz_util.h"
#include "settings/settings.h"

using namespace autoreg;

namespace {

std::set<std::string>* asked_for = nullptr;

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool begins_with_word(const std::string& line, const std::string& word) {
  if (line.size() < word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (upper(line[i]) != word[i]) {
      return false;
    }
  }
  return true;
}

void allowed_directories(const std::string& value, std::set<std::string>& names) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '/' || value[i] == '\\') {
      names.insert(value.substr(0, i));
    }
  }
  names.insert(value);
}

}  // namespace

// The reader creates directories; the fuzzer only notes which.
extern "C" int mkdir(const char* path, mode_t) {
  if (asked_for) {
    asked_for->insert(path);
  }
  return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::size_t> sizes = fuzz::piece_sizes(bytes);

  std::set<std::string> asked;
  asked_for = &asked;
  Settings whole, pieces;
  std::vector<Line> lines;
  TextReader reader(string_bytes(bytes));
  Line line;
  while (reader.next(line)) {
    lines.push_back(line);
    parse_setting_line(line.text, whole);
  }
  asked_for = nullptr;
  TextReader piecewise(fuzz::in_pieces(bytes, sizes));
  std::size_t count = 0;
  while (piecewise.next(line)) {
    fuzz::require(count < lines.size() && line.text == lines[count].text &&
                      line.has_end == lines[count].has_end,
                  "the lines depend on how the bytes arrive");
    parse_setting_line(line.text, pieces);
    ++count;
  }
  fuzz::require(count == lines.size(), "reading in pieces gave another number of lines");

  std::string joined;
  for (const Line& l : lines) {
    joined += l.whole();
  }
  fuzz::require(joined == fuzz::as_read(bytes), "the lines are not the text as read");

  // The last line of each stored keyword gives its value, whole.
  std::string expected[3];
  const char* stored[] = {"SPOOL", "MAIL", "BIN"};
  std::set<std::string> allowed{""};
  for (const Line& l : lines) {
    const std::string& t = l.text;
    if (t.empty() || static_cast<unsigned char>(t[0]) < 32 || t[0] == '#') {
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      std::string word = stored[k];
      // MAILBOX and the like still count: no keyword of the table begins another.
      if (begins_with_word(t, word)) {
        expected[k] = t.size() > word.size() + 1 ? t.substr(word.size() + 1) : "";
      }
    }
    allowed_directories(expected[0], allowed);
    allowed_directories(expected[1], allowed);
  }
  fuzz::require(whole.spool_dir == expected[0], "SPOOL value wrong");
  fuzz::require(whole.mail_dir == expected[1], "MAIL value wrong");
  fuzz::require(whole.bin_dir == expected[2], "BIN value wrong");
  fuzz::require(pieces.mail_dir == whole.mail_dir &&
                    pieces.spool_dir == whole.spool_dir &&
                    pieces.bin_dir == whole.bin_dir,
                "the settings depend on how the bytes arrive");
  for (const std::string& name : asked) {
    fuzz::require(allowed.count(name) == 1,
                  "a directory outside MAIL and SPOOL asked for");
  }
  return 0;
}
