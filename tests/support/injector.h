// The fault sweep's preloaded injector (tests/faults/inject.c), used by a test
// on a single run: to log the calls a run makes, or to act at one of them.
// Built on Linux only; elsewhere AUTOREG_INJECTOR is empty.
#ifndef AUTOREG_TESTS_SUPPORT_INJECTOR_H_
#define AUTOREG_TESTS_SUPPORT_INJECTOR_H_

#include <sstream>
#include <string>
#include <vector>

namespace autoreg::testing {

// Whether this build has the injector.
inline bool have_injector() {
  return !std::string(AUTOREG_INJECTOR).empty();
}

// The entries that preload the injector into a run in `mode` ("count",
// "swap", ...), with the `settings` of that mode ("FAULT_LOG=...").
inline std::vector<std::string> injected(const std::string& mode,
                                         const std::vector<std::string>& settings) {
  // A sanitized build is told to accept the injector ahead of its runtime.
  std::vector<std::string> entries{"LD_PRELOAD=" AUTOREG_INJECTOR, "FAULT_MODE=" + mode,
                                   "ASAN_OPTIONS=verify_asan_link_order=0"};
  entries.insert(entries.end(), settings.begin(), settings.end());
  return entries;
}

// One line of the injector's count log, "NUMBER OP DETAIL"; an open's detail
// is "PATH => fd=N", that of a call on a descriptor "fd=N".
struct LoggedCall {
  long number = 0;
  std::string op;
  std::string detail;
};

inline std::vector<LoggedCall> logged_calls(const std::string& log) {
  std::vector<LoggedCall> calls;
  std::istringstream lines(log);
  LoggedCall call;
  while (lines >> call.number >> call.op && std::getline(lines, call.detail)) {
    call.detail.erase(0, 1);
    calls.push_back(call);
  }
  return calls;
}

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_INJECTOR_H_
