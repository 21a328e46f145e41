// autoreg run end to end on input that no registration service would send and
// on installation files that are damaged: each run must give the normal
// result or a clear message, and lose neither the reply nor a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/sample_site.h"
#include "support/written_text.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

const std::string kHub =
    "velkor Any ACU 9600 5559876 ogin:--ogin: Unewsite ssword: Wq7rT2mz";

std::string reply_with(const std::string& node, const std::string& domain,
                       const std::string& hub, const std::string& tail) {
  return "AutoRegistration Service of the velkor network\nRegistration accepted for:\n" +
         node + "\n" + domain + "\n" + hub + "\n" + tail;
}

class BadInput : public ::testing::Test {
 protected:
  std::string mailbox() const {
    fs::path box = site_.path() / "mail" / "root";
    return testing::exists(box) ? read_file(box) : "";
  }

  bool delivered(const std::string& reply) const {
    return mailbox().find(native(message_for(reply))) != std::string::npos;
  }

  std::string file(const std::string& name) const {
    return read_file(site_.path() / name);
  }

  void expect_no_temp_files() const {
    static const std::regex temp("(systems|perms|domain)\\.(new|old)-[0-9]+");
    for (const auto& entry : fs::directory_iterator(site_.path())) {
      EXPECT_FALSE(std::regex_match(entry.path().filename().string(), temp))
          << entry.path();
    }
  }

  SampleSite site_;
};

// Replies that carry nothing to install are still mailed to root whole.
TEST_F(BadInput, ReplyWithNothingToInstallIsMailedAndNothingIsTouched) {
  const std::string no_hub =
      "?No line of the reply begins with \"velkor \"; nothing installed\n";
  struct Case {
    const char* name;
    std::string input;
    std::string as_read;
  } cases[] = {
      {"empty input", "", ""},
      {"Ctrl-Z first", "\x1a" + reply_with("n", "n.d", kHub, ""), ""},
      {"carriage returns alone", "header\rline\rnewsite\rnewsite.net\r" + kHub + "\r",
       "headerlinenewsitenewsite.net" + kHub},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    ProcessResult result = site.run(c.input);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(native(no_hub)), std::string::npos) << result.output;
    EXPECT_NE(
        read_file(site.path() / "mail" / "root").find(native(message_for(c.as_read))),
        std::string::npos);
    for (const char* name : {"systems", "perms", "domain"}) {
      EXPECT_EQ(read_file(site.path() / name),
                read_file(fs::path(AUTOREG_EXAMPLES) / "install" / name));
      EXPECT_FALSE(testing::exists(site.path() / (std::string(name) + ".bak"))) << name;
    }
  }
}

// Binary and NUL bytes are text like any other: copied, installed and mailed;
// only the hub line may hold no control bytes, which systems would take (0x80
// to 0x9F among them, C1 controls on their own).
TEST_F(BadInput, BinaryAndNulBytesInTheReplyAreKept) {
  std::string odd("\x01\x7f\x80\xfe\xff", 5);
  std::string nul(1, '\0');
  std::string hub = kHub + " \xa0\xfe\xff\tx";
  std::string reply = reply_with("newsite", "newsite.region.velkor.net", hub,
                                 "body " + nul + odd + "\n" + nul + "\n");
  ProcessResult result = site_.run(reply);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(delivered(reply));
  EXPECT_NE(file("systems").find(native("#\n#\n" + hub + "\n#\n")), std::string::npos);
  EXPECT_FALSE(testing::exists(site_.path() / "msg.reg"));
}

TEST_F(BadInput, BinaryAndNulBytesInTheFilesAreCopiedUnchanged) {
  std::string junk("\x00\x01\xff\x1b[0m\x00", 8);
  write_file(site_.path() / "systems", junk + "\nvelkor old\n" + junk);
  write_file(site_.path() / "perms", junk + "\nMACHINE=velkor\n" + junk + "\n\n" + junk);
  write_file(site_.path() / "domain", junk + "\n" + junk);
  write_file(site_.path() / "Velkor.INI",
             junk + "\nMAIL=mail\n" + junk + "\nBIN=bin\n\xff\xfe\n");
  std::string reply = reply_with("newsite", "newsite.region.velkor.net", kHub, "");

  ProcessResult result = site_.run(reply);

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(delivered(reply));
  EXPECT_EQ(file("systems.bak"), junk + "\nvelkor old\n" + junk);
  EXPECT_EQ(file("systems"),
            native(junk + "\n" + replaced_line(kHub, "velkor old\n") + junk));
  EXPECT_EQ(file("perms"),
            native(junk + "\nMACHINE=velkor\n" + junk +
                   "\n MYNAME=newsite MYDOMAIN=newsite.region.velkor.net\n\n" + junk));
  EXPECT_EQ(file("domain"), native("region.velkor.net velkor\n" + junk + "\n" + junk));
  expect_no_temp_files();
}

