// The command line that has the Windows command interpreter run the
// installation's rmail: when a name must be quoted for it, and when no
// quoting would keep a name from it. Plain text rules, built on every
// platform so that their tests run everywhere.
#ifndef AUTOREG_PLATFORM_COMMAND_LINE_H_
#define AUTOREG_PLATFORM_COMMAND_LINE_H_

#include <string>

namespace autoreg::command_line {

// How "PROGRAM root -iFILE" is to reach the interpreter.
struct Plan {
  std::string refusal;  // why it must not be run at all; empty if it may
  bool quoted = false;  // whether the names go in quotes
};

// The plan for running `program` on `message_file`.
Plan plan(const std::string& program, const std::string& message_file);

// `path` without the long form's prefix ("\\?\C:\..." as "C:\...",
// "\\?\UNC\server\share" as "\\server\share"), which the interpreter cannot
// take, its slashes made backslashes as the system takes them there (the
// prefix written "//?/" too); any other path as it is.
std::string plain_form(const std::string& path);

// Why the interpreter that COMSPEC names, `comspec`, is not to be started
// (empty if it may be): the system would look for a name without a drive and
// its root, or a network share, in the current directory or along the PATH.
std::string interpreter_refusal(const std::string& comspec);

// What follows the interpreter's own name: its switches and the command
// "PROGRAM root OPTION". Unquoted, it is the DOS command line, so that the
// interpreter finds rmail.exe, rmail.com or rmail.bat as DOS did. Quoted, the
// program and the option are quoted each, and the whole is quoted once more
// behind /S: with /S the interpreter drops just the first and the last quote
// of what follows the switch and runs the rest as it stands, whatever else
// the names hold; without it, a line that begins with a quote would keep or
// lose its quotes by rules that look at the names. `Text` is std::string or
// std::wstring, so that names reach the system in the form they came in.
template <typename Text>
Text arguments(const Text& program, const Text& option, bool quoted) {
  auto text = [](const char* ascii) {
    std::string plain(ascii);
    return Text(plain.begin(), plain.end());
  };
  if (!quoted) {
    return text("/C ") + program + text(" root ") + option;
  }
  return text("/S /C \"\"") + program + text("\" root \"") + option + text("\"\"");
}

}  // namespace autoreg::command_line

#endif  // AUTOREG_PLATFORM_COMMAND_LINE_H_
