// The sample rmail on a disk that fills up halfway through its append: a
// limit on the size of files, which the delivery inherits, stops its writes
// at a chosen byte as a full disk would; and what it has put on the disk by
// the time it returns.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/injector.h"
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

// Where in the injector's count log of a delivery the mailbox was last
// written, then flushed, and its directory flushed after the mailbox was
// made; -1 for what is not there.
struct DeliveryOrder {
  long made = -1, written = -1, flushed = -1, dir_flushed = -1;
};

DeliveryOrder delivery_order(const std::string& log, const std::string& mailbox) {
  namespace fs = std::filesystem;
  const std::string dir = fs::path(mailbox).parent_path().lexically_normal().string();
  DeliveryOrder order;
  std::map<std::string, std::string> files;  // "fd=N" -> what it names
  for (const LoggedCall& call : logged_calls(log)) {
    std::size_t arrow = call.detail.rfind(" => ");
    std::string file = files[call.detail];
    if (call.op.compare(0, 4, "open") == 0 && arrow != std::string::npos) {
      std::string path =
          fs::path(call.detail.substr(0, arrow)).lexically_normal().string();
      files[call.detail.substr(arrow + 4)] = path;
      if (path == mailbox && call.op == "open-create" && order.made < 0) {
        order.made = call.number;
      }
    } else if (call.op == "write" && file == mailbox) {
      order.written = call.number;
    } else if (call.op == "fsync" && file == mailbox) {
      order.flushed = call.number;
    } else if (call.op == "fsync" && file == dir) {
      order.dir_flushed = call.number;
    }
  }
  return order;
}

// Once rmail has returned, autoreg removes its copy of the reply: by then the
// message must be on the disk in the mailbox, and a mailbox made by this
// delivery in its directory too, or a power cut can lose root's only copy.
TEST(PosixSampleRmail, TheMessageIsOnTheDiskWhenItReturns) {
  if (!have_injector()) {
    GTEST_SKIP() << "the injector that logs the calls is built on Linux only";
  }
  for (bool mailbox_there : {false, true}) {
    SCOPED_TRACE(mailbox_there ? "an existing mailbox" : "a new mailbox");
    SampleSite site;
    std::filesystem::create_directories(site.file("mail"));
    if (mailbox_there) {
      write_file(site.mailbox(), mailbox_of(100));
    }
    write_file(site.file("msg.reg"), "To: root\n\nthe reply\n");
    ScratchDir scratch;
    std::string log = scratch.file("calls.log");
    std::vector<std::string> env = injected(
        "count",
        {"FAULT_LOG=" + log, "FAULT_PROGRAM=rmail", "VELKOR=" + site.path().string()});
    ProcessResult result =
        run_process(site.rmail(), {"root", "-i" + site.file("msg.reg")}, env, "",
                    site.path().string());
    ASSERT_EQ(result.status, 0) << result.output;

    std::string mailbox =
        std::filesystem::path(site.mailbox()).lexically_normal().string();
    DeliveryOrder order = delivery_order(read_file(log), mailbox);
    ASSERT_GT(order.written, 0) << read_file(log);
    EXPECT_GT(order.flushed, order.written) << "the mailbox was not flushed";
    if (!mailbox_there) {
      EXPECT_GT(order.made, 0) << read_file(log);
      EXPECT_GT(order.dir_flushed, order.made)
          << "the mail directory was not flushed after the mailbox was made";
    }
  }
}

}  // namespace
}  // namespace autoreg::testing
