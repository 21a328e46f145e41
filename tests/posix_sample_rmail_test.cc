// The sample rmail on a disk that fills up halfway through its append: a
// limit on the size of files, which the delivery inherits, stops its writes
// at a chosen byte as a full disk would.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>

#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

// Lets no file that the programs started meanwhile write grow beyond `bytes`;
// a write across the limit moves what fits, the next one fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    limit_set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    // Ignored here, ignored in the programs started: no signal ends them.
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_handler_);
  }
  bool set() const { return limit_set_; }

 private:
  rlimit saved_{};
  bool limit_set_ = false;
  void (*saved_handler_)(int) = nullptr;
};

std::string mailbox_of(std::size_t size) {
  std::string mailbox = "From someone Thu Jan  1 00:00:00 2026\n\n";
  while (mailbox.size() < size) {
    mailbox += "an earlier message\n";
  }
  return mailbox + "\n";
}

TEST(PosixSampleRmail, AnAppendThatFailsHalfwayIsCutOff) {
  SampleSite site;
  std::filesystem::create_directory(site.path() / "mail");
  const std::string before = mailbox_of(1000);
  write_file(site.mailbox(), before);
  std::string message = "To: root\n\n";
  while (message.size() < 4000) {
    message += "a line of the message\n";
  }
  write_file(site.file("msg"), message);

  ProcessResult result;
  {
    FileSizeLimit limit(before.size() + 2000);
    ASSERT_TRUE(limit.set());
    result = site.deliver(site.file("msg"));
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "rmail: can not write " + site.mailbox() + "\n");
  EXPECT_EQ(read_file(site.mailbox()), before);
}

TEST(PosixSampleRmail, AutoregKeepsTheReplyThatWasCutOff) {
  // Larger than any file of the sample installation, so that only the
  // mailbox reaches the limit.
  constexpr rlim_t kLimit = 64 * 1024;
  SampleSite site;
  std::filesystem::create_directory(site.path() / "mail");
  const std::string before = mailbox_of(kLimit - 200);
  write_file(site.mailbox(), before);

  ProcessResult result;
  {
    FileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.set());
    result = site.run(SampleSite::sample_reply());
  }
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(
      result.output.find("?Mail to root failed (exit status 1); the reply is kept in " +
                         site.file("msg.reg")),
      std::string::npos)
      << result.output;
  EXPECT_TRUE(exists(site.file("msg.reg")));
  EXPECT_EQ(read_file(site.mailbox()), before);
}

}  // namespace
}  // namespace autoreg::testing
