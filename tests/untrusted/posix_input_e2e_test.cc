// What only POSIX systems give a hostile user or an unlucky administrator:
// standard input that never ends, a umask that takes nothing away, a mailbox
// replaced by a link or a FIFO, a systems file every user may read.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "reply/reply.h"
#include "support/peak_memory.h"
#include "support/process.h"
#include "support/sample_site.h"
#include "support/scratch.h"
#include "support/written_text.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

// A run still going after this long is ended by the system, and fails: the
// runs here end at once unless they read on without end.
constexpr unsigned kRunBoundSeconds = 20;

const std::string kTooLong =
    "?The reply is longer than 1048576 bytes; nothing installed\n";

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string tail(const std::string& output) {
  return output.substr(output.size() > 300 ? output.size() - 300 : 0);
}

// Standard input taken from /dev/zero: one line without end, all NUL bytes.
bool zeros_on_stdin() {
  alarm(kRunBoundSeconds);
  int zero = open("/dev/zero", O_RDONLY);
  return zero >= 0 && dup2(zero, 0) == 0 && close(zero) == 0;
}

// Standard input from a writer that writes "y\n" until nobody reads, as
// `yes` does.
bool endless_lines_on_stdin() {
  alarm(kRunBoundSeconds);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    return false;
  }
  pid_t writer = fork();
  if (writer < 0) {
    return false;
  }
  if (writer == 0) {
    close(pipe_ends[0]);
    static const char lines[] = "y\ny\ny\ny\ny\ny\ny\ny\n";
    while (write(pipe_ends[1], lines, sizeof lines - 1) > 0) {
    }
    _exit(0);
  }
  return dup2(pipe_ends[0], 0) == 0 && close(pipe_ends[0]) == 0 &&
         close(pipe_ends[1]) == 0;
}

TEST(PosixUntrustedInput, StandardInputWithoutEndIsCutAtTheBoundInLittleMemory) {
  struct Case {
    const char* name;
    bool (*input)();
  } cases[] = {
      {"/dev/zero", zeros_on_stdin},
      {"an endless stream of lines", endless_lines_on_stdin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    long peak_kib = 0;
    ProcessResult result = run_measured(site, "", c.input, peak_kib);
    EXPECT_EQ(result.signal, 0) << "the run did not end by itself";
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(kTooLong), std::string::npos) << tail(result.output);
    EXPECT_GT(peak_kib, 0);
    EXPECT_LT(peak_kib, kPeakBoundKib);
    std::printf("%s: the run's peak resident set: %ld KiB\n", c.name, peak_kib);
    // What was read reaches root.
    EXPECT_FALSE(exists(site.file("msg.reg")));
    EXPECT_GT(fs::file_size(site.mailbox()), kLongestReply);
    EXPECT_FALSE(exists(site.file("systems.bak")));
  }
}

// A limit on the size of files fails the writes of the message file as a
// full disk would; the reply is not read on for nothing.
TEST(PosixUntrustedInput, AFailedWriteOfTheMessageFileStopsTheReading) {
  SampleSite site;
  std::string reply = SampleSite::sample_reply();
  while (reply.size() < 900 * 1024) {
    reply += std::string(200, 'r') + '\n';
  }
  ProcessResult result = site.run(reply, {}, [] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16 * 1024, 16 * 1024};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  EXPECT_EQ(result.status, 1);
  EXPECT_LT(result.input_taken, 300 * 1024);
  EXPECT_FALSE(exists(site.file("systems.bak")));
}

TEST(PosixUntrustedInput, MailAndSpoolAreMadeForTheirOwnerToWriteWhateverTheUmask) {
  SampleSite site;
  write_file(site.file("Velkor.INI"), "MAIL=mail/root-box\nSPOOL=spool\nBIN=bin\n");
  ProcessResult result = site.run(SampleSite::sample_reply(), {}, [] {
    umask(0);
    return true;
  });
  EXPECT_EQ(result.status, 0) << result.output;
  for (const char* dir : {"mail", "mail/root-box", "spool"}) {
    EXPECT_EQ(mode_of(site.file(dir)), 0755u) << dir;
  }
}

