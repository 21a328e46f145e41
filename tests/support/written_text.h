// What the program writes into the files it makes or edits, spelled once: the
// message to root and the block that a replaced systems line turns into.
#ifndef AUTOREG_TESTS_SUPPORT_WRITTEN_TEXT_H_
#define AUTOREG_TESTS_SUPPORT_WRITTEN_TEXT_H_

#include <string>

namespace autoreg::testing {

inline const std::string kMessageHeader =
    "To: root\n"
    "From: AutoRegistration Process <autoreg@velkor.net>\n"
    "Subject: AutoRegistration Processing Mail\n\n\n";

// The message for `reply` (given with "\n" line ends): every line of it ends
// with a line end, the last one too.
inline std::string message_for(const std::string& reply) {
  return kMessageHeader + reply + (reply.empty() || reply.back() == '\n' ? "" : "\n");
}

inline const std::string kBlockHead = "#\n#\n# AutoRegistration Line\n#\n#\n";
// Ends with the "#" that the old line is kept behind.
inline const std::string kBlockTail = "\n#\n# Original velkor entry was:\n#\n#\n#";

// What a systems line `old` (with its line end, if it has one) turns into when
// `hub_line` replaces it: the old line is kept as a comment.
inline std::string replaced_line(const std::string& hub_line, const std::string& old) {
  return kBlockHead + hub_line + kBlockTail + old;
}

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_WRITTEN_TEXT_H_
