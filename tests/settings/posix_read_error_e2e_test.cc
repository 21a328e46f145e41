// A read error in the middle of the settings: settings cut short could send
// the reply or the files astray, so the run must end there, saying so, with
// nothing changed. The injector fails one chosen read of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/injector.h"
#include "support/process.h"
#include "support/sample_site.h"
#include "support/scratch.h"

namespace autoreg {
namespace {

namespace fs = std::filesystem;
using testing::LoggedCall;
using testing::ProcessResult;
using testing::read_file;
using testing::SampleSite;

// The numbers of the reads that a run makes of the file `path`, in a count
// log of the injector.
std::vector<long> reads_of(const std::string& log, const std::string& path) {
  std::vector<long> reads;
  std::string fd;
  for (const LoggedCall& call : testing::logged_calls(log)) {
    std::size_t arrow = call.detail.rfind(" => ");
    if (call.op.compare(0, 4, "open") == 0 && arrow != std::string::npos) {
      std::string opened = call.detail.substr(0, arrow);
      std::string number = call.detail.substr(arrow + 4);
      if (opened == path) {
        fd = number;
      } else if (number == fd) {
        fd.clear();
      }
    } else if (call.op == "close" && call.detail == fd) {
      fd.clear();
    } else if (call.op == "read" && !fd.empty() && call.detail == fd) {
      reads.push_back(call.number);
    }
  }
  return reads;
}

// Settings long enough to take several reads, their keywords all at the top:
// what comes after a failed read would change nothing that the run uses.
void pad_settings(const SampleSite& site) {
  std::string settings = read_file(site.file("Velkor.INI"));
  std::string comment = "# " + std::string(70, '-') + "\n";
  while (settings.size() < 200 * 1024) {
    settings += comment;
  }
  testing::write_file(site.file("Velkor.INI"), settings);
}

TEST(SettingsReadError, EndsTheRunWithNothingChanged) {
  if (!testing::have_injector()) {
    GTEST_SKIP() << "the injector that fails the read is built on Linux only";
  }
  std::vector<long> reads;
  {
    SampleSite site;
    pad_settings(site);
    testing::ScratchDir scratch;
    std::string log = scratch.file("calls.log");
    ProcessResult counted = site.run(SampleSite::sample_reply(),
                                     testing::injected("count", {"FAULT_LOG=" + log}));
    ASSERT_EQ(counted.status, 0) << counted.output;
    reads = reads_of(read_file(log), site.file("Velkor.INI"));
  }
  // Three with bytes, and the one that finds the end.
  ASSERT_GE(reads.size(), 3u);
  for (long at : {reads[1], reads.back()}) {
    SCOPED_TRACE("read " + std::to_string(at) + " fails");
    SampleSite site;
    pad_settings(site);
    std::string systems = read_file(site.file("systems"));
    ProcessResult result =
        site.run(SampleSite::sample_reply(),
                 testing::injected("fail", {"FAULT_AT=" + std::to_string(at)}));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("?Can not read: " + site.file("Velkor.INI")),
              std::string::npos)
        << result.output;
    EXPECT_EQ(read_file(site.file("systems")), systems);
    EXPECT_FALSE(fs::exists(site.file("systems.bak")));
    EXPECT_FALSE(fs::exists(site.mailbox()));
  }
}

}  // namespace
}  // namespace autoreg
