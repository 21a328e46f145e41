// The rules that keep the command interpreter from splitting a name of the
// installation or acting on it: which names go in quotes, which are refused,
// and the line each makes.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace autoreg::command_line {

namespace {

// One row of the suite. An empty refusal means that plan() must accept both names; otherwise
// arguments is left empty and refusal holds the exact reason.
struct Case {
  const char* label;
  const char* program;
  const char* message_file;
  const char* arguments;  // the line after the interpreter's name; empty if refused
  std::string refusal;    // the reason given when refused
};

// The reason for a name that holds `c`, which no quoting keeps from the
// interpreter.
std::string holds(const std::string& name, char c) {
  return name + " holds \"" + c +
         "\", which the command interpreter does not pass on unchanged";
}

// GoogleTest finds this by argument-dependent lookup and shows a failing row by its label; without
// it the struct would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.label;
}

class CommandLine : public ::testing::TestWithParam<Case> {};

// Checks the decision of plan() first, then the line that arguments() builds from its quoted flag,
// so that a wrong choice of quotes shows up as a wrong line.
TEST_P(CommandLine, QuotesOrRefusesAsTheInterpreterNeeds) {
  const Case& c = GetParam();
  Plan got = plan(c.program, c.message_file);

  EXPECT_EQ(got.refusal, c.refusal);
  // The guard asks what plan() returned, not what the row expects: a name accepted by mistake is
  // also compared with the row's empty line and fails there too.
  if (got.refusal.empty()) {
    // The -i is joined to the name before any quoting, so quotes must enclose the whole word, as
    // in "-iC:\a b\msg.reg". The quoted form has one more pair around the entire command: with /S
    // the interpreter strips the first and the last quote after /C and leaves the inner ones
    // standing.
    EXPECT_EQ(
        arguments<std::string>(c.program, std::string("-i") + c.message_file, got.quoted),
        c.arguments);
  }
}

// One name that needs quotes puts both in quotes, as BlankInMessageOnly shows. An @ counts only at
// the start of the program's name: AtLater and AtFirstInMessageOnly stay plain. When both names
// are to be refused, the program's reason is the one given (ProgramBeforeMessage). The function at
// the end makes each label part of a test's name, so labels must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, CommandLine,
    ::testing::Values(
        Case{"Plain", "C:\\UUCP\\BIN\\rmail", "C:\\UUCP\\msg.reg",
             "/C C:\\UUCP\\BIN\\rmail root -iC:\\UUCP\\msg.reg", ""},
        Case{"BlankInProgram", "C:\\Program Files\\rmail", "C:\\U\\msg.reg",
             "/S /C \"\"C:\\Program Files\\rmail\" root \"-iC:\\U\\msg.reg\"\"", ""},
        Case{"BlankInMessageOnly", "C:\\U\\rmail", "C:\\a b\\msg.reg",
             "/S /C \"\"C:\\U\\rmail\" root \"-iC:\\a b\\msg.reg\"\"", ""},
        Case{"Ampersand", "x&mkdir y\\rmail", "m",
             "/S /C \"\"x&mkdir y\\rmail\" root \"-im\"\"", ""},
        // Each character that forces quotes alone, with no blank to force them
        // by luck: unquoted, "R&D" would run D\bin\rmail.
        Case{"AmpersandAlone", "C:\\UUCP\\R&D\\bin\\rmail", "C:\\UUCP\\R&D\\msg.reg",
             "/S /C \"\"C:\\UUCP\\R&D\\bin\\rmail\" root \"-iC:\\UUCP\\R&D\\msg.reg\"\"",
             ""},
        Case{"AmpersandInMessageOnly", "C:\\U\\rmail", "C:\\R&D\\msg.reg",
             "/S /C \"\"C:\\U\\rmail\" root \"-iC:\\R&D\\msg.reg\"\"", ""},
        Case{"Tab", "a\tb\\rmail", "m", "/S /C \"\"a\tb\\rmail\" root \"-im\"\"", ""},
        Case{"Pipe", "a|b\\rmail", "m", "/S /C \"\"a|b\\rmail\" root \"-im\"\"", ""},
        Case{"Redirect", "a>b\\rmail", "m", "/S /C \"\"a>b\\rmail\" root \"-im\"\"", ""},
        Case{"Caret", "a^b\\rmail", "m", "/S /C \"\"a^b\\rmail\" root \"-im\"\"", ""},
        Case{"Parentheses", "uucp (x86)\\rmail", "m",
             "/S /C \"\"uucp (x86)\\rmail\" root \"-im\"\"", ""},
        Case{"OpeningParenthesisAlone", "a(b\\rmail", "m",
             "/S /C \"\"a(b\\rmail\" root \"-im\"\"", ""},
        Case{"ClosingParenthesisAlone", "a)b\\rmail", "m",
             "/S /C \"\"a)b\\rmail\" root \"-im\"\"", ""},
        Case{"Semicolon", "a;b\\rmail", "m", "/S /C \"\"a;b\\rmail\" root \"-im\"\"", ""},
        Case{"Comma", "a,b\\rmail", "m", "/S /C \"\"a,b\\rmail\" root \"-im\"\"", ""},
        Case{"Equals", "a=b\\rmail", "m", "/S /C \"\"a=b\\rmail\" root \"-im\"\"", ""},
        Case{"AtFirst", "@site\\bin\\rmail", "@site\\msg.reg",
             "/S /C \"\"@site\\bin\\rmail\" root \"-i@site\\msg.reg\"\"", ""},
        Case{"ColonFirst", ":x\\rmail", "m", "/S /C \"\":x\\rmail\" root \"-im\"\"", ""},
        Case{"AtLater", "C:\\a@b\\rmail", "m", "/C C:\\a@b\\rmail root -im", ""},
        Case{"AtFirstInMessageOnly", "rmail", "@m", "/C rmail root -i@m", ""},
        Case{"PercentInProgram", "a%B%\\rmail", "m", "", holds("a%B%\\rmail", '%')},
        Case{"BangInMessage", "rmail", "a!B!", "", holds("a!B!", '!')},
        Case{"QuoteInProgram", "x\"&y\\rmail", "m", "", holds("x\"&y\\rmail", '"')},
        Case{"ProgramBeforeMessage", "%\\rmail", "!", "", holds("%\\rmail", '%')},
        Case{"LineEnd", "a\r\nb\\rmail", "m", "",
             "a\r\nb\\rmail holds a control character, which the command "
             "interpreter does not pass on unchanged"}),
    [](const auto& info) { return std::string(info.param.label); });

