// Runs that meet a held lock: how long they wait, how soon they go on once
// it is free, in which order they are served, and that a run killed while it
// waits holds up nobody behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/held_lock.h"
#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::HeldLock;
using testing::native;
using testing::ProcessResult;
using testing::read_file;
using testing::SampleSite;
using testing::StartedProcess;

// A reply whose body names the run, so that the mailbox shows who came when.
std::string reply(int run) {
  return "AutoRegistration Service of the velkor network\nRegistration accepted for:\n"
         "newsite\nnewsite.region.velkor.net\n"
         "velkor Any ACU 9600 5551234 ogin: Unewsite ssword: secret\n"
         "This is the reply of run " +
         std::to_string(run) + ".\n";
}

std::string lock_file(const SampleSite& site) {
  return site.file("autoreg.lck");
}

// Waits until `run` says that it waits for the lock; false if it never does.
bool waits(StartedProcess& run, const SampleSite& site) {
  const std::string trace =
      native("waiting for the run that holds " + lock_file(site) + "\n");
  for (int i = 0; i < 600; ++i) {
    if (run.output_so_far() == trace) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

// The runs whose replies the mailbox holds, in the order they were delivered.
std::vector<int> delivered(const SampleSite& site, int runs) {
  std::string mailbox = read_file(site.mailbox());
  std::vector<std::pair<std::size_t, int>> found;
  for (int run = 0; run < runs; ++run) {
    std::size_t at = mailbox.find("reply of run " + std::to_string(run) + ".");
    if (at != std::string::npos) {
      found.emplace_back(at, run);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<int> order;
  for (const auto& entry : found) {
    order.push_back(entry.second);
  }
  return order;
}

// Starts `count` runs one after the other, each once the one before waits.
std::vector<std::unique_ptr<StartedProcess>> queue_up(const SampleSite& site, int count) {
  std::vector<std::unique_ptr<StartedProcess>> runs;
  for (int run = 0; run < count; ++run) {
    runs.push_back(site.start(reply(run), {"AUTOREG_WAIT=120"}));
    EXPECT_TRUE(waits(*runs.back(), site)) << "run " << run << " did not wait";
  }
  return runs;
}

TEST(LockQueue, ARunGivesUpWhenItsWaitIsOver) {
  SampleSite site;
  HeldLock held(lock_file(site));
  ASSERT_TRUE(held.taken());
  auto started = steady_clock::now();
  ProcessResult result = site.run(reply(0), {"AUTOREG_WAIT=1"});
  auto took = steady_clock::now() - started;
  EXPECT_EQ(result.status, 75) << result.output;
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, seconds(3));
}

TEST(LockQueue, ADamagedCounterCostsNothingButTheOrder) {
  for (const std::string counter :
       {"", "garbage\n", "99999999999999999999\n", "00000000000000000007", "12"}) {
    SCOPED_TRACE(counter);
    SampleSite site;
    testing::write_file(lock_file(site), counter);
    ProcessResult result = site.run(reply(0), {"AUTOREG_WAIT=0"});
    EXPECT_EQ(result.status, 0) << result.output;
    std::string after = read_file(lock_file(site));
    ASSERT_EQ(after.size(), 21u) << after;
    EXPECT_EQ(after.find_first_not_of("0123456789"), 20u) << after;
  }
}

TEST(LockQueue, AWaitingRunGoesOnSoonAfterTheRelease) {
  SampleSite site;
  HeldLock held(lock_file(site));
  ASSERT_TRUE(held.taken());
  auto run = site.start(reply(0), {"AUTOREG_WAIT=120"});
  ASSERT_TRUE(waits(*run, site));
  auto released = steady_clock::now();
  held.release();
  ProcessResult result = run->wait();
  EXPECT_EQ(result.status, 0) << result.output;
  // A whole run, rmail included, takes far less than this even under wine.
  EXPECT_LT(steady_clock::now() - released, seconds(3));
}

TEST(LockQueue, RunsAreServedInTheOrderTheyCame) {
  constexpr int kRuns = 6;
  SampleSite site;
  HeldLock held(lock_file(site));
  ASSERT_TRUE(held.taken());
  auto runs = queue_up(site, kRuns);
  held.release();
  for (auto& run : runs) {
    ProcessResult result = run->wait();
    EXPECT_EQ(result.status, 0) << result.output;
  }
  EXPECT_EQ(delivered(site, kRuns), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// The queue is in the places that the waiting runs hold, not in an order that
// the system might give the runs anyway: while they wait, each holds the
// byte of its ticket (2^40 + ticket; a new lock file's counter starts at 0),
// which another process, as the next run would, finds taken.
TEST(LockQueue, EachWaitingRunHoldsItsPlace) {
  constexpr int kRuns = 3;
  constexpr long long kPlacesAt = 1LL << 40;
  SampleSite site;
  HeldLock held(lock_file(site));
  ASSERT_TRUE(held.taken());
  auto runs = queue_up(site, kRuns);
  int probe = platform::open_lock_file(lock_file(site), 0600).fd;
  ASSERT_GE(probe, 0);
  for (int ticket = 0; ticket < kRuns + 1; ++ticket) {
    SCOPED_TRACE("place " + std::to_string(ticket));
    platform::Lock got = platform::lock_range(probe, kPlacesAt + ticket, 1, 0);
    // The place after the last run's is nobody's.
    EXPECT_EQ(got, ticket < kRuns ? platform::Lock::busy : platform::Lock::taken);
    if (got == platform::Lock::taken) {
      EXPECT_TRUE(platform::unlock_range(probe, kPlacesAt + ticket, 1));
    }
  }
  held.release();
  for (auto& run : runs) {
    ProcessResult result = run->wait();
    EXPECT_EQ(result.status, 0) << result.output;
  }
  // Closed last: on POSIX the close lets go of every lock this process has
  // on the file.
  platform::close(probe);
}

TEST(LockQueue, ARunKilledWhileItWaitsHoldsUpNobody) {
  constexpr int kRuns = 3;
  // The first in the queue, one in the middle, the last.
  for (int killed = 0; killed < kRuns; ++killed) {
    SCOPED_TRACE("killed run " + std::to_string(killed));
    SampleSite site;
    HeldLock held(lock_file(site));
    ASSERT_TRUE(held.taken());
    auto runs = queue_up(site, kRuns);
    runs[killed]->stop(9);
    runs[killed]->wait();
    held.release();
    std::vector<int> served;
    for (int run = 0; run < kRuns; ++run) {
      if (run != killed) {
        auto started = steady_clock::now();
        ProcessResult result = runs[run]->wait();
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_LT(steady_clock::now() - started, seconds(10));
        served.push_back(run);
      }
    }
    EXPECT_EQ(delivered(site, kRuns), served);
  }
}

// A run that holds the queue's counter for long (stopped, swapped out)
// holds up the next as a held lock does: it waits to the end of its wait,
// and gives up with 75, never with an error.
TEST(LockQueue, ACounterHeldForLongIsWaitedForAsTheLockIs) {
  constexpr auto kHeld = seconds(3);
  struct Case {
    const char* wait;
    int status;
  } cases[] = {{"AUTOREG_WAIT=20", 0}, {"AUTOREG_WAIT=1", 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wait);
    SampleSite site;
    int fd = platform::open_lock_file(lock_file(site), 0600).fd;
    ASSERT_GE(fd, 0);
    // The counter's bytes: 20 digits and a line end at the start of the file.
    ASSERT_EQ(platform::lock_range(fd, 0, 21, 0), platform::Lock::taken);
    auto started = steady_clock::now();
    std::thread holder([fd, kHeld] {
      std::this_thread::sleep_for(kHeld);
      platform::unlock_range(fd, 0, 21);
      platform::close(fd);
    });
    ProcessResult result = site.run(reply(0), {c.wait});
    auto took = steady_clock::now() - started;
    holder.join();
    EXPECT_EQ(result.status, c.status) << result.output;
    if (c.status == 0) {
      EXPECT_GE(took, kHeld);
      EXPECT_EQ(delivered(site, 1), (std::vector<int>{0}));
    } else {
      EXPECT_NE(
          result.output.find(native("?Another autoreg run holds " + lock_file(site) +
                                    "; nothing done, the reply was not read\n")),
          std::string::npos)
          << result.output;
      EXPECT_LT(took, kHeld);
    }
  }
}

}  // namespace
}  // namespace autoreg
