// The message file while the run holds it open: a user who may write the
// installation directory swaps a FIFO, or a link to a file of root's, in
// its place, at the start of rmail or at the flush of a reply kept because
// rmail failed. rmail must get the message the run wrote, the run must
// neither wait on the FIFO nor read what the link leads to, and it ends
// within seconds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/file_kind.h"
#include "support/injector.h"
#include "support/process.h"
#include "support/sample_site.h"
#include "support/written_text.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

// A run that waits on the FIFO is killed by then.
constexpr unsigned kHangSeconds = 5;

// The number of the call in `log` (a count log) at which to swap: rmail's
// start, or the wait for its end, after which a reply that rmail did not
// take is flushed to be kept.
long swap_point(const std::string& log, bool at_flush) {
  for (const LoggedCall& call : logged_calls(log)) {
    if (call.op == (at_flush ? "waitpid" : "posix_spawn")) {
      return call.number;
    }
  }
  return 0;
}

// Lets go of whatever waits to open the FIFO at `path` for reading, once a
// run has had its time: a child that rmail's start left waiting there would
// outlive the run that was ended, and keep the test waiting on its output.
class FifoRelease {
 public:
  explicit FifoRelease(const fs::path& path)
      : thread_([this, path] {
          for (unsigned i = 0; i < 10 * (kHangSeconds + 1) && !done_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            close(fd);
          }
        }) {}
  ~FifoRelease() {
    done_ = true;
    thread_.join();
  }
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(MessageFile, ASwapWhileTheRunHoldsItOpenNeitherHoldsUpNorMisleadsTheRun) {
  if (!have_injector()) {
    GTEST_SKIP() << "the injector that swaps the file in is built on Linux only";
  }
  struct Case {
    const char* name;
    bool at_flush;  // else at rmail's start
    bool fifo;      // else a link to a file of root's
  } cases[] = {
      {"a FIFO at rmail's start", false, true},
      {"a link at rmail's start", false, false},
      {"a FIFO at the flush of the kept reply", true, true},
      {"a link at the flush of the kept reply", true, false},
  };
  const std::string secret = "root's own, for nobody else\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    fs::remove(site.rmail());
    fs::copy_file(AUTOREG_FAKE_RMAIL, site.rmail());
    ScratchDir elsewhere;
    const std::string message = site.file("msg.reg");
    fs::path target = elsewhere.path() / "secret";
    write_file(target, secret);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::path stand_in = elsewhere.path() / "stand-in";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(stand_in.c_str(), 0600), 0);
    } else {
      fs::create_symlink(target, stand_in);
    }
    std::vector<std::string> rmail;
    if (c.at_flush) {
      rmail.push_back("FAKE_RMAIL_STATUS=1");
    }
    std::vector<std::string> counting = rmail;
    counting.push_back("FAULT_LOG=" + elsewhere.file("calls.log"));
    SampleSite model;
    fs::remove(model.rmail());
    fs::copy_file(AUTOREG_FAKE_RMAIL, model.rmail());
    model.run(SampleSite::sample_reply(), injected("count", counting));
    long at = swap_point(read_file(elsewhere.file("calls.log")), c.at_flush);
    ASSERT_GT(at, 0) << "no such call was counted";

    std::vector<std::string> swapping = rmail;
    swapping.insert(swapping.end(),
                    {"FAULT_AT=" + std::to_string(at), "FAULT_SWAP=" + stand_in.string(),
                     "FAULT_SWAP_OVER=" + message});
    FifoRelease release(message);
    ProcessResult result =
        site.start(SampleSite::sample_reply(), injected("swap", swapping))
            ->wait_at_most(kHangSeconds);

    EXPECT_EQ(result.signal, 0) << "the run waited on the FIFO";
    EXPECT_EQ(result.status, c.at_flush ? 1 : 0) << result.output;
    EXPECT_EQ(what_is(stand_in), "nothing") << "nothing was swapped in";
    const fs::path given = site.file("rmail.stdin");
    EXPECT_EQ(fs::exists(given) ? read_file(given) : "nothing",
              message_for(SampleSite::sample_reply()));
    EXPECT_EQ(result.output.find(secret), std::string::npos) << result.output;
    EXPECT_EQ(read_file(target), secret);
    // A delivered message is removed by its name: what stands there goes.
    EXPECT_EQ(what_is(message), !c.at_flush ? "nothing"
                                : c.fifo    ? "a FIFO"
                                            : "a link to " + target.string());
  }
}

}  // namespace
}  // namespace autoreg::testing
