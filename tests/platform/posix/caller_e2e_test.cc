// What the caller hands a run and what the run hands rmail: a hang-up that
// the caller ignores stays ignored, an alarm it blocks stays blocked, and
// rmail gets no descriptor of the run's but its standard streams, and the
// signals that the caller ignored at their default.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/held_lock.h"
#include "support/process.h"
#include "support/sample_site.h"
#include "support/scratch.h"

namespace autoreg {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::SampleSite;

// Under nohup, or from a service that ignores hang-ups, a hang-up must not
// end the run halfway through the edits.
TEST(Caller, AHangUpThatTheCallerIgnoresLeavesTheRunGoingOn) {
  SampleSite site;
  testing::HeldLock held(site.file("autoreg.lck"));
  ASSERT_TRUE(held.taken());
  // The run waits for the lock, so that the hang-up comes in the middle of it.
  testing::StartedProcess run(AUTOREG_PROGRAM, {},
                              {"VELKOR=" + site.path().string(), "AUTOREG_WAIT=120"},
                              SampleSite::sample_reply(), site.path().string(),
                              [] { return signal(SIGHUP, SIG_IGN) != SIG_ERR; });
  ASSERT_TRUE(run.started());
  for (int i = 0; i < 400 && run.output_so_far().find("waiting") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(run.output_so_far().find("waiting"), std::string::npos);
  run.stop(SIGHUP);
  held.release();
  ProcessResult result = run.wait();
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("end\n"), std::string::npos) << result.output;
}

// A descriptor of the run that rmail inherits (the lock's, above all) would
// outlive the run in rmail and in whatever rmail leaves running.
TEST(Caller, RmailGetsOnlyTheStandardStreams) {
  SampleSite site;
  fs::remove(site.rmail());
  fs::copy_file(AUTOREG_FAKE_RMAIL, site.rmail());
  // Only what the program opens itself counts: whatever the test was given
  // is closed before it starts.
  const long limit = sysconf(_SC_OPEN_MAX);
  ProcessResult result =
      site.run(SampleSite::sample_reply(), {"FAKE_RMAIL_FDS=1"}, [limit] {
        for (long fd = 3; fd < limit; ++fd) {
          close(static_cast<int>(fd));
        }
        return true;
      });
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream lines(testing::read_file(site.file("rmail.fds")));
  std::set<std::string> open;
  std::string all;
  for (std::string line; std::getline(lines, line);) {
    open.insert(line.substr(0, line.find(' ')));
    all += line + "\n";
  }
  EXPECT_EQ(open, (std::set<std::string>{"0", "1", "2"})) << all;
}

// The signal masks that the recording rmail saw ("rmail.signals"), by name:
// SigIgn and SigBlk its own, "parent SigBlk" the run's.
std::map<std::string, unsigned long long> rmail_signals(const SampleSite& site) {
  std::istringstream lines(testing::read_file(site.file("rmail.signals")));
  std::map<std::string, unsigned long long> masks;
  for (std::string line; std::getline(lines, line);) {
    std::size_t colon = line.find(':');
    masks[line.substr(0, colon)] = std::stoull(line.substr(colon + 1), nullptr, 16);
  }
  return masks;
}

bool in_mask(unsigned long long mask, int signal_number) {
  return (mask >> (signal_number - 1)) & 1;
}

void use_recording_rmail(const SampleSite& site) {
  fs::remove(site.rmail());
  fs::copy_file(AUTOREG_FAKE_RMAIL, site.rmail());
}

// A caller that ignores a broken pipe or an overlong file (a shell's trap,
// a service) must not hand that on: rmail would then go on writing into a
// closed pipe or past a file size limit and mistake the failure for
// success.
TEST(Caller, RmailStartsWithTheSignalsThatTheCallerIgnoredAtTheirDefault) {
  SampleSite site;
  use_recording_rmail(site);
  ProcessResult result =
      site.run(SampleSite::sample_reply(), {"FAKE_RMAIL_SIGNALS=1"}, [] {
        return signal(SIGPIPE, SIG_IGN) != SIG_ERR && signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
      });
  ASSERT_EQ(result.status, 0) << result.output;
  auto masks = rmail_signals(site);
  if (masks.count("SigIgn") == 0) {
    GTEST_SKIP() << "the system shows no signal masks in /proc";
  }
  for (int number : {SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(in_mask(masks["SigIgn"], number));
  }
}

// The wait for the lock takes the alarm signal over for its timer; a caller
// who had blocked it must find it blocked again afterwards, or an alarm of
// its own (set for a time limit) would end the run in the middle of the
// delivery and the edits.
TEST(Caller, AnAlarmThatTheCallerBlockedStaysBlockedAfterTheLockWait) {
  SampleSite site;
  use_recording_rmail(site);
  testing::HeldLock held(site.file("autoreg.lck"));
  ASSERT_TRUE(held.taken());
  testing::StartedProcess run(
      AUTOREG_PROGRAM, {},
      {"VELKOR=" + site.path().string(), "AUTOREG_WAIT=120", "FAKE_RMAIL_SIGNALS=1"},
      SampleSite::sample_reply(), site.path().string(), [] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        return sigprocmask(SIG_BLOCK, &alarm, nullptr) == 0;
      });
  ASSERT_TRUE(run.started());
  for (int i = 0; i < 400 && run.output_so_far().find("waiting") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(run.output_so_far().find("waiting"), std::string::npos);
  held.release();
  ProcessResult result = run.wait_at_most(20);
  ASSERT_EQ(result.status, 0) << result.output;
  auto masks = rmail_signals(site);
  if (masks.count("parent SigBlk") == 0) {
    GTEST_SKIP() << "the system shows no signal masks in /proc";
  }
  EXPECT_TRUE(in_mask(masks["parent SigBlk"], SIGALRM));
}

}  // namespace
}  // namespace autoreg
