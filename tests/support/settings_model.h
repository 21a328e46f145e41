// A plain model of what one settings line stores, to check the real reader
// against with inputs no table lists.
#ifndef AUTOREG_TESTS_SUPPORT_SETTINGS_MODEL_H_
#define AUTOREG_TESTS_SUPPORT_SETTINGS_MODEL_H_

#include <cstddef>
#include <string>

namespace autoreg::testing {

struct StoredValues {
  std::string spool, mail, bin;
};

// A line that is empty, begins with a control byte or is a comment stores
// nothing. One that begins with SPOOL, MAIL or BIN in any letter case (MAILBOX
// too: no keyword of the table begins another) stores the rest of the line
// after the one separator byte that follows the keyword.
inline void model_setting_line(const std::string& line, StoredValues& values) {
  if (line.empty() || static_cast<unsigned char>(line[0]) < 32 || line[0] == '#') {
    return;
  }
  struct Keyword {
    const char* word;
    std::string* value;
  } keywords[] = {{"SPOOL", &values.spool}, {"MAIL", &values.mail}, {"BIN", &values.bin}};
  for (const Keyword& keyword : keywords) {
    std::string word = keyword.word;
    if (line.size() < word.size()) {
      continue;
    }
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      char c = line[i];
      same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) == word[i];
    }
    if (same) {
      *keyword.value = line.size() > word.size() + 1 ? line.substr(word.size() + 1) : "";
    }
  }
}

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_SETTINGS_MODEL_H_
