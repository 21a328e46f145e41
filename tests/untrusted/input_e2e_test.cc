// autoreg run end to end on what it cannot trust: the directory it is started
// from, a reply of any length, a hub line repeated where phase one is over or
// disguised anywhere, controls of the C1 range, and installation files whose
// carriage returns end no line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "reply/reply.h"
#include "support/sample_site.h"
#include "support/text_model.h"
#include "support/written_text.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

std::string sample_file(const std::string& name) {
  return read_file(fs::path(AUTOREG_EXAMPLES) / "install" / name);
}

// The end of a long output, where its message stands.
std::string tail(const std::string& output) {
  return output.substr(output.size() > 300 ? output.size() - 300 : 0);
}

std::string mailbox_of(const SampleSite& site) {
  return exists(site.mailbox()) ? read_file(site.mailbox()) : "";
}

// The sample settings name BIN, MAIL and SPOOL relative to the installation;
// a mail system's pipe starts the program in a directory of its own, here
// one that holds an rmail of its own that records being run.
TEST(UntrustedInput, RelativeSettingsAreTakenFromTheInstallationNotTheCurrentDirectory) {
  SampleSite site;
  ScratchDir elsewhere;
  fs::create_directory(elsewhere.path() / "bin");
  fs::copy_file(AUTOREG_FAKE_RMAIL,
                elsewhere.path() / "bin" / ("rmail" + std::string(AUTOREG_EXE_SUFFIX)));
  std::vector<std::string> environment = delivery_environment();
  environment.push_back("VELKOR=" + site.path().string());
  const std::string reply = SampleSite::sample_reply();

  ProcessResult result =
      run_process(AUTOREG_PROGRAM, {}, environment, reply, elsewhere.path().string());

  EXPECT_EQ(result.status, 0) << result.output;
  // The stand-in writes its record into the installation when it runs.
  EXPECT_FALSE(exists(site.file("rmail.args"))) << "the current directory's rmail ran";
  EXPECT_NE(mailbox_of(site).find(native(message_for(reply))), std::string::npos);
  EXPECT_TRUE(fs::is_directory(site.path() / "mail"));
  EXPECT_TRUE(fs::is_directory(site.path() / "spool"));
  EXPECT_FALSE(testing::exists(elsewhere.path() / "mail"));
  EXPECT_FALSE(testing::exists(elsewhere.path() / "spool"));
}

// The hub's line says the site's password wherever it stands in the reply.
TEST(UntrustedInput, AHubLineRepeatedAfterTheHubLineIsMaskedToo) {
  SampleSite site;
  const std::string again =
      "velkor Any ACU 9600 5559876 ogin: Unewsite ssword: Zz9secret\n";
  ProcessResult result = site.run(SampleSite::sample_reply() + again);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output.find("Zz9secret"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Wq7rT2mz"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(
                native("read2 (velkor Any ACU 9600 5559876 ogin: ******** ssword: "
                       "********)\n")),
            std::string::npos)
      << result.output;
}

