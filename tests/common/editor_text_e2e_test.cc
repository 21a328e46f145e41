// The installation's files and the reply as editors on Windows save them (a
// UTF-8 byte order mark, UTF-16, carriage returns alone), and a settings file
// that names no rmail: each run gives the plain file's result, or refuses
// before it loses a setting, a line or the reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/sample_site.h"
#include "support/written_text.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

// Runs the whole program on sample installations and checks its exit status, its output and the
// files it leaves. Each test changes the encoding or content of one input, starts a run, and
// compares the result with a plain run or with an exact refusal. The fixture supplies the plain
// result and one site that has not been run yet. Tests that loop over files or settings build new
// sites for each pass, because a successful run rewrites the files it reads.
const char kBom[] = "\xef\xbb\xbf";

// `text` (ASCII) in UTF-16, little-endian with its byte order mark, or
// big-endian without one, as editors save it either way.
std::string utf16(const std::string& text, bool little_endian) {
  std::string out = little_endian ? "\xff\xfe" : "";
  for (char c : text) {
    // The braces build a string of exactly two characters, so the zero byte is kept: 'A' gives 41
    // 00 in little-endian and 00 41 in big-endian. Appending "\0" as a C string would add nothing.
    out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

const char* const kFiles[] = {"Velkor.INI", "systems", "perms", "domain"};
// Velkor.INI is left out because a run only reads it.
const char* const kRewritten[] = {"systems", "perms", "domain"};

// The sample installation, run once as it is for the files it gives.
class EditorText : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plain run takes place in a temporary site, so site_ is still unused when the test body
    // starts.
    plain_ = SampleSite().run(SampleSite::sample_reply());
    // A fatal failure here keeps the test body from running, so no test compares against a failed
    // plain run.
    ASSERT_EQ(plain_.status, 0) << plain_.output;
  }

  std::string read(const std::string& name) const { return read_file(site_.file(name)); }
  void write(const std::string& name, const std::string& bytes) const {
    write_file(site_.file(name), bytes);
  }

  SampleSite site_;
  ProcessResult plain_;
};

TEST_F(EditorText, AByteOrderMarkIsNoPartOfTheFirstLineAndStaysAtTheStart) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    SampleSite site;
    SampleSite reference;
    write_file(site.file(name), kBom + read_file(site.file(name)));
    ProcessResult result = site.run(SampleSite::sample_reply());
    ProcessResult expected = reference.run(SampleSite::sample_reply());

    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, expected.output);
    for (const char* rewritten : kRewritten) {
      // Only the file that was given the mark may have it afterwards. With "perms" marked, systems
      // and domain must equal the reference exactly; with Velkor.INI marked, all three must.
      std::string mark = std::string(rewritten) == name ? kBom : "";
      EXPECT_EQ(read_file(site.file(rewritten)),
                mark + read_file(reference.file(rewritten)))
          << rewritten;
    }
    // Only the lengths are compared; a mark carried into the mail would show as three extra bytes.
    EXPECT_EQ(read_file(site.mailbox()).size(), read_file(reference.mailbox()).size());
  }
}

TEST_F(EditorText, AByteOrderMarkIsNoPartOfTheReply) {
  ProcessResult result = site_.run(kBom + SampleSite::sample_reply());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, plain_.output);
  EXPECT_NE(
      read_file(site_.mailbox()).find(native(message_for(SampleSite::sample_reply()))),
      std::string::npos);
}

