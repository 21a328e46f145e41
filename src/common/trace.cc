/*
 * Passes printf-style messages on to say_list when the verbosity admits them.
 */
#include "common/trace.h"

#include <cstdarg>
#include <cstdlib>

namespace autoreg {

int verbosity = 0;

void trace(int level, const char* format, ...) {
  // At verbosity 5, levels 10 and -10 both stop here.
  if (verbosity < std::abs(level)) {
    return;
  }
  va_list args;
  va_start(args, format);
  say_list(format, args);
  va_end(args);
}

}  // namespace autoreg