// A hub line in disguise, anywhere in the reply: the password never reaches
// the output, whatever hides the line's layout.
TEST(UntrustedInput, AHubLineInDisguiseIsMaskedInEitherPhase) {
  const std::string reply = SampleSite::sample_reply();
  const std::string second_line = "Registration 20261224-0042 accepted for:";
  auto in_phase_one = [&reply, &second_line](const std::string& line) {
    std::string text = reply;
    return text.replace(text.find(second_line), second_line.size(), line);
  };
  struct Case {
    const char* name;
    std::string reply, trace;
  } cases[] = {
      {"quoted, in phase one",
       in_phase_one("> velkor Any ACU 9600 5559876 ogin: Unewsite ssword: Zz9secret"),
       "read (> velkor Any ACU 9600 5559876 ******** ******** ******** ********)\n"},
      {"quoted",
       reply + "> velkor Any ACU 9600 5559876 ogin: Unewsite ssword: Zz9secret\n",
       "read2 (> velkor Any ACU 9600 5559876 ******** ******** ******** ********)\n"},
      {"fields parted by \\v",
       reply + "velkor\vAny\vACU\v9600\v5559876\vogin:\vUnewsite\vssword:\vZz9secret\n",
       "read2 "
       "(velkor^KAny^KACU^K9600^K5559876^K********^K********^K********^K********)\n"},
      {"fields parted by \\f",
       reply + "velkor\fAny ACU 9600 5559876 ogin: Unewsite ssword:\fZz9secret\n",
       "read2 (velkor^LAny ACU 9600 5559876 ******** ******** ********^L********)\n"},
      {"a tab after the name and a field more",
       reply + "velkor\tAny ACU 9600 5559876 ogin: Unewsite ssword: Zz9secret x\n",
       "read2 (velkor\tAny ACU 9600 5559876 ******** ******** ******** ******** "
       "********)\n"},
      {"a field fewer", reply + "velkor Any ACU 9600 ogin: Unewsite ssword: Zz9secret\n",
       "read2 (velkor Any ACU 9600 ogin: ******** ******** ********)\n"},
      {"parted by a CSI", reply + "velkor Any ACU 9600 5559876 ogin:\xc2\x9bZz9secret\n",
       "read2 (velkor Any ACU 9600 5559876 ********\\x9b********)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    ProcessResult result = site.run(c.reply);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(native(c.trace)), std::string::npos) << result.output;
    for (const char* password : {"Zz9secret", "Wq7rT2mz"}) {
      EXPECT_EQ(result.output.find(password), std::string::npos) << result.output;
    }
    EXPECT_NE(mailbox_of(site).find(native(message_for(c.reply))), std::string::npos);
  }
}

// After the hub line the run knows the site's login and password: every
// later trace hides them by value, whatever the layout around them, and the
// layout rule still hides what could be another hub line. Lines with text
// from 128 up are compared on POSIX alone: the Windows console shows them in
// its code page.
TEST(UntrustedInput, TheHubsLoginAndPasswordAreHiddenWhereverTheyStandLater) {
  struct Case {
    std::string line, trace;
    bool ascii;
  } cases[] = {
      {"velkor: login Unewsite password Wq7rT2mz",
       "velkor: login ******** password ********", true},
      {"velkor, Unewsite, Wq7rT2mz", "velkor, ********, ********", true},
      {"velkor=Unewsite/Wq7rT2mz", "velkor=********/********", true},
      {"velkor.net Unewsite Wq7rT2mz", "velkor.net ******** ********", true},
      {"\"velkor\" \"Unewsite\" \"Wq7rT2mz\"", "\"velkor\" \"********\" \"********\"",
       true},
      {"VELKOR Unewsite Wq7rT2mz", "VELKOR ******** ********", true},
      {"Velkor Unewsite Wq7rT2mz", "Velkor ******** ********", true},
      {"velkor\xc2\xa0Unewsite\xc2\xa0Wq7rT2mz", "velkor\xc2\xa0********\xc2\xa0********",
       false},
      {"velkor\xe3\x80\x80Unewsite\xe3\x80\x80Wq7rT2mz",
       "velkor\xe3\x80\x80********\xe3\x80\x80********", false},
      {"velkor,Any,ACU,9600,5559876,ogin:,Unewsite,ssword:,Wq7rT2mz",
       "velkor,Any,ACU,9600,5559876,********,********,********,********", true},
      {"Your password is Wq7rT2mz, your login Unewsite.",
       "Your password is ********, your login ********.", true},
      {"xWq7rT2mzx-Unewsites", "x********x-********s", true},
      {"VELKOR Any ACU 9600 5559876 ogin: Uother ssword: other",
       "VELKOR Any ACU 9600 5559876 ******** ******** ******** ********", true},
  };
  std::string reply = SampleSite::sample_reply();
  for (const Case& c : cases) {
    reply += c.line + "\n";
  }
  SampleSite site;
  ProcessResult result = site.run(reply);
  EXPECT_EQ(result.status, 0) << result.output;
  for (const Case& c : cases) {
    if (c.ascii || std::string(platform::line_end()) == "\n") {
      EXPECT_NE(result.output.find(native("read2 (" + c.trace + ")\n")),
                std::string::npos)
          << c.line << "\n"
          << result.output;
    }
  }
  for (const char* secret : {"Wq7rT2mz", "Unewsite"}) {
    EXPECT_EQ(result.output.find(secret), std::string::npos) << result.output;
  }
  EXPECT_NE(mailbox_of(site).find(native(message_for(reply))), std::string::npos);
}

// Before the hub line the run knows no secret: the lines there are traced
// with the layout rule alone, which hides what could be a hub line however
// its name is written and its fields parted, and leaves prose as it is.
TEST(UntrustedInput, LinesBeforeTheHubLineAreMaskedByTheirLayoutAlone) {
  struct Case {
    std::string line, trace;
    bool ascii = true;
  } cases[] = {
      {"velkor: Any ACU 9600 5559876 ogin: Uother ssword: Zz9secret",
       "velkor: Any ACU 9600 5559876 ******** ******** ******** ********"},
      {"velkor, Any, ACU, 9600, 5559876, ogin:, Uother, ssword:, Zz9secret",
       "velkor, Any, ACU, 9600, 5559876, ********, ********, ********, ********"},
      {"velkor=Any ACU 9600 5559876 ogin: Uother ssword: Zz9secret",
       "velkor=Any ACU 9600 5559876 ogin: ******** ******** ********"},
      {"velkor.net Any ACU 9600 5559876 ogin: Uother ssword: Zz9secret",
       "velkor.net Any ACU 9600 5559876 ******** ******** ******** ********"},
      {"\"velkor\" Any ACU 9600 5559876 \"ogin:\" Uother \"ssword:\" Zz9secret",
       "\"velkor\" Any ACU 9600 5559876 ******** ******** ******** ********"},
      {"VELKOR Any ACU 9600 5559876 ogin: Uother ssword: Zz9secret",
       "VELKOR Any ACU 9600 5559876 ******** ******** ******** ********"},
      {"Velkor\tAny ACU 9600 5559876 ogin: Uother ssword: Zz9secret",
       "Velkor\tAny ACU 9600 5559876 ******** ******** ******** ********"},
      {"velkor,Any,ACU,9600,5559876,ogin:,Uother,ssword:,Zz9secret",
       "velkor,Any,ACU,9600,5559876,********,********,********,********"},
      {"velkor\xc2\xa0"
       "Any\xc2\xa0"
       "ACU\xc2\xa0"
       "9600\xc2\xa0"
       "5559876\xc2\xa0"
       "ogin:\xc2\xa0"
       "Uother\xc2\xa0"
       "ssword:\xc2\xa0"
       "Zz9secret",
       "velkor\xc2\xa0"
       "Any\xc2\xa0"
       "ACU\xc2\xa0"
       "9600\xc2\xa0"
       "5559876\xc2\xa0********\xc2\xa0"
       "********\xc2\xa0********\xc2\xa0********",
       false},
      {"velkor\xe3\x80\x80"
       "Any\xe3\x80\x80"
       "ACU\xe3\x80\x80"
       "9600\xe3\x80\x80"
       "5559876\xe3\x80\x80"
       "ogin:\xe3\x80\x80"
       "Zz9secret",
       "velkor\xe3\x80\x80"
       "Any\xe3\x80\x80"
       "ACU\xe3\x80\x80"
       "9600\xe3\x80\x80"
       "5559876\xe3\x80\x80"
       "********\xe3\x80\x80********",
       false},
      {"Your password will be Wq7rT2mz.", "Your password will be Wq7rT2mz."},
  };
  std::string reply = SampleSite::sample_reply();
  const std::string hub = "velkor Any ACU 9600";
  std::string before;
  for (const Case& c : cases) {
    before += c.line + "\n";
  }
  reply.insert(reply.find(hub), before);
  SampleSite site;
  ProcessResult result = site.run(reply);
  EXPECT_EQ(result.status, 0) << result.output;
  for (const Case& c : cases) {
    if (c.ascii || std::string(platform::line_end()) == "\n") {
      EXPECT_NE(result.output.find(native("read (" + c.trace + ")\n")), std::string::npos)
          << c.line << "\n"
          << result.output;
    }
  }
  EXPECT_EQ(result.output.find("Zz9secret"), std::string::npos) << result.output;
}

// A reply whose fourth line is its hub line takes that line for the domain
// name too; the message that refuses it hides the password.
TEST(UntrustedInput, AMessageThatShowsTheHubLineHidesItsSecrets) {
  SampleSite site;
  const std::string hub =
      "velkor Any ACU 9600 5559876 ogin:--ogin: Unewsite ssword: Wq7rT2mz";
  ProcessResult result = site.run("AutoRegistration\nAccepted:\nnewsite\n" + hub + "\n");
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find(
                native("?Unusable domain name in the reply: (velkor Any ACU 9600 5559876 "
                       "ogin:--ogin: ******** ssword: ********); nothing installed\n")),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Wq7rT2mz"), std::string::npos) << result.output;
}

// Carriage returns alone for line ends: the reader drops them and the whole
// reply is one line, with the hub line somewhere inside it; the sample's
// first line names the hub already, and from there on five fields are shown.
TEST(UntrustedInput, AReplyWithCarriageReturnsForLineEndsKeepsItsPasswordHidden) {
  SampleSite site;
  std::string reply = SampleSite::sample_reply();
  std::replace(reply.begin(), reply.end(), '\n', '\r');
  ProcessResult result = site.run(reply);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find(
                "read (AutoRegistration Service of the velkor networkRegistration "
                "20261224-0042 accepted for:newsitenewsite.region.velkor.netvelkor "
                "******** ********"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Wq7rT2mz"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Unewsite"), std::string::npos) << result.output;
  EXPECT_EQ(read_file(site.file("systems")), sample_file("systems"));
}

