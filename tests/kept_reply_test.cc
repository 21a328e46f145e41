// A run that ends on an error says where the reply is whenever the reply was
// kept as a message but not handed to rmail, and only then.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg {
namespace {

namespace fs = std::filesystem;
using testing::native;
using testing::ProcessResult;
using testing::SampleSite;

TEST(KeptReply, ARunThatEndsBeforeTheForwardingSaysWhereTheReplyIs) {
  struct Case {
    const char* removed;  // the file whose absence ends the run
    bool kept;            // whether the reply was still waiting for rmail then
  } cases[] = {{"systems", true}, {"perms", false}, {"domain", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    SampleSite site;
    fs::remove(site.file(c.removed));
    ProcessResult result = site.run(SampleSite::sample_reply());
    std::string end =
        "?Can not open: " + site.file(c.removed) + " (No such file or directory)\n";
    if (c.kept) {
      end += "?The reply was not mailed; it is kept in " + site.file("msg.reg") +
             " until the next run\n";
    }
    end = native(end);
    ASSERT_GE(result.output.size(), end.size()) << result.output;
    EXPECT_EQ(result.output.substr(result.output.size() - end.size()), end);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(fs::exists(site.file("msg.reg")), c.kept);
    EXPECT_EQ(fs::exists(site.mailbox()), !c.kept);
    if (c.kept) {
      EXPECT_NE(testing::read_file(site.file("msg.reg")).find("velkor Any"),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace autoreg
