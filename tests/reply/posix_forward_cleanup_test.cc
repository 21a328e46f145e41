#include <gtest/gtest.h>

#include <string>

#include "support/sample_site.h"
#include "support/written_text.h"

namespace autoreg::testing {
namespace {

// A delivery program that delivers and then puts a non-empty directory where
// the message file was, so that not even root can remove it by that name.
const char* const kStubbornRmail =
    "#!/bin/sh\n"
    "msg=${2#-i}\n"
    "cp \"$msg\" \"$VELKOR/delivered\" && rm \"$msg\" && mkdir \"$msg\" &&\n"
    "  touch \"$msg/x\"\n";

// One that moves the message file into a queue of its own.
const char* const kTakingRmail =
    "#!/bin/sh\n"
    "mv \"${2#-i}\" \"$VELKOR/delivered\"\n";

// An rmail that took the message file away (moved it into its own queue)
// has delivered it; one that left something in its place that cannot be
// removed leaves the hub's password on the disk, which the run reports.
TEST(ForwardCleanup, WhatRmailLeftOfTheMessageFileDecidesTheEnd) {
  struct Case {
    const char* name;
    const char* rmail;
    int status;
    bool reported;
  } cases[] = {
      {"rmail moves the file away", kTakingRmail, 0, false},
      {"rmail leaves a directory in its place", kStubbornRmail, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleSite site;
    std::filesystem::remove(site.path() / "bin" / "rmail");
    write_file(site.path() / "bin" / "rmail", c.rmail);
    std::filesystem::permissions(site.path() / "bin" / "rmail",
                                 std::filesystem::perms::owner_all);

    ProcessResult result = site.run(SampleSite::sample_reply());

    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_EQ(
        result.output.find("?The reply was mailed to root, but could not be removed: " +
                           site.file("msg.reg") + " (") != std::string::npos,
        c.reported)
        << result.output;
    EXPECT_EQ(result.output.find("?"),
              c.reported ? result.output.find("?The reply was") : std::string::npos)
        << result.output;
    EXPECT_EQ(read_file(site.path() / "delivered"),
              message_for(SampleSite::sample_reply()));
    // The run goes on after the forwarding: the other edits are made.
    EXPECT_NE(read_file(site.path() / "domain").find("region.velkor.net velkor\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace autoreg::testing
