// A line of any length in any file the run reads costs it no more memory: the
// settings file refuses a line longer than any that means something, and the
// three files go through in pieces. The peak is what the system gives for the
// run's process alone (its own, and that of the rmail it waited for), and the
// test keeps the long files out of its own memory all the same.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "support/long_text.h"
#include "support/peak_memory.h"
#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLongLine = 200u << 20;
constexpr std::size_t kShortRun = 10;
constexpr unsigned kRunBoundSeconds = 120;

// Makes the line `line` of the installation's `name` longer by `count` bytes
// "x"; false if the line is not there or the file could not be written.
bool lengthen(const SampleSite& site, const std::string& name, const std::string& line,
              std::size_t count) {
  std::string text = read_file(site.file(name));
  std::size_t at = text.find(line + "\n");
  return at != std::string::npos &&
         write_with_long_run(site.file(name), text.substr(0, at + line.size()), 'x',
                             count, text.substr(at + line.size()));
}

std::string in_site(std::string output, const SampleSite& site) {
  const std::string name = site.path().string();
  for (std::size_t at = output.find(name); at != std::string::npos;
       at = output.find(name, at)) {
    output.replace(at, name.size(), "SITE");
  }
  return output;
}

// Whether the file `name` of `long_site` is what it is in `short_site` with
// the run of "x" there `kLongLine` bytes long; compared at both ends and by
// size, so that the long one is never read whole.
void expect_same_but_the_run(const SampleSite& short_site, const SampleSite& long_site,
                             const std::string& name) {
  SCOPED_TRACE(name);
  std::string want = read_file(short_site.file(name));
  std::size_t run = want.find(std::string(kShortRun, 'x'));
  ASSERT_NE(run, std::string::npos);
  std::size_t after = run + kShortRun;
  std::size_t size = fs::file_size(long_site.file(name));
  ASSERT_EQ(size, want.size() - kShortRun + kLongLine);
  EXPECT_EQ(bytes_at(long_site.file(name), 0, after), want.substr(0, after));
  std::size_t rest = want.size() - after;
  EXPECT_EQ(bytes_at(long_site.file(name), size - rest - kShortRun, rest + kShortRun),
            want.substr(run));
}

TEST(PosixMemory, A200MbLineInAnyFileIsReadInLittleMemory) {
  struct Case {
    const char* file;
    const char* line;  // the line made long
    bool refused;
  } cases[] = {
      {"Velkor.INI", "NEWS=news", true},
      {"systems", "velkor  Any   ACU     2400   5550000  ogin: nuucp", false},
      {"perms", " SENDFILES=yes REQUEST=yes", false},
      {"domain", "ardent.com ardent", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SampleSite short_site;
    SampleSite long_site;
    ASSERT_TRUE(lengthen(short_site, c.file, c.line, kShortRun));
    ASSERT_TRUE(lengthen(long_site, c.file, c.line, kLongLine));
    ProcessResult short_run = short_site.run(SampleSite::sample_reply());
    ASSERT_EQ(short_run.status, 0) << short_run.output;

    long peak_kib = 0;
    ProcessResult result = run_measured(
        long_site, SampleSite::sample_reply(),
        [] {
          alarm(kRunBoundSeconds);
          return true;
        },
        peak_kib);

    EXPECT_EQ(result.signal, 0) << "the run did not end by itself";
    EXPECT_GT(peak_kib, 0);
    EXPECT_LT(peak_kib, kPeakBoundKib);
    if (c.refused) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.output, "?Can not read: " + long_site.file(c.file) +
                                   " (a line is longer than 4096 bytes)\n");
      EXPECT_FALSE(exists(long_site.file("systems.bak")));
      EXPECT_FALSE(exists(long_site.file("msg.reg")));
      continue;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(in_site(result.output, long_site), in_site(short_run.output, short_site));
    expect_same_but_the_run(short_site, long_site, c.file);
    expect_same_but_the_run(short_site, long_site, std::string(c.file) + ".bak");
  }
}

}  // namespace
}  // namespace autoreg::testing
