// The console: messages, and the progress traces among them (common/trace.h),
// go to standard output in the order they are made; the shape of the
// messages that name a file.
#ifndef AUTOREG_COMMON_CONSOLE_H_
#define AUTOREG_COMMON_CONSOLE_H_

#include <cstdarg>
#include <cstddef>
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

// One character of a text: a well-formed UTF-8 sequence, or a byte that
// begins none.
struct Character {
  std::size_t size;
  bool control;  // a terminal could take it as a command
};

// The character that begins at `at` (below text.size()). Controls are those
// of is_control_byte, U+0080 to U+009F in UTF-8, and the bytes 0x80 to 0x9F
// that belong to no well-formed UTF-8 sequence: a terminal may read any of
// these as a C1 control (0x9B and U+009B as CSI). So are the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069),
// which make a terminal show the text around them in another order.
Character character_at(std::string_view text, std::size_t at);

// Whether `text` holds a control character of character_at.
bool holds_control(std::string_view text);

// `text` as the console shows it, so that text from outside cannot steer the
// terminal: every control but "\n" in caret form ("^@" for NUL, "^[" for
// ESC, "^?" for 127) or, for those of the C1 range, as "\x" and two hex
// digits of the character ("\x9b" for U+009B and for a stray byte 0x9B), or,
// for a bidirectional one, as "\u" and four upper-case hex digits ("\u202E");
// everything else, valid UTF-8 or not, as it is.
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
