/*
 * Turns argv into strings, byte for byte.
 */
#include "support/arguments.h"

namespace autoreg::testing {

std::vector<std::string> program_arguments(int argc, char** argv) {
  // With argc 0 the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace autoreg::testing