// A path with the long prefix loses it and has its remaining slashes turned into backslashes, and
// the UNC form, in either case, gets its two leading backslashes back. A path without the prefix
// must come back untouched: C:/UUCP keeps its slash, and the device prefix of \\.\COM1 stays.
TEST(PlainForm, DropsTheLongFormsPrefixAlone) {
  const struct {
    const char* path;
    const char* plain;
  } cases[] = {
      {"\\\\?\\C:\\UUCP", "C:\\UUCP"},
      {"\\\\?\\UNC\\server\\share\\UUCP", "\\\\server\\share\\UUCP"},
      // The system takes the long form's slashes, its prefix's too, for backslashes.
      {"//?/C:/UUCP/msg.reg", "C:\\UUCP\\msg.reg"},
      {"\\\\?\\C:\\UUCP/bin\\rmail", "C:\\UUCP\\bin\\rmail"},
      {"//?/UNC/server/share", "\\\\server\\share"},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
      {"C:/UUCP", "C:/UUCP"},
      {"C:\\UUCP", "C:\\UUCP"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"UUCP\\?", "UUCP\\?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_form(c.path), c.plain) << c.path;
  }
}

struct InterpreterCase {
  const char* label;
  const char* comspec;
  bool refused;
};

// The system looks for a name that is not full in the current directory,
// where anyone's program may stand.
TEST(Interpreter, IsNamedByAFullPathOrRefused) {
  // A drive needs its colon and a slash of either kind after it. Both \cmd.exe and C:cmd.exe still
  // depend on the current drive or directory, so they are refused like a bare name.
  const InterpreterCase cases[] = {
      {"drive root", "C:\\Windows\\system32\\cmd.exe", false},
      {"forward slash", "C:/Windows/cmd.exe", false},
      {"network share", "\\\\server\\share\\cmd.exe", false},
      {"long form", "\\\\?\\C:\\Windows\\cmd.exe", false},
      {"relative", "cmd.exe", true},
      {"relative directory", "bin\\cmd.exe", true},
      {"root of the current drive", "\\cmd.exe", true},
      {"drive without root", "C:cmd.exe", true},
      {"drive alone", "C:", true},
  };
  for (const InterpreterCase& c : cases) {
    std::string refusal = interpreter_refusal(c.comspec);
    // An empty reason means accepted, so this compares the decision alone; the exact wording, with
    // the name as it was given, is compared only for refused rows.
    EXPECT_EQ(!refusal.empty(), c.refused) << c.label << ": " << refusal;
    if (c.refused) {
      EXPECT_EQ(refusal, std::string("COMSPEC names ") + c.comspec +
                             ", which is no full path (a drive and its root, or a "
                             "network share)");
    }
  }
  // An empty value has a reason of its own, as there is no name to put into the other one.
  EXPECT_EQ(interpreter_refusal(""), "no command interpreter named by COMSPEC");
}

}  // namespace

}  // namespace autoreg::command_line
