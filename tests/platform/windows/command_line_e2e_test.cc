// Installation names that the command interpreter would split or act on: the
// command line that reaches it keeps them whole and runs nothing else, and a
// name it cannot be given safely keeps the reply for the next run.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/line_ends.h"
#include "support/process.h"
#include "support/scratch.h"

namespace autoreg::testing {

namespace {

namespace fs = std::filesystem;

const char kRefusedReply[] = "?Registration refused\r\n";

// An installation named `name` inside a scratch directory, which is also the
// directory the program runs in.
class OddlyNamedInstallation {
 public:
  explicit OddlyNamedInstallation(const std::string& name)
      : install_(dir_.file(name)), bin_(install_ + "\\bin") {
    fs::create_directories(bin_);
    fs::copy_file(AUTOREG_FAKE_RMAIL, bin_ + "\\rmail.exe");
    set_bin(bin_);
  }

  void set_bin(const std::string& bin) {
    write_file(file("Velkor.INI"), "MAIL=" + install_ + "\\mail\r\nSPOOL=" + install_ +
                                       "\\spool\r\nBIN=" + bin + "\r\n");
  }

  ProcessResult run(const std::string& comspec,
                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment{"VELKOR=" + install_, "COMSPEC=" + comspec};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return run_process(AUTOREG_PROGRAM, {}, environment, kRefusedReply,
                       dir_.path().string());
  }

  std::string file(const std::string& name) const { return install_ + "\\" + name; }
  std::string message_file() const { return file("msg.reg"); }
  const std::string& bin() const { return bin_; }

  // Whether a command hidden in the name ran: it would have made a directory
  // "injected" where the program runs, or in the installation.
  bool injected() const {
    return testing::exists(dir_.path() / "injected") ||
           testing::exists(install_ + "\\injected");
  }

 private:
  ScratchDir dir_;
  std::string install_;
  std::string bin_;
};

std::string interpreter() {
  const std::string entry = delivery_environment().at(0);
  return entry.substr(entry.find('=') + 1);
}

struct OddName {
  const char* label;
  const char* name;
};

void PrintTo(const OddName& c, std::ostream* out) {
  *out << c.label;
}

class NameForTheInterpreter : public ::testing::TestWithParam<OddName> {};

TEST_P(NameForTheInterpreter, ReachesRmailWholeAndRunsNothingElse) {
  OddlyNamedInstallation site(GetParam().name);
  ProcessResult result = site.run(interpreter());

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, dos("read (?Registration refused)\nfailed\n"));
  EXPECT_EQ(read_file(site.file("rmail.args")), "root\n-i" + site.message_file() + "\n");
  EXPECT_EQ(read_file(site.file("rmail.stdin")), read_file(site.file("rmail.msg")));
  EXPECT_FALSE(exists(site.message_file()));
  EXPECT_FALSE(site.injected());
}

TEST_P(NameForTheInterpreter, IsQuotedBehindTheSwitchThatKeepsTheRest) {
  OddlyNamedInstallation site(GetParam().name);
  const std::string comspec = AUTOREG_FAKE_COMSPEC;
  ProcessResult result = site.run(comspec);

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(read_file(site.file("comspec.line")), "\"" + comspec + "\" /S /C \"\"" +
                                                      site.bin() + "\\rmail\" root \"-i" +
                                                      site.message_file() + "\"\"");
}

INSTANTIATE_TEST_SUITE_P(
    Windows, NameForTheInterpreter,
    ::testing::Values(OddName{"Ampersands", "x&mkdir injected&rem x"},
                      OddName{"Blank", "Program Files"},
                      OddName{"Parentheses", "uucp (x86)"},
                      OddName{"ParenthesisCommand", "x)&mkdir injected&(x"},
                      OddName{"Caret", "a^b"}, OddName{"Semicolon", "a;b"},
                      OddName{"Comma", "a,b"}, OddName{"Equals", "a=b"},
                      OddName{"CaretBeforeAmpersand", "a^&mkdir injected"}),
    [](const auto& info) { return std::string(info.param.label); });

// A name the interpreter would change even inside quotes is not handed to it.
struct UnsafeName {
  const char* label;
  const char* install;  // the installation's name
  const char* bin;      // BIN, when it is where the character stands
  const char* shown;    // the character the message names
};

void PrintTo(const UnsafeName& c, std::ostream* out) {
  *out << c.label;
}

class NameNotForTheInterpreter : public ::testing::TestWithParam<UnsafeName> {};

TEST_P(NameNotForTheInterpreter, IsRefusedAndTheReplyKept) {
  const UnsafeName& c = GetParam();
  OddlyNamedInstallation site(c.install);
  std::string program = site.bin() + "\\rmail";
  if (*c.bin) {
    program = site.file(c.bin) + "\\rmail";
    site.set_bin(site.file(c.bin));
  }
  // The program's path is looked at first; it holds the installation's name.
  ProcessResult result = site.run(interpreter(), {"B=injected"});

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.output,
      dos("read (?Registration refused)\nfailed\n"
          "?Mail to root failed (could not start " + program + ": " + program +
          " holds \"" + c.shown +
          "\", which the command interpreter does not pass on unchanged); the reply "
          "is kept in " +
          site.message_file() + "\n"));
  EXPECT_FALSE(exists(site.file("rmail.args")));
  EXPECT_EQ(
      read_file(site.message_file()),
      dos("To: root\nFrom: AutoRegistration Process <autoreg@velkor.net>\n"
          "Subject: AutoRegistration Processing Mail\n\n\n?Registration refused\n"));
  EXPECT_FALSE(site.injected());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, NameNotForTheInterpreter,
    ::testing::Values(UnsafeName{"PercentInInstallation", "a%B%b", "", "%"},
                      UnsafeName{"BangInInstallation", "a!B!b", "", "!"},
                      UnsafeName{"QuoteInBin", "plain", "x\"&mkdir injected&\"", "\""},
                      UnsafeName{"PercentInBin", "plain", "%B%", "%"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

}  // namespace autoreg::testing