// The mail directory was open to others: the mailbox is now a link to a file
// of theirs, or a FIFO. The sample rmail refuses it, and the reply is kept.
TEST(PosixUntrustedInput, TheSampleRmailRefusesAMailboxThatIsNotARegularFile) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& mailbox, const std::string& theirs);
  } cases[] = {
      {"a link to another's file",
       [](const std::string& mailbox, const std::string& theirs) {
         write_file(theirs, "theirs\n");
         fs::create_symlink(theirs, mailbox);
       }},
      {"a link that leads nowhere",
       [](const std::string& mailbox, const std::string& theirs) {
         fs::create_symlink(theirs, mailbox);
       }},
      {"a FIFO", [](const std::string& mailbox,
                    const std::string&) { ASSERT_EQ(mkfifo(mailbox.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    ScratchDir other;
    const std::string theirs = other.file("collected");
    fs::create_directory(site.path() / "mail");
    c.plant(site.mailbox(), theirs);
    const bool had_theirs = exists(theirs);

    ProcessResult result = site.run(SampleSite::sample_reply(), {}, [] {
      alarm(kRunBoundSeconds);
      return true;
    });

    EXPECT_EQ(result.signal, 0) << "the delivery waited on the mailbox";
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("rmail: can not open " + site.mailbox() + "\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(exists(theirs), had_theirs);
    if (had_theirs) {
      EXPECT_EQ(read_file(theirs), "theirs\n");
    }
    EXPECT_EQ(read_file(site.file("msg.reg")), message_for(SampleSite::sample_reply()));
  }
}

// MAIL itself is a link, planted by whoever may write the installation: the
// sample rmail must not put root's mailbox where it leads.
TEST(PosixUntrustedInput, TheSampleRmailRefusesAMailDirectoryThatIsALink) {
  SampleSite site;
  ScratchDir other;
  fs::create_directory_symlink(other.path(), site.path() / "mail");

  ProcessResult result = site.run(SampleSite::sample_reply());

  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("rmail: can not open " + site.mailbox() + "\n"),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(fs::is_empty(other.path()));
  EXPECT_EQ(read_file(site.file("msg.reg")), message_for(SampleSite::sample_reply()));
}

// A MAIL that holds a NUL names no directory: cut short there, it would name
// another.
TEST(PosixUntrustedInput, TheSampleRmailRefusesAMailDirectoryNameWithANul) {
  SampleSite site;
  fs::create_directory(site.path() / "mail");
  write_file(site.file("Velkor.INI"),
             std::string("MAIL=") + site.file("mail") + std::string(1, '\0') +
                 "/elsewhere\nSPOOL=spool\nBIN=bin\n");

  ProcessResult result = site.run(SampleSite::sample_reply());

  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("rmail: can not open "), std::string::npos) << result.output;
  EXPECT_TRUE(fs::is_empty(site.path() / "mail"));
}

TEST(PosixUntrustedInput, ASystemsEveryUserMayReadIsReportedOnceItHoldsTheHubLine) {
  const std::string warning =
      " can be read by every user and now holds the hub's password\n";
  struct Case {
    const char* name;
    mode_t mode;
    bool linked;  // systems a link to the file of that mode
    bool warned;
  } cases[] = {
      {"readable by all", 0644, false, true},
      {"readable by others only", 0604, false, true},
      {"readable by its group", 0640, false, false},
      {"for its owner only", 0600, false, false},
      {"a link to a file readable by all", 0644, true, true},
      {"a link to a file readable by its group", 0640, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    ScratchDir conf;
    std::string written = site.file("systems");
    if (c.linked) {
      written = conf.file("systems");
      fs::rename(site.file("systems"), written);
      fs::create_symlink(written, site.file("systems"));
    }
    ASSERT_EQ(chmod(written.c_str(), c.mode), 0);

    ProcessResult result = site.run(SampleSite::sample_reply());

    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(mode_of(written), c.mode);
    std::string said =
        "writing comment\nwarning: " + site.file("systems") + warning + "sending mail\n";
    EXPECT_EQ(result.output.find(said) != std::string::npos, c.warned) << result.output;
    EXPECT_EQ(result.output.find(warning) != std::string::npos, c.warned);
  }
}

TEST(PosixUntrustedInput, NoWarningWhenTheHubLineWasNotInstalled) {
  SampleSite site;
  write_file(site.file("systems"), "ardent Any ACU 2400 5553141 ogin: Unewsite\n");
  ASSERT_EQ(chmod(site.file("systems").c_str(), 0644), 0);
  ProcessResult result = site.run(SampleSite::sample_reply());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output.find("warning:"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace autoreg::testing
