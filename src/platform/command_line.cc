#include "platform/command_line.h"

namespace autoreg::command_line {

namespace {

// Outside quotes the command interpreter splits a command at these, or takes
// them as operators that run other commands or redirect them.
const char kQuotedOnes[] = " \t&|<>^(),;=";

// These it acts on inside quotes too: "%" (and "!" where delayed expansion is
// on) names a variable whose value takes its place, and a quote would end the
// quoted name early. No quoting passes them on unchanged.
const char kUnquotable[] = "\"%!";

// Why `name` cannot reach rmail whole through the interpreter; empty if it can.
std::string unsafe_name(const std::string& name) {
  std::size_t at = name.find_first_of(kUnquotable);
  if (at != std::string::npos) {
    return name + " holds \"" + name[at] +
           "\", which the command interpreter does not pass on unchanged";
  }
  for (unsigned char c : name) {
    // A line end would end the command there.
    if (c < 32 && c != '\t') {
      return name +
             " holds a control character, which the command interpreter "
             "does not pass on unchanged";
    }
  }
  return "";
}

}  // namespace

Plan plan(const std::string& program, const std::string& message_file) {
  Plan made;
  // The program's name is looked at first: it holds the installation's.
  made.refusal = unsafe_name(program);
  if (made.refusal.empty()) {
    made.refusal = unsafe_name(message_file);
  }
  made.quoted = (program + message_file).find_first_of(kQuotedOnes) != std::string::npos;
  return made;
}

}  // namespace autoreg::command_line
