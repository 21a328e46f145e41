// Another program holding the lock file open for itself alone (a virus
// scanner, a backup) holds the lock as surely as a run: the run waits for it
// as long as AUTOREG_WAIT says, and goes on once the file is let go.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/held_file-win32.h"
#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::native;
using testing::ProcessResult;
using testing::SampleSite;

// The lock file, made as a run makes it, then held open with no sharing at
// all, as such programs hold it.
std::unique_ptr<testing::HeldFile> hold_unshared(const SampleSite& site) {
  testing::write_file(site.file("autoreg.lck"), "");
  return std::make_unique<testing::HeldFile>(site.file("autoreg.lck"));
}

std::string waiting(const SampleSite& site) {
  return "waiting for the run that holds " + site.file("autoreg.lck") + "\n";
}

TEST(UnsharedLockFile, IsWaitedForAndThenGivenUpOn) {
  SampleSite site;
  auto held = hold_unshared(site);
  ASSERT_TRUE(held->held());
  auto started = steady_clock::now();
  ProcessResult result = site.run(SampleSite::sample_reply(), {"AUTOREG_WAIT=1"});
  auto took = steady_clock::now() - started;
  EXPECT_EQ(result.output, native(waiting(site) + "?Another autoreg run holds " +
                                  site.file("autoreg.lck") +
                                  "; nothing done, the reply was not read\n"));
  EXPECT_EQ(result.status, 75);
  EXPECT_EQ(result.input_taken, 0);
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, seconds(3));
  EXPECT_FALSE(std::filesystem::exists(site.file("msg.reg")));
}

TEST(UnsharedLockFile, OnceLetGoTheWaitingRunGoesOn) {
  SampleSite site;
  auto held = hold_unshared(site);
  ASSERT_TRUE(held->held());
  auto run = site.start(SampleSite::sample_reply(), {"AUTOREG_WAIT=120"});
  std::string said;
  for (int i = 0; i < 400 && said != native(waiting(site)); ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    said = run->output_so_far();
  }
  EXPECT_EQ(said, native(waiting(site)));
  held->release();
  ProcessResult result = run->wait();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(std::filesystem::exists(site.mailbox()));
}

}  // namespace
}  // namespace autoreg
