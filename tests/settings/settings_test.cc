/*
 * Checks how settings lines become stored values, how directory trees are made and how a variable
 * is found among environment entries. The line tests share a fixture that works in a scratch
 * directory and feeds lines, in order, into one Settings. The table of stored values is also put
 * to the fuzzer's model, so reader and model must agree with it separately.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/settings_model.h"

namespace autoreg {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Runs each test inside a scratch directory, where a settings line that made
// a tree would show.
class SettingsLines : public ::testing::Test {
 protected:
  // previous_ is set before the body moves the process, so it holds the directory to go back to.
  SettingsLines() : previous_(fs::current_path()) { fs::current_path(scratch_.path()); }
  // This body runs before the members are destroyed, so the process has left the scratch directory
  // by the time scratch_ goes.
  ~SettingsLines() override { fs::current_path(previous_); }

  // One Settings takes all the lines, so a later line can replace an earlier value. The result of
  // each line is dropped: an unrecognised one does not stop the rest.
  Settings parse(const std::vector<std::string>& lines) {
    Settings settings;
    for (const std::string& line : lines) {
      parse_setting_line(line, settings);
    }
    return settings;
  }

  ScratchDir scratch_;
  fs::path previous_;
};

// A keyword matches as a prefix in any letter case, and exactly one character after it is dropped,
// whatever it is: "MAILBOX=box" loses "MAIL" and then "B", which leaves "OX=box".
TEST_F(SettingsLines, KeepsMailSpoolAndBinWhateverTheCaseAndSeparator) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string mail, spool, bin;
  } cases[] = {
      {"upper case", {"MAIL=m", "SPOOL=s", "BIN=b"}, "m", "s", "b"},
      {"any letter case", {"mail=m", "Spool=s", "bIn=b"}, "m", "s", "b"},
      {"any separator", {"MAIL m", "SPOOL\ts", "BIN:b"}, "m", "s", "b"},
      {"the separator alone is skipped", {"BIN= b "}, "", "", " b "},
      {"a keyword alone sets an empty value", {"MAIL=m", "MAIL"}, "", "", ""},
      {"a keyword and its separator alone", {"BIN=b", "BIN="}, "", "", ""},
      {"later lines replace earlier ones", {"BIN=one", "BIN=two"}, "", "", "two"},
      {"a longer word still has the keyword", {"MAILBOX=box"}, "OX=box", "", ""},
      {"comments are skipped", {"#MAIL=m", "#BIN=b"}, "", "", ""},
      {"a leading tab makes a line ignored", {"\tMAIL=m"}, "", "", ""},
      {"a leading blank makes it unrecognised", {" MAIL=m"}, "", "", ""},
      {"other keywords store nothing", {"DOMAIN=d", "NEWS=n", "USER=u"}, "", "", ""},
      {"the value's last character is kept", {"BIN=/usr/bin"}, "", "", "/usr/bin"},
      {"values are not cut",
       {"BIN=" + std::string(400, 'b')},
       "",
       "",
       std::string(400, 'b')},
  };
  for (const Case& c : cases) {
    Settings settings = parse(c.lines);
    EXPECT_EQ(settings.mail_dir, c.mail) << c.name;
    EXPECT_EQ(settings.spool_dir, c.spool) << c.name;
    EXPECT_EQ(settings.bin_dir, c.bin) << c.name;
    // The fuzzer's model of the rule answers to the same table, so that it
    // cannot share a fault with the reader and pass.
    testing::StoredValues model;
    for (const std::string& line : c.lines) {
      testing::model_setting_line(line, model);
    }
    EXPECT_EQ(model.mail, c.mail) << "model: " << c.name;
    EXPECT_EQ(model.spool, c.spool) << "model: " << c.name;
    EXPECT_EQ(model.bin, c.bin) << "model: " << c.name;
  }
}

// Result 0 covers empty lines, comments, lines that start with a control character and known
// keywords; 1 is for the rest. The byte 0xe9 must give 1: read as a signed char it is negative and
// could pass for a control character.
TEST_F(SettingsLines, TellsRecognisedAndSkippedLinesFromOthers) {
  struct Case {
    std::string line;
    int result;
  } cases[] = {
      {"", 0},
      {"\tMAIL=x", 0},
      {"\x01MAIL", 0},
      {"# comment", 0},
      {"BOUNCE=x", 0},
      {"init_str=ATZ", 0},
      {"CROSSNEWGROUP=y", 0},
      {" MAIL=x", 1},
      {"UNKNOWN=1", 1},
      {"\xe9MAIL=x", 1},
      {"M", 1},
  };
  for (const Case& c : cases) {
    Settings settings;
    // The parentheses make an empty line or a leading blank visible in a failure message.
    EXPECT_EQ(parse_setting_line(c.line, settings), c.result) << "(" << c.line << ")";
  }
}

// The trees are made once every line is read and what root trusts has been
// looked at (tests/settings/posix_installation_way_e2e_test.cc), never line
// by line.
TEST_F(SettingsLines, CreateNoTree) {
  Settings settings = parse({"MAIL=mail/root", "SPOOL=spool/in", "DOMAIN=x"});
  EXPECT_EQ(settings.mail_dir, "mail/root");
  EXPECT_TRUE(fs::is_empty(scratch_.path()));
}

TEST(MakeDirTree, CreatesEveryDirectoryAlongThePathOnEitherSeparator) {
  ScratchDir scratch;
  std::string base = scratch.path().string();
  // Where a backslash is an ordinary character in names, this makes two siblings in "a": "b", cut
  // at the backslash, and "b\c", the whole path.
  make_dir_tree(base + "/a/b\\c");
  make_dir_tree(base + "/x/y/");
  EXPECT_TRUE(fs::is_directory(base + "/a/b"));
  EXPECT_TRUE(fs::is_directory(base + "/a/b\\c"));
  EXPECT_TRUE(fs::is_directory(scratch.path() / "x" / "y"));
  make_dir_tree(base + "/x/y");  // exists already: no harm done
  make_dir_tree("");
  EXPECT_TRUE(fs::is_directory(scratch.path() / "x" / "y"));
}

// The first matching entry wins and its value starts after the first "=", so later ones stay in
// it. Only the wanted name is raised to upper case, never the entries.
TEST(FindInEnvironment, ComparesNamesExactlyAfterTakingTheWantedNameInUpperCase) {
  std::vector<std::string> entries = {"velkor=/lower", "VELKORX=/longer", "VEL=/shorter",
                                      "VELKOR=/right=with=equals", "VELKOR=/second"};
  EXPECT_EQ(find_in_environment("VELKOR", entries), "/right=with=equals");
  EXPECT_EQ(find_in_environment("velkor", entries), "/right=with=equals");
  EXPECT_EQ(find_in_environment("VELKOR", {"velkor=/lower", "Velkor=/mixed"}),
            std::nullopt);
  // A variable set to nothing is found, with an empty value; an entry without "=" is not found at
  // all.
  EXPECT_EQ(find_in_environment("VELKOR", {"VELKOR="}), "");
  EXPECT_EQ(find_in_environment("VELKOR", {"VELKOR", "NOEQUALS"}), std::nullopt);
}

}  // namespace
}  // namespace autoreg
