// The record of a sequence's first failure, which the settings, the message
// file and the rewrite report from: a later step that fails too (a close
// after a failed read) must not put its own reason in the message.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/console.h"

namespace autoreg {
namespace {

TEST(Steps, KeepTheFirstFailureWhateverFollows) {
  Steps steps;
  errno = 0;
  steps.check(true);
  EXPECT_TRUE(steps.ok);
  errno = EIO;
  steps.check(false);
  errno = EBADF;
  steps.check(false);
  errno = 0;
  steps.check(true);
  EXPECT_FALSE(steps.ok);
  EXPECT_EQ(steps.error, EIO);
  EXPECT_EQ(steps.reason, std::strerror(EIO));
}

}  // namespace
}  // namespace autoreg
