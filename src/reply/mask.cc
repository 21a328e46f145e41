#include "reply/mask.h"

namespace autoreg {

namespace {

const char* const kBlanks = " \t";
const char* const kHidden = "********";

// Name, time, device, speed, phone, then the chat script's first expect
// string: the fields before the first send string.
constexpr int kFieldsBeforeChat = 6;

bool is_send_string(int field) {
  return field > kFieldsBeforeChat && (field - kFieldsBeforeChat) % 2 == 1;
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

}  // namespace autoreg
