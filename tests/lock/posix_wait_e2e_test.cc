// A run waits for a held lock until a timer's signal ends the wait.
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/held_lock.h"
#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::HeldLock;
using testing::ProcessResult;
using testing::SampleSite;

std::string lock_file(const SampleSite& site) {
  return site.file("autoreg.lck");
}

// Lets go of `held` after `hold`, from a thread of its own, or as soon as the
// test has seen what it waited for (now()), so that no test sleeps out a
// time that its run no longer needs.
class ReleaseAfter {
 public:
  ReleaseAfter(HeldLock& held, seconds hold)
      : thread_([this, &held, hold] {
          std::unique_lock<std::mutex> lock(mutex_);
          wake_.wait_for(lock, hold, [this] { return now_; });
          held.release();
        }) {}
  ~ReleaseAfter() { now(); }
  ReleaseAfter(const ReleaseAfter&) = delete;
  ReleaseAfter& operator=(const ReleaseAfter&) = delete;

  void now() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool now_ = false;
  std::thread thread_;  // last, as it uses the members before it
};

bool waits(testing::StartedProcess& run, const SampleSite& site) {
  const std::string trace = "waiting for the run that holds " + lock_file(site) + "\n";
  for (int i = 0; i < 600 && run.output_so_far() != trace; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  return run.output_so_far() == trace;
}

// The wait ends by a timer's signal, which must end nothing else: not the run
// where the caller blocked or ignored that signal, nor the handling of a
// signal that ends the run while it waits.
TEST(LockWait, ItsTimerLeavesTheSignalsAlone) {
  struct Case {
    const char* name;
    testing::BeforeProgram before;
  } cases[] = {
      {"SIGALRM blocked",
       [] {
         sigset_t alarm;
         sigemptyset(&alarm);
         sigaddset(&alarm, SIGALRM);
         return sigprocmask(SIG_BLOCK, &alarm, nullptr) == 0;
       }},
      {"SIGALRM ignored", [] { return signal(SIGALRM, SIG_IGN) != SIG_ERR; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    auto held = std::make_unique<HeldLock>(lock_file(site));
    ASSERT_TRUE(held->taken());
    // A run that missed its deadline would get the lock once it goes.
    ReleaseAfter release(*held, seconds(5));
    auto started = steady_clock::now();
    ProcessResult result =
        site.run(SampleSite::sample_reply(), {"AUTOREG_WAIT=1"}, c.before);
    auto took = steady_clock::now() - started;
    release.now();
    EXPECT_EQ(result.status, 75) << result.output;
    EXPECT_LT(took, seconds(3));
  }
  SampleSite site;
  HeldLock held(lock_file(site));
  ASSERT_TRUE(held.taken());
  auto run = site.start(SampleSite::sample_reply(), {"AUTOREG_WAIT=120"});
  ASSERT_TRUE(waits(*run, site));
  run->stop(SIGTERM);
  ProcessResult result = run->wait();
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(site.file("msg.reg")));
}

// An alarm that the caller set before starting the program (a time limit of
// its own) outlives the wait's use of the timer: it still ends the run, late
// by the wait at most, and one not yet due is not brought forward.
TEST(LockWait, TheCallersAlarmStillRings) {
  struct Case {
    unsigned alarm_seconds;
    int signal;  // what ends the run
  } cases[] = {{1, SIGALRM}, {30, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.alarm_seconds) + " s alarm");
    SampleSite site;
    auto held = std::make_unique<HeldLock>(lock_file(site));
    ASSERT_TRUE(held->taken());
    ReleaseAfter release(*held, seconds(2));
    unsigned alarm_seconds = c.alarm_seconds;
    auto run =
        site.start(SampleSite::sample_reply(), {"AUTOREG_WAIT=10"}, [alarm_seconds] {
          alarm(alarm_seconds);
          return true;
        });
    ProcessResult result = run->wait_at_most(8);
    release.now();
    EXPECT_EQ(result.signal, c.signal) << result.output;
    if (c.signal == 0) {
      EXPECT_EQ(result.status, 0) << result.output;
    }
  }
}

}  // namespace
}  // namespace autoreg
