// Runs a built program as a user would: its own environment, standard input
// from a text, standard output caught whole.
#ifndef AUTOREG_TESTS_SUPPORT_PROCESS_H_
#define AUTOREG_TESTS_SUPPORT_PROCESS_H_

#include <string>
#include <vector>

namespace autoreg::testing {

struct ProcessResult {
  int status = -1;     // exit status; -1 if the program did not end normally
  std::string output;  // standard output, byte for byte
};

// Runs `program` with `args` in `working_dir`, with exactly the `environment`
// entries ("NAME=value") and `input` on standard input.
ProcessResult run_process(const std::string& program,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::string& input, const std::string& working_dir);

// The entries that a run which delivers mail needs on this platform besides
// the test's own: on Windows the COMSPEC that names the command interpreter
// rmail is run through; none on POSIX.
std::vector<std::string> delivery_environment();

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_PROCESS_H_
