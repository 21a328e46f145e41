// A plain model of the reply's name rule, for the fuzzer to check the real
// checks against with inputs no table lists.
#ifndef AUTOREG_TESTS_SUPPORT_REPLY_MODEL_H_
#define AUTOREG_TESTS_SUPPORT_REPLY_MODEL_H_

#include <string>

namespace autoreg::testing {

// Whether `name` is not empty and holds ASCII letters, digits, '-', '_' and
// '.' only.
inline bool is_name_text(const std::string& name) {
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!allowed) {
      return false;
    }
  }
  return !name.empty();
}

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_REPLY_MODEL_H_