// A NUL in a settings value would cut the name short at the system call and
// run whatever program the shorter name leads to: here the sample rmail.
TEST_F(BadInput, NulInTheBinSettingRunsNoOtherProgram) {
  std::string rmail =
      "bin" + std::string(1, platform::path_separator()) + "rmail" + AUTOREG_EXE_SUFFIX;
  write_file(site_.path() / "Velkor.INI", "MAIL=mail\nBIN=" + rmail + '\0' + "\n");
  std::string reply = reply_with("newsite", "newsite.region.velkor.net", kHub, "");

  ProcessResult result = site_.run(reply);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(mailbox(), "");
  // Under the shorter name rmail would run, without its arguments or with them.
  EXPECT_EQ(result.output.find("usage: rmail"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("); the reply is kept in " + site_.file("msg.reg")),
            std::string::npos)
      << result.output;
  EXPECT_EQ(file("msg.reg"), native(message_for(reply)));
}

// Lines of several megabytes are read, tested and written whole in every
// file, and lines as long as a reply may hold in the reply.
TEST_F(BadInput, LinesOfSeveralMegabytesStayWhole) {
  std::string huge(3 * 1024 * 1024, 'x');
  write_file(site_.path() / "systems", huge + "\nvelkor old\n" + huge);
  write_file(site_.path() / "perms", "MACHINE=velkor " + huge + "\n" + huge + "\n\n");
  write_file(site_.path() / "domain", huge + "\n");
  std::string long_line(480 * 1024, 'y');
  std::string reply = reply_with("newsite", "newsite.region.velkor.net",
                                 kHub + " " + long_line, long_line + "\n");

  ProcessResult result = site_.run(reply);

  EXPECT_EQ(result.status, 0) << result.output.substr(0, 200);
  EXPECT_TRUE(delivered(reply));
  EXPECT_EQ(
      file("systems"),
      native(huge + "\n" + replaced_line(kHub + " " + long_line, "velkor old\n") + huge));
  EXPECT_EQ(file("perms"),
            native("MACHINE=velkor " + huge + "\n" + huge +
                   "\n MYNAME=newsite MYDOMAIN=newsite.region.velkor.net\n\n"));
  EXPECT_EQ(file("domain"), native("region.velkor.net velkor\n" + huge + "\n"));
}

TEST_F(BadInput, SettingsFileOfAMillionLines) {
  std::string settings;
  for (int i = 0; i < 1000000; ++i) {
    switch (i % 4) {
      case 0:
        settings += "# comment " + std::to_string(i) + "\n";
        break;
      case 1:
        settings += "USER=root" + std::to_string(i) + "\n";
        break;
      case 2:
        settings += "not a keyword " + std::to_string(i) + "\n";
        break;
      default:
        settings += "\tBIN=elsewhere\n";
        break;
    }
  }
  write_file(site_.path() / "Velkor.INI", settings + "MAIL=mail\nSPOOL=spool\nBIN=bin");
  std::string reply = reply_with("newsite", "newsite.region.velkor.net", kHub, "");

  ProcessResult result = site_.run(reply);

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(delivered(reply));
}

// No setting needs a line of more than 4096 bytes; a longer one is refused
// before anything is done, whatever the line holds. Carriage returns, which
// the text rules drop, do not count.
TEST_F(BadInput, ASettingsLineLongerThanAnyThatMeansSomethingIsRefused) {
  const std::string comment = "# " + std::string(4094, 'c');
  struct Case {
    const char* name;
    std::string line;
    bool refused;
  } cases[] = {
      {"4096 bytes", comment + "\n", false},
      {"4096 bytes and CR LF", comment + "\r\n", false},
      {"4096 bytes of MAIL, which makes nothing", "MAIL=" + std::string(4091, 'm') + "\n",
       false},
      {"4097 bytes", comment + "c\n", true},
      {"4097 bytes without a line end", comment + "c", true},
      {"a megabyte of a keyword's value", "NEWS=" + std::string(1 << 20, 'n') + "\n",
       true},
  };
  std::string reply = reply_with("newsite", "newsite.region.velkor.net", kHub, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    std::string settings = site.file("Velkor.INI");
    write_file(settings, "BIN=bin\n" + c.line + (c.refused ? "" : "\nMAIL=mail\n"));

    ProcessResult result = site.run(reply);

    if (!c.refused) {
      EXPECT_EQ(result.status, 0) << result.output;
      continue;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, native("?Can not read: " + settings +
                                    " (a line is longer than 4096 bytes)\n"));
    EXPECT_EQ(result.input_taken, 0);
    EXPECT_FALSE(testing::exists(site.file("msg.reg")));
    EXPECT_FALSE(testing::exists(site.file("systems.bak")));
  }
}

TEST_F(BadInput, SystemsFileThatIsADirectoryStopsTheRunWithTheReplyKept) {
  fs::remove(site_.path() / "systems");
  fs::create_directory(site_.path() / "systems");
  std::string reply = reply_with("newsite", "newsite.region.velkor.net", kHub, "");

  ProcessResult result = site_.run(reply);

  EXPECT_EQ(result.status, 1);
  const std::string systems = site_.file("systems");
  EXPECT_NE(result.output.find(native("?Not a regular file: " + systems + "\n")),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(fs::is_directory(site_.path() / "systems"));
  EXPECT_EQ(file("msg.reg"), native(message_for(reply)));
  EXPECT_EQ(file("perms"), read_file(fs::path(AUTOREG_EXAMPLES) / "install" / "perms"));
  EXPECT_FALSE(testing::exists(site_.path() / "systems.bak"));
  expect_no_temp_files();
}

}  // namespace
}  // namespace autoreg::testing