// The C1 controls, as UTF-8 or as stray bytes, and the bidirectional
// controls reach the mail as they came and the terminal in their escaped
// form; the hub's line with one is not installed. (Other text from 128 up is
// left out: on Windows the console gets it in the ANSI code page.)
TEST(UntrustedInput, C1AndBidirectionalControlsReachTheMailButNotTheTerminal) {
  const std::string reply = SampleSite::sample_reply();
  const std::string hub =
      "velkor Any ACU 9600 5559876 ogin:--ogin: Unewsite ssword: Wq7rT2mz";
  std::string with_csi = reply;
  with_csi.replace(with_csi.find(hub), hub.size(), hub + "\xc2\x9b");
  // The password would read backwards on a terminal that heeds the override.
  std::string with_override = reply;
  with_override.replace(with_override.find("Wq7rT2mz"), 0, "\xe2\x80\xae");
  struct Case {
    const char* name;
    std::string reply, shown;
    int status;
  } cases[] = {
      {"in phase two",
       reply + "clear\xc2\x9b"
               "2J\x9b"
               "2J\xc2\x9d"
               "0;owned\x07\n",
       "read2 (clear\\x9b2J\\x9b2J\\x9d0;owned^G)\n", 0},
      {"in the hub line", with_csi,
       "?The velkor line of the reply holds control characters; nothing installed\n", 1},
      {"bidirectional ones",
       "\xe2\x80\x8f" + reply +
           "\xd8\x9c"
           "abc\xe2\x80\xae"
           "fed\xe2\x81\xa6"
           "x\xe2\x81\xa9\n",
       "read2 (\\u061Cabc\\u202Efed\\u2066x\\u2069)\n", 0},
      {"a right-to-left override in the hub line", with_override,
       "?The velkor line of the reply holds control characters; nothing installed\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    ProcessResult result = site.run(c.reply);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_NE(result.output.find(native(c.shown)), std::string::npos) << result.output;
    EXPECT_FALSE(holds_control_bytes(from_native(result.output))) << result.output;
    EXPECT_NE(mailbox_of(site).find(native(message_for(c.reply))), std::string::npos);
    EXPECT_EQ(read_file(site.file("systems")) == sample_file("systems"), c.status != 0);
  }
}

// The sample reply, then lines of `filler` up to exactly `size` bytes.
std::string reply_of(std::size_t size) {
  std::string reply = SampleSite::sample_reply();
  const std::string filler = std::string(999, 'f') + '\n';
  while (reply.size() + filler.size() <= size) {
    reply += filler;
  }
  return reply + std::string(size - reply.size(), 'g');
}

TEST(UntrustedInput, AReplyLongerThanOneMebibyteIsMailedAsReadAndNothingInstalled) {
  SampleSite site;
  const std::string reply = reply_of(kLongestReply + 1);
  ASSERT_EQ(reply.substr(kLongestReply - 1), "gg");
  ProcessResult result = site.run(reply);

  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find(
                native("?The reply is longer than 1048576 bytes; nothing installed\n")),
            std::string::npos)
      << tail(result.output);
  EXPECT_LE(result.input_taken, static_cast<long>(kLongestReply) + 1);
  // What was read reaches root, and nothing of the byte beyond.
  const std::string as_read = message_for(reply.substr(0, kLongestReply));
  std::string box = mailbox_of(site);
  EXPECT_NE(box.find(native(as_read)), std::string::npos);
  EXPECT_EQ(box.find(native(as_read.substr(0, as_read.size() - 1) + "g")),
            std::string::npos);
  EXPECT_FALSE(exists(site.file("msg.reg")));
  for (const char* name : {"systems", "perms", "domain"}) {
    EXPECT_EQ(read_file(site.file(name)), sample_file(name)) << name;
    EXPECT_FALSE(exists(site.file(std::string(name) + ".bak"))) << name;
  }
}

