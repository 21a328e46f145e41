// The console: messages, and the progress traces among them (common/trace.h),
// go to standard output in the order they are made; the shape of the
// messages that name a file.
#ifndef AUTOREG_COMMON_CONSOLE_H_
#define AUTOREG_COMMON_CONSOLE_H_

#include <cstdarg>
#include <string>
#include <string_view>

#include "common/textio.h"

#if defined(__GNUC__)
#define AUTOREG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define AUTOREG_PRINTF(f, a)
#endif

namespace autoreg {

// Thrown to end the run with `status` once its message has been printed.
struct RunEnd {
  int status;
};

// Whether `byte` is a control character that could steer a terminal: below 32
// other than tab, or 127.
bool is_control_byte(unsigned char byte);

// `text` as the console shows it: every byte below 32 but tab and "\n", and
// the byte 127, in caret form ("^@" for NUL, "^[" for ESC, "^?" for 127), so
// that text from outside cannot steer the terminal; every other byte as it is.
std::string caret_form(std::string_view text);

// Where console text goes: standard output, through the program's text writer.
TextWriter& console();

// Prints formatted text on the console, in caret form.
void say(const char* format, ...) AUTOREG_PRINTF(1, 2);

// say() with its arguments in a list.
void say_list(const char* format, va_list args);

// Prints formatted text and ends the run with `status`.
[[noreturn]] void fail(int status, const char* format, ...) AUTOREG_PRINTF(2, 3);

// Text of the last system error, for messages.
std::string system_error();

// Follows a sequence of steps and keeps the system's reason for the first
// that failed, so that a later step (a close after a failed write) cannot
// hide it.
struct Steps {
  bool ok = true;
  int error = 0;
  std::string reason;

  // Records the outcome of a step; a failure is the first only once.
  void check(bool step_ok);
};

// "FILE (reason)": the one shape in which every message names a file that
// failed, with the last system error as the reason unless one is given.
std::string about(const std::string& file);
std::string about(const std::string& file, const std::string& reason);

}  // namespace autoreg

#endif  // AUTOREG_COMMON_CONSOLE_H_
