#include <gtest/gtest.h>

#include <string>

#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

// A delivery program that delivers and then puts a non-empty directory where
// the message file was, so that not even root can remove it by that name.
const char* const kStubbornRmail =
    "#!/bin/sh\n"
    "msg=${2#-i}\n"
    "cp \"$msg\" \"$VELKOR/delivered\" && rm \"$msg\" && mkdir \"$msg\" &&\n"
    "  touch \"$msg/x\"\n";

TEST(ForwardCleanup, MessageFileThatCannotBeRemovedIsReported) {
  SampleSite site;
  std::filesystem::remove(site.path() / "bin" / "rmail");
  write_file(site.path() / "bin" / "rmail", kStubbornRmail);
  std::filesystem::permissions(site.path() / "bin" / "rmail",
                               std::filesystem::perms::owner_all);

  ProcessResult result = site.run(SampleSite::sample_reply());

  EXPECT_EQ(result.status, 1);
  EXPECT_NE(
      result.output.find("?The reply was mailed to root, but could not be removed: " +
                         site.file("msg.reg") + " ("),
      std::string::npos)
      << result.output;
  EXPECT_TRUE(testing::exists(site.path() / "delivered"));
  // The run goes on after the forwarding: the other edits are made.
  EXPECT_NE(read_file(site.path() / "domain").find("region.velkor.net velkor\n"),
            std::string::npos);
}

}  // namespace
}  // namespace autoreg::testing
