// The lock file's permission bits, which only POSIX systems carry in full.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "support/file_kind.h"
#include "support/sample_site.h"

namespace autoreg {
namespace {

using testing::status_of;

TEST(PosixLock, TheLockFileIsForItsOwnerOnlyAndStays) {
  testing::SampleSite site;
  mode_t previous = umask(0);
  testing::ProcessResult result = site.run(testing::SampleSite::sample_reply());
  umask(previous);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(status_of(site.file("autoreg.lck")).st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace autoreg
