// Many runs started at once on one installation, as a mail system that pipes
// each reply into the program starts them: the lock makes them take turns,
// and every reply is delivered once and installed once.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg {
namespace {

using testing::native;
using testing::ProcessResult;
using testing::read_file;
using testing::SampleSite;
using testing::StartedProcess;

// A round starts this many runs together. The expected totals below (blocks, mailbox entries,
// routes) derive from it, and so does the one fewer that each backup must hold.
constexpr int kRuns = 8;
constexpr int kRounds = 5;

std::string hub_line(int run) {
  return "velkor Any ACU 9600 555100" + std::to_string(run) + " ogin: Usite" +
         std::to_string(run) + " ssword: pw" + std::to_string(run);
}

// The domain of the run's reply without its first label: run 3 registers site3.region3.velkor.net,
// so its route is for region3.velkor.net. A region per run keeps the routes distinct, which the
// search for the last run relies on.
std::string route(int run) {
  return "region" + std::to_string(run) + ".velkor.net velkor\n";
}

std::string myname(int run) {
  std::string site = "site" + std::to_string(run);
  return " MYNAME=" + site + " MYDOMAIN=" + site + ".region" + std::to_string(run) +
         ".velkor.net\n";
}

// The order of the lines matters: the intake takes the third line as the node name, the fourth as
// the domain name, and ends its first phase at the line that begins with "velkor ".
std::string reply(int run) {
  std::string n = std::to_string(run);
  return "AutoRegistration Service of the velkor network\n"
         "Registration 2026-" +
         n + " accepted for:\nsite" + n + "\nsite" + n + ".region" + n + ".velkor.net\n" +
         hub_line(run) + "\nYour site " + n + " is registered.\n";
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

// Which of the runs' lines `text` holds, by run.
std::vector<int> runs_in(const std::string& text, std::string (*line)(int)) {
  // A run is listed once however often its line occurs, so a full list proves that no line is
  // missing, not that none is doubled.
  std::vector<int> found;
  for (int run = 0; run < kRuns; ++run) {
    if (text.find(native(line(run))) != std::string::npos) {
      found.push_back(run);
    }
  }
  return found;
}

TEST(ConcurrentRuns, EveryReplyIsDeliveredAndInstalledOnce) {
  const std::string block = native("# AutoRegistration Line\n");
  int delivered = 0;
  for (int round = 0; round < kRounds; ++round) {
    SampleSite site;
    std::vector<std::unique_ptr<StartedProcess>> runs;
    for (int run = 0; run < kRuns; ++run) {
      // The wait is long because the last run served must sit out all the others; one that gave up
      // would fail the status check below.
      runs.push_back(site.start(reply(run), {"AUTOREG_WAIT=120"}));
    }
    // Waiting starts only after all runs have been started; a wait inside the loop above would run
    // them one by one.
    for (int run = 0; run < kRuns; ++run) {
      ProcessResult result = runs[run]->wait();
      EXPECT_EQ(result.status, 0) << "round " << round << ", run " << run << ":\n"
                                  << result.output;
    }

    std::string mailbox = read_file(site.path() / "mail" / "root");
    // The line end put in front lets the first message, at the very start of the mailbox, match as
    // the others do.
    EXPECT_EQ(count("\n" + mailbox, "\nFrom autoreg@velkor.net "), std::size_t{kRuns});
    for (int run = 0; run < kRuns; ++run) {
      EXPECT_EQ(count(mailbox, native(reply(run))), 1u)
          << "round " << round << ", run " << run;
      delivered += count(mailbox, native(reply(run))) == 1 ? 1 : 0;
    }
    EXPECT_FALSE(testing::exists(site.file("msg.reg")));

    std::string systems = read_file(site.file("systems"));
    std::string perms = read_file(site.file("perms"));
    std::string domain = read_file(site.file("domain"));
    EXPECT_EQ(count(systems, block), std::size_t{kRuns});
    EXPECT_EQ(runs_in(perms, myname).size(), std::size_t{kRuns});
    EXPECT_EQ(runs_in(domain, route).size(), std::size_t{kRuns});

    // The backups hold the generation before the last run: everything but
    // what that run added.
    std::string systems_bak = read_file(site.file("systems.bak"));
    std::string perms_bak = read_file(site.file("perms.bak"));
    std::string domain_bak = read_file(site.file("domain.bak"));
    // A new route goes in at the top, so the file without its first line must equal the backup.
    std::size_t first_line = domain.find('\n') + 1;
    EXPECT_EQ(domain.substr(first_line), domain_bak);
    std::vector<int> routes_before = runs_in(domain_bak, route);
    // With seven of eight routes present exactly one is absent, which makes `last` below
    // unambiguous.
    ASSERT_EQ(routes_before.size(), std::size_t{kRuns - 1});
    int last = -1;
    // Start order does not tell who got the lock last; the route absent from the backup does. If
    // region5 is absent, run 5 was last.
    for (int run = 0; run < kRuns; ++run) {
      if (domain_bak.find(native(route(run))) == std::string::npos) {
        last = run;
      }
    }
    ASSERT_GE(last, 0);
    std::string perms_without_last = perms;
    perms_without_last.erase(perms.find(native(myname(last))),
                             native(myname(last)).size());
    EXPECT_EQ(perms_without_last, perms_bak);
    EXPECT_EQ(count(systems_bak, block), std::size_t{kRuns - 1});
    EXPECT_NE(systems.find(native(hub_line(last) + "\n")), std::string::npos);
    EXPECT_EQ(systems_bak.find(native(hub_line(last))), std::string::npos);
  }
  std::printf("%d runs at once, %d rounds: %d of %d replies delivered\n", kRuns, kRounds,
              delivered, kRuns * kRounds);
}

}  // namespace
}  // namespace autoreg