TEST_F(EditorText, AFileInUtf16IsRefusedByNameAndLeftAsItIs) {
  // The big-endian text has no byte order mark, so those passes need the program to recognise
  // UTF-16 from the zero bytes alone.
  for (bool little_endian : {true, false}) {
    for (const char* name : kFiles) {
      SCOPED_TRACE(std::string(name) + (little_endian ? " LE" : " BE"));
      SampleSite site;
      std::string saved = utf16(read_file(site.file(name)), little_endian);
      write_file(site.file(name), saved);
      ProcessResult result = site.run(SampleSite::sample_reply());

      bool settings = std::string(name) == "Velkor.INI";
      std::string message = (settings ? "?Can not use " : "?Can not rewrite ") +
                            site.file(name) +
                            ": it is UTF-16 text; save it as plain text\n";
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.output.find(native(message)), std::string::npos) << result.output;
      EXPECT_EQ(read_file(site.file(name)), saved);
      EXPECT_FALSE(exists(site.file(std::string(name) + ".bak")));
      EXPECT_EQ(new_files_in(site.path()), "");
      if (settings) {
        // load_settings() ends the run at its own refusal, so nothing else may be printed and no
        // message file is written. For the other files the message is only searched for within the
        // output.
        EXPECT_EQ(result.output, native(message));
        EXPECT_FALSE(exists(site.file("msg.reg")));
      }
    }
  }
}

TEST_F(EditorText, AReplyInUtf16IsRefusedBeforeAnythingIsKeptOrInstalled) {
  // Read once for both passes, which share site_: a refused run must leave it as it was, so the
  // second pass starts from the same state.
  std::string systems = read("systems");
  for (bool little_endian : {true, false}) {
    ProcessResult result = site_.run(utf16(SampleSite::sample_reply(), little_endian));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.output,
        native("?The reply is UTF-16 text; save it as plain text and feed it again\n"));
    EXPECT_EQ(read("systems"), systems);
    EXPECT_FALSE(exists(site_.file("msg.reg")));
    EXPECT_FALSE(exists(site_.mailbox()));
  }
}

TEST_F(EditorText, SettingsWithCarriageReturnsAloneAreRefusedBeforeAnyIsTaken) {
  std::string settings = read("Velkor.INI");
  for (char& c : settings) {
    c = c == '\n' ? '\r' : c;
  }
  write("Velkor.INI", settings);
  // Removed first, so that finding them absent afterwards proves the run stopped before
  // load_settings() made its directory trees.
  fs::remove_all(site_.file("mail"));
  fs::remove_all(site_.file("spool"));
  ProcessResult result = site_.run(SampleSite::sample_reply());

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, native("?Can not use " + site_.file("Velkor.INI") +
                                  ": it holds a carriage return that ends no line\n"));
  EXPECT_FALSE(exists(site_.file("mail")));
  EXPECT_FALSE(exists(site_.file("spool")));
  EXPECT_FALSE(exists(site_.file("msg.reg")));
}

// Without BIN, rmail would be looked for at the root of the drive or of the
// file system, where anyone may have put one.
TEST_F(EditorText, SettingsThatNameNoBinKeepTheReplyAndInstallNothing) {
  struct Case {
    const char* name;
    // parse_setting_line() takes the value from index 4, one past the keyword and its separator.
    // "BIN=" and "BIN" both end by then, so each gives an empty value, while without the line
    // bin_dir keeps its empty default.
    const char* bin_line;
  } cases[] = {{"no BIN line", ""}, {"an empty BIN", "BIN=\n"}, {"BIN alone", "BIN\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    write_file(site.file("Velkor.INI"),
               "MAIL=mail\nSPOOL=spool\n" + std::string(c.bin_line));
    std::string systems = read_file(site.file("systems"));
    ProcessResult result = site.run(SampleSite::sample_reply());

    std::string message_file = site.file("msg.reg");
    std::string said = native(
        "?Velkor.INI names no BIN directory; nothing installed\n"
        "?The reply was not mailed; it is kept in " +
        message_file + "\n");
    EXPECT_EQ(result.status, 1);
    // Fatal, because the subtraction below is unsigned: with a shorter output it would wrap round
    // to a huge offset and substr() would throw. Only the end is compared, so earlier output is
    // allowed.
    ASSERT_GE(result.output.size(), said.size()) << result.output;
    EXPECT_EQ(result.output.substr(result.output.size() - said.size()), said);
    EXPECT_EQ(read_file(message_file), native(message_for(SampleSite::sample_reply())));
    EXPECT_EQ(read_file(site.file("systems")), systems);
    EXPECT_FALSE(exists(site.file("systems.bak")));
  }
}

}  // namespace
}  // namespace autoreg::testing