TEST(UntrustedInput, AReplyOfExactlyOneMebibyteIsInstalled) {
  SampleSite site;
  const std::string reply = reply_of(kLongestReply);
  ProcessResult result = site.run(reply);
  EXPECT_EQ(result.status, 0) << tail(result.output);
  EXPECT_NE(mailbox_of(site).find(native(message_for(reply))), std::string::npos);
  EXPECT_TRUE(exists(site.file("systems.bak")));
}

// Each of the three files with carriage returns that end no line: its rewrite
// stops before anything of it is replaced, and the run with it, as after a
// Ctrl-Z followed by text.
TEST(UntrustedInput, ACarriageReturnThatEndsNoLineStopsTheRewriteOfThatFile) {
  struct Case {
    const char* damage;
    std::string (*damaged)(const std::string& text);
  } damages[] = {
      {"carriage returns for line ends",
       [](const std::string& text) {
         std::string out = text;
         for (char& c : out) {
           c = c == '\n' ? '\r' : c;
         }
         return out;
       }},
      {"CR CR LF after the first line",
       [](const std::string& text) {
         std::string out = text;
         return out.insert(out.find('\n'), "\r\r");
       }},
  };
  const char* const files[] = {"systems", "perms", "domain"};
  const std::string reply = SampleSite::sample_reply();
  for (std::size_t which = 0; which < 3; ++which) {
    for (const Case& damage : damages) {
      const std::string name = files[which];
      SCOPED_TRACE(name + ": " + damage.damage);
      SampleSite site;
      const std::string bad = damage.damaged(sample_file(name));
      write_file(site.file(name), bad);

      ProcessResult result = site.run(reply);

      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.output.find(native("?Can not rewrite " + site.file(name) +
                                          ": it holds a carriage return that ends no "
                                          "line\n")),
                std::string::npos)
          << result.output;
      EXPECT_EQ(read_file(site.file(name)), bad);
      EXPECT_FALSE(exists(site.file(name + ".bak")));
      // Found before the first change: every file untouched, the reply kept.
      for (std::size_t other = 0; other < 3; ++other) {
        EXPECT_EQ(read_file(site.file(files[other])),
                  other == which ? bad : sample_file(files[other]))
            << files[other];
        EXPECT_FALSE(exists(site.file(std::string(files[other]) + ".bak")))
            << files[other];
      }
      EXPECT_EQ(mailbox_of(site).find(native(message_for(reply))), std::string::npos);
      EXPECT_TRUE(exists(site.file("msg.reg")));
      for (const auto& entry : fs::directory_iterator(site.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
            << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace autoreg::testing
