// The access lists of files, read and set in the system's own text form
// (SDDL, "D:P(A;;FA;;;SY)..."), for tests that look at what a run gave a file.
#ifndef AUTOREG_TESTS_SUPPORT_ACCESS_LIST_WIN32_H_
#define AUTOREG_TESTS_SUPPORT_ACCESS_LIST_WIN32_H_

#include <string>

namespace autoreg::testing {

// The discretionary access list of the file `path` (UTF-8); empty if it
// cannot be read.
std::string access_list(const std::string& path);

// Gives the file `path` the access list `sddl`, taking nothing from its
// directory; false on failure.
bool set_access_list(const std::string& path, const std::string& sddl);

// The user running the test, as the text form names a user ("S-1-5-...").
std::string user_sid();

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_ACCESS_LIST_WIN32_H_
