// A test program's own arguments in UTF-8, whatever script they are in.
#ifndef AUTOREG_TESTS_SUPPORT_ARGUMENTS_H_
#define AUTOREG_TESTS_SUPPORT_ARGUMENTS_H_

#include <string>
#include <vector>

namespace autoreg::testing {

// The arguments after the program's name. On Windows they are taken from
// the wide command line: `argv` has them in the ANSI code page, in which a
// name of another script is lost.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_ARGUMENTS_H_
