// A run that ends on an error says where the reply is whenever the reply was
// kept as a message but not handed to rmail, and only then.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "support/held_lock.h"
#include "support/injector.h"
#include "support/process.h"
#include "support/sample_site.h"
#include "support/written_text.h"

namespace autoreg {
namespace {

namespace fs = std::filesystem;
using testing::native;
using testing::ProcessResult;
using testing::SampleSite;
using testing::StartedProcess;

// A missing file of the three is found before the first change, whichever
// it is: the reply is still waiting for rmail then.
TEST(KeptReply, ARunThatEndsBeforeTheForwardingSaysWhereTheReplyIs) {
  struct Case {
    const char* removed;  // the file whose absence ends the run
    bool kept;            // whether the reply was still waiting for rmail then
  } cases[] = {{"systems", true}, {"perms", true}, {"domain", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    SampleSite site;
    fs::remove(site.file(c.removed));
    ProcessResult result = site.run(SampleSite::sample_reply());
    std::string end =
        "?Can not open: " + site.file(c.removed) + " (No such file or directory)\n";
    if (c.kept) {
      end += "?The reply was not mailed; it is kept in " + site.file("msg.reg") + "\n";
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

// What only the step can meet (here the new file of domain that cannot be
// made) ends the run after the forwarding: nothing is said of a kept reply.
TEST(KeptReply, ARunThatEndsAfterTheForwardingSaysNothingOfAKeptReply) {
  if (!testing::have_injector()) {
    GTEST_SKIP() << "the injector is built on Linux only";
  }
  SampleSite site;
  testing::ScratchDir scratch;
  std::string log = scratch.file("calls.log");
  ASSERT_EQ(site.run(SampleSite::sample_reply(),
                     testing::injected("count", {"FAULT_LOG=" + log}))
                .status,
            0);
  long at = 0;
  const std::string fresh =
      fs::path(site.file("domain.new-")).lexically_normal().string();
  for (const testing::LoggedCall& call : testing::logged_calls(testing::read_file(log))) {
    if (call.op == "open-create" && call.detail.compare(0, fresh.size(), fresh) == 0) {
      at = call.number;
    }
  }
  ASSERT_GT(at, 0) << "no new file of domain in the log";
  SampleSite again;
  ProcessResult result = again.run(
      SampleSite::sample_reply(),
      testing::injected("fail", {"FAULT_AT=" + std::to_string(at), "FAULT_ERRNO=28"}));
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("?Can not create a file beside " + again.file("domain")),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("kept in"), std::string::npos) << result.output;
  EXPECT_TRUE(fs::exists(again.mailbox()));
  EXPECT_FALSE(fs::exists(again.file("msg.reg")));
}

// Where in a count log of the injector ("N OP DETAIL" a line) the message
// file was last written and then flushed, its directory flushed after that,
// and standard output last written; -1 for what is not there.
struct KeptOrder {
  long written = -1, flushed = -1, dir_flushed = -1, said = -1;
};

KeptOrder kept_order(const std::string& log, const std::string& message,
                     const std::string& dir) {
  KeptOrder order;
  std::map<std::string, std::string> files;  // "fd=N" -> what it names
  auto names = [&files](const std::string& fd, const std::string& path) {
    auto file = files.find(fd);
    return file != files.end() && file->second == path;
  };
  for (const testing::LoggedCall& call : testing::logged_calls(log)) {
    std::size_t arrow = call.detail.rfind(" => ");
    if (call.op.compare(0, 4, "open") == 0 && arrow != std::string::npos) {
      files[call.detail.substr(arrow + 4)] =
          fs::path(call.detail.substr(0, arrow)).lexically_normal().string();
    } else if (call.op == "write" && call.detail == "fd=1") {
      order.said = call.number;
    } else if (call.op == "write" && names(call.detail, message)) {
      order.written = call.number;
    } else if (call.op == "fsync" && names(call.detail, message) && order.written >= 0) {
      order.flushed = call.number;
    } else if (call.op == "fsync" && names(call.detail, dir) && order.flushed >= 0) {
      order.dir_flushed = call.number;
    }
  }
  return order;
}

// A reply that the run says is kept is on the disk by then: the message file
// and its directory flushed before the run's last words.
TEST(KeptReply, AKeptReplyIsOnTheDiskBeforeTheRunSaysSo) {
  if (!testing::have_injector()) {
    GTEST_SKIP() << "the injector that logs the calls is built on Linux only";
  }
  for (const char* cause : {"systems", "mail/root"}) {
    SCOPED_TRACE(cause);
    SampleSite site;
    if (std::string(cause) == "systems") {
      fs::remove(site.file("systems"));
    } else {
      // The sample rmail refuses a mailbox that is no regular file.
      fs::create_directories(site.mailbox());
    }
    testing::ScratchDir scratch;
    std::string log = scratch.file("calls.log");
    ProcessResult result = site.run(SampleSite::sample_reply(),
                                    testing::injected("count", {"FAULT_LOG=" + log}));
    ASSERT_EQ(result.status, 1) << result.output;
    ASSERT_NE(result.output.find("kept in " + site.file("msg.reg")), std::string::npos)
        << result.output;

    KeptOrder order =
        kept_order(testing::read_file(log),
                   fs::path(site.file("msg.reg")).lexically_normal().string(),
                   fs::path(site.path()).lexically_normal().string());
    EXPECT_GT(order.written, 0);
    EXPECT_GT(order.flushed, order.written)
        << "msg.reg was not flushed after its last write";
    EXPECT_GT(order.dir_flushed, order.flushed)
        << "its directory was not flushed after it";
    EXPECT_GT(order.said, order.dir_flushed)
        << "the run spoke before the reply was on the disk";
  }
}

// A reply whose hub line and body name the run.
std::string numbered_reply(int run) {
  return "AutoRegistration Service of the velkor network\nRegistration accepted for:\n"
         "newsite\nnewsite.region.velkor.net\n"
         "velkor Any ACU 9600 555000" +
         std::to_string(run) +
         " ogin: Unewsite ssword: secret\n"
         "This is the reply of run " +
         std::to_string(run) + ".\n";
}

// Waits until `run` has said that it waits for the lock of `site`.
bool waits(StartedProcess& run, const SampleSite& site) {
  const std::string trace =
      native("waiting for the run that holds " + site.file("autoreg.lck") + "\n");
  for (int i = 0; i < 600; ++i) {
    if (run.output_so_far().find(trace) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// With runs queued, a reply that one of them kept is still there when the
// next has mailed its own, and feeds again as it stands.
TEST(KeptReply, AKeptReplyOutlivesTheRunQueuedBehindItAndFeedsAgain) {
  SampleSite site;
  fs::remove(site.rmail());
  fs::copy_file(AUTOREG_FAKE_RMAIL, site.rmail());
  const std::string message = site.file("msg.reg");
  const std::string aside = message + ".1";
  testing::HeldLock held(site.file("autoreg.lck"));
  ASSERT_TRUE(held.taken());
  auto failing =
      site.start(numbered_reply(1), {"AUTOREG_WAIT=120", "FAKE_RMAIL_STATUS=1"});
  ASSERT_TRUE(waits(*failing, site));
  auto queued = site.start(numbered_reply(2), {"AUTOREG_WAIT=120"});
  ASSERT_TRUE(waits(*queued, site));
  held.release();
  ProcessResult kept = failing->wait();
  ProcessResult next = queued->wait();

  EXPECT_EQ(kept.status, 1) << kept.output;
  EXPECT_NE(kept.output.find(native("?Mail to root failed (exit status 1); the reply is "
                                    "kept in " +
                                    message + "\n")),
            std::string::npos)
      << kept.output;
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_NE(
      next.output.find(native(
          "warning: an earlier reply that was not mailed is kept in " + aside + "\n")),
      std::string::npos)
      << next.output;
  EXPECT_EQ(testing::read_file(aside), native(testing::message_for(numbered_reply(1))));
  EXPECT_EQ(testing::read_file(site.file("rmail.stdin")),
            native(testing::message_for(numbered_reply(2))));
  EXPECT_FALSE(fs::exists(message));

  ProcessResult again = site.run(testing::read_file(aside));
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(testing::read_file(site.file("rmail.stdin")),
            native(testing::message_for(numbered_reply(1))));
  std::string systems = testing::read_file(site.file("systems"));
  EXPECT_LT(systems.find("5550001"), systems.find("5550002")) << systems;
  EXPECT_TRUE(fs::exists(aside)) << "the kept reply went before it was delivered by hand";
}

}  // namespace
}  // namespace autoreg
