// autoreg started with a standard stream closed, as "autoreg >&-" does: no
// file it opens may take the stream's place; and started at a terminal.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

TEST(ClosedStream, NoFileTakesItsPlace) {
  // Enough reply lines that the traces fill the console's buffer mid-run.
  std::string reply = SampleSite::sample_reply();
  for (int i = 0; i < 3000; ++i) {
    reply += "a line of the reply that goes on long enough to fill a buffer\n";
  }
  struct Case {
    int closed;
    const char* message;  // expected on standard output, if it is open
  } cases[] = {
      {0, "?Can not read the reply from standard input; nothing installed\n"},
      {1, nullptr},
      {2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("closed: " + std::to_string(c.closed));
    SampleSite site;
    ProcessResult result = site.run(reply, {}, [&] { return close(c.closed) == 0; });
    if (c.message) {
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.output.find(c.message), std::string::npos)
          << result.output.substr(0, 300);
      continue;
    }
    // Output that cannot be written is a failure, but the job is done.
    EXPECT_EQ(result.status, c.closed == 1 ? 1 : 0);
    std::string mail = read_file(site.path() / "mail" / "root");
    EXPECT_EQ(mail.find("read2 ("), std::string::npos);
    for (const char* name : {"systems", "perms", "domain"}) {
      EXPECT_EQ(read_file(site.path() / name).find("read"), std::string::npos) << name;
      EXPECT_TRUE(testing::exists(site.path() / (std::string(name) + ".bak"))) << name;
    }
  }
}

// As "autoreg | head -1" once head has gone: the writes fail, but the job is
// done rather than cut off halfway by the signal of a broken pipe.
TEST(ClosedStream, AReaderLeavingStandardOutputDoesNotStopTheJob) {
  SampleSite site;
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  ProcessResult result = site.run(SampleSite::sample_reply(), {},
                                  [&] { return dup2(pipe_ends[1], 1) == 1; });
  close(pipe_ends[1]);
  ASSERT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(testing::exists(site.path() / "msg.reg"));
  EXPECT_NE(read_file(site.path() / "mail" / "root").find("velkor Any ACU 9600"),
            std::string::npos);
  EXPECT_EQ(read_file(site.path() / "domain").rfind("region.velkor.net velkor\n", 0), 0u);
}

// Typed at a terminal, the reply ends with Ctrl-D, and the run says so before
// it reads; the rest of the run is as from a file.
TEST(TerminalInput, TheRunSaysHowToEndTheReplyFirst) {
  int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  int typing = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(typing, 0);
  // Unechoed, so that nothing piles up on the side that no one reads.
  termios mode{};
  ASSERT_EQ(tcgetattr(typing, &mode), 0);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(typing, TCSANOW, &mode), 0);
  std::string typed = SampleSite::sample_reply() + "\x04";
  ASSERT_EQ(write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

  SampleSite site;
  SampleSite from_file;
  ProcessResult result = site.run("", {}, [&] { return dup2(typing, 0) == 0; });
  ProcessResult expected = from_file.run(SampleSite::sample_reply());
  close(typing);
  close(terminal);
  EXPECT_EQ(result.status, 0) << result.output;
  const std::string prompt = "Reading the reply from the terminal; end it with Ctrl-D\n";
  EXPECT_EQ(result.output, prompt + expected.output);
  EXPECT_EQ(read_file(site.path() / "systems"), read_file(from_file.path() / "systems"));
}

}  // namespace
}  // namespace autoreg::testing
