#include "platform/command_line.h"

#include <algorithm>
#include <cctype>

namespace autoreg::command_line {

namespace {

// Outside quotes the command interpreter splits a command at these, or takes
// them as operators that run other commands or redirect them.
const char kQuotedOnes[] = " \t&|<>^(),;=";

// These it acts on inside quotes too: "%" (and "!" where delayed expansion is
// on) names a variable whose value takes its place, and a quote would end the
// quoted name early. No quoting passes them on unchanged.
const char kUnquotable[] = "\"%!";

// The interpreter takes these away from the start of a command before it
// looks for the program ("@" keeps it from echoing the command, ":" makes it
// a label), or splits there; inside quotes they are part of the name.
const char kTakenFirst[] = "@: \t;,=(";

bool is_slash(char c) {
  return c == '\\' || c == '/';
}

// A drive and its root (C:\...), or a network share or a device
// (\\server\share, \\?\C:\...): no current directory takes part.
bool is_full_path(const std::string& path) {
  bool drive_root = path.size() >= 3 && path[1] == ':' && is_slash(path[2]);
  bool share = path.size() >= 3 && is_slash(path[0]) && is_slash(path[1]);
  return drive_root || share;
}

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
  made.quoted =
      (program + message_file).find_first_of(kQuotedOnes) != std::string::npos ||
      program.find_first_of(kTakenFirst) == 0;
  return made;
}

std::string plain_form(const std::string& path) {
  bool long_form = path.size() >= 4 && is_slash(path[0]) && is_slash(path[1]) &&
                   path[2] == '?' && is_slash(path[3]);
  if (!long_form) {
    return path;
  }
  // The system took every slash of the long form for a backslash.
  std::string rest = path.substr(4);
  std::replace(rest.begin(), rest.end(), '/', '\\');
  bool share = rest.size() >= 4 && rest[3] == '\\' &&
               std::equal(rest.begin(), rest.begin() + 3, "UNC", [](char a, char b) {
                 return std::toupper(static_cast<unsigned char>(a)) == b;
               });
  if (share) {
    return "\\" + rest.substr(3);
  }
  return rest;
}

std::string interpreter_refusal(const std::string& comspec) {
  if (comspec.empty()) {
    return "no command interpreter named by COMSPEC";
  }
  if (!is_full_path(comspec)) {
    return "COMSPEC names " + comspec +
           ", which is no full path (a drive and its root, or a network share)";
  }
  return "";
}

}  // namespace autoreg::command_line
