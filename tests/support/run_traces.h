// The traces a run says as it installs a reply, one spelling of each, so that
// every test puts the sequence of its own run together from the same pieces.
#ifndef AUTOREG_TESTS_SUPPORT_RUN_TRACES_H_
#define AUTOREG_TESTS_SUPPORT_RUN_TRACES_H_

#include <cstddef>
#include <string>

namespace autoreg::testing::traces {

inline const std::string kSystemsStart = "b4 fgets\n";
inline const std::string kHubLineReplaced = "writing comment\n";
inline const std::string kMail = "sending mail\n";
inline const std::string kPermsStart = "b4 perms\n";
inline const std::string kMarkerFound = "in MACHINE\n";
inline const std::string kLineSought = "looking for null line\n";
inline const std::string kDomainAndEnd = "b4 domain\nend\n";

// The perms edit's traces when the marker is found and `lines_sought` lines
// after it are looked through for the null line.
inline std::string perms(std::size_t lines_sought) {
  std::string text = kPermsStart + kMarkerFound;
  for (std::size_t i = 0; i < lines_sought; ++i) {
    text += kLineSought;
  }
  return text;
}

// What a run says after the reply's own lines when every edit finds its place:
// `after_mail` is what the delivery adds, `lines_sought` as for perms().
inline std::string installed(std::size_t lines_sought = 2,
                             const std::string& after_mail = "") {
  return kSystemsStart + kHubLineReplaced + kMail + after_mail + perms(lines_sought) +
         kDomainAndEnd;
}

}  // namespace autoreg::testing::traces

#endif  // AUTOREG_TESTS_SUPPORT_RUN_TRACES_H_
