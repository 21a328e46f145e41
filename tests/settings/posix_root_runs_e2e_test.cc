// Runs as root, as a mail system makes them. On an installation of another
// user's the run must have no more power than that user; on one of root's it
// must trust nothing that another user could change. Skipped where the tests
// do not run as root.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/injector.h"
#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

// The installation's own unprivileged user.
constexpr uid_t kOwner = 65534;
constexpr const char* kOwnerName = "nobody";
// A user id that the password database does not know.
constexpr uid_t kUnknown = 4321;

bool has_line(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

void give(const fs::path& path, uid_t user) {
  EXPECT_EQ(lchown(path.c_str(), user, user), 0) << path;
}

// How many messages the mailbox `path` holds.
int messages_in(const fs::path& path) {
  std::string text = "\n" + read_file(path);
  int count = 0;
  for (std::size_t at = text.find("\nFrom "); at != std::string::npos;
       at = text.find("\nFrom ", at + 1)) {
    ++count;
  }
  return count;
}

void give_tree(const fs::path& top, uid_t user) {
  ASSERT_EQ(lchown(top.c_str(), user, user), 0) << top;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

// The owners of everything under `top`, `top` left out.
std::set<uid_t> owners_under(const fs::path& top) {
  std::set<uid_t> owners;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat status {};
    if (lstat(entry.path().c_str(), &status) == 0) {
      owners.insert(status.st_uid);
    }
  }
  return owners;
}

// An rmail that records who runs it, their user ids and groups, in
// "rmail.uid" beside the installation's files, and takes its message.
void plant_rmail(const SampleSite& site) {
  fs::remove(site.rmail());
  write_file(
      site.rmail(),
      "#!/bin/sh\n(id -u; id -ru; id -G) >\"$VELKOR/rmail.uid\"\ncat >/dev/null\n");
  fs::permissions(site.rmail(), fs::perms(0755));
}

// The run as root, with its traces, on `site`, in groups of root's that a
// change of identity must not keep.
ProcessResult run_as_root(const SampleSite& site,
                          const std::vector<std::string>& extra = {}) {
  std::vector<std::string> environment{"VELKOR=" + site.path().string()};
  environment.insert(environment.end(), extra.begin(), extra.end());
  return run_process(AUTOREG_PROGRAM, {"trace"}, environment, SampleSite::sample_reply(),
                     site.path().string(), [] {
                       static const gid_t groups[] = {0, kUnknown};
                       return setgroups(2, groups) == 0;
                     });
}

// What a run that did nothing leaves: no reply read, no file made, no mail.
void expect_nothing_done(const SampleSite& site, const ProcessResult& result) {
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(result.input_taken, 0);
  for (const char* name : {"msg.reg", "autoreg.lck", "systems.bak", "rmail.uid"}) {
    EXPECT_FALSE(exists(site.file(name))) << name;
  }
  EXPECT_FALSE(exists(site.mailbox()));
}

class RootRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "only a run as root can show whom a run of root's works as";
    }
  }

  // The run as the installation's owner, from a copy of the program that
  // they may reach wherever the build lies.
  ProcessResult run_as_owner() const {
    fs::permissions(programs_.path(), fs::perms(0755));
    std::string copy = programs_.file("autoreg");
    fs::copy_file(AUTOREG_PROGRAM, copy, fs::copy_options::overwrite_existing);
    return run_process(copy, {}, {"VELKOR=" + site_.path().string()},
                       SampleSite::sample_reply(), site_.path().string(),
                       as_user(kOwner));
  }

  void write_settings(const std::string& text) const {
    write_file(site_.file("Velkor.INI"), text);
  }

  SampleSite site_;
  ScratchDir programs_;
};

using OwnersInstallation = RootRun;

TEST_F(OwnersInstallation, RmailRunsAsTheOwnerAndEverythingMadeIsTheirs) {
  plant_rmail(site_);
  give_tree(site_.path(), kOwner);

  ProcessResult result = run_as_root(site_);

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output.rfind("working as user nobody (uid 65534)\n", 0), 0)
      << result.output;
  // The real id too, and nobody's own group, none of root's.
  EXPECT_EQ(read_file(site_.file("rmail.uid")), "65534\n65534\n65534\n");
  EXPECT_TRUE(exists(site_.file("systems.bak")));
  EXPECT_EQ(owners_under(site_.path()), std::set<uid_t>{kOwner});
}

// Settings of the owner's that lead outside the installation reach only what
// the owner could reach by hand.
TEST_F(OwnersInstallation, SettingsCreateNothingWhereTheOwnerMayNotWrite) {
  ScratchDir roots;
  fs::permissions(roots.path(), fs::perms(0755));
  plant_rmail(site_);
  write_settings("MAIL=" + roots.file("mail") + "/x\nSPOOL=" + roots.file("spool") +
                 "\nBIN=bin\n");
  give_tree(site_.path(), kOwner);

  ProcessResult result = run_as_root(site_);

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(fs::is_empty(roots.path())) << "the run created a directory of root's";
  EXPECT_EQ(owners_under(site_.path()), std::set<uid_t>{kOwner});
}

// The lock, the mail and spool directories and the mailbox that a run of
// root's made must not keep the owner's own runs out.
TEST_F(OwnersInstallation, TheOwnersNextRunGoesThrough) {
  give_tree(site_.path(), kOwner);

  ProcessResult first = run_as_root(site_);
  ASSERT_EQ(first.status, 0) << first.output;
  ProcessResult second = run_as_owner();

  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(messages_in(site_.mailbox()), 2);
  EXPECT_EQ(owners_under(site_.path()), std::set<uid_t>{kOwner});
}

// domain leads into a directory of root's, where its owner may make no new
// file: found before the first change, as the directory's access tells,
// not after systems was rewritten and root mailed.
TEST_F(OwnersInstallation, ADirectoryTheOwnerMayNotWriteStopsTheRunBeforeAnyChange) {
  give_tree(site_.path(), kOwner);
  fs::path roots = site_.path() / "roots";
  fs::create_directory(roots);
  fs::permissions(roots, fs::perms(0755));
  fs::rename(site_.file("domain"), roots / "domain");
  fs::create_symlink("roots/domain", site_.file("domain"));
  ASSERT_EQ(lchown(site_.file("domain").c_str(), kOwner, kOwner), 0);
  const std::string systems = read_file(site_.file("systems"));

  ProcessResult result = run_as_owner();

  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("?Can not create a file beside " + site_.file("domain") +
                               " (" + std::strerror(EACCES) + ")\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(read_file(site_.file("systems")), systems);
  for (const char* name : {"systems.bak", "perms.bak", "domain.bak"}) {
    EXPECT_FALSE(exists(site_.file(name))) << name;
  }
  EXPECT_FALSE(exists(site_.mailbox()));
  EXPECT_TRUE(exists(site_.file("msg.reg")));
}

TEST_F(OwnersInstallation, AnOwnerWithoutAPasswordEntryIsRefused) {
  give_tree(site_.path(), kUnknown);

  ProcessResult result = run_as_root(site_);

  expect_nothing_done(site_, result);
  EXPECT_TRUE(has_line(result.output, "?Will not run as root in " +
                                          site_.path().string() + ": its owner, uid " +
                                          std::to_string(kUnknown) +
                                          ", has no entry in the password database"))
      << result.output;
  EXPECT_EQ(owners_under(site_.path()), std::set<uid_t>{kUnknown});
}

// Each step of the change of identity failed in turn, by the injector: the
// run must not go on as root, nor as half of the owner.
TEST_F(OwnersInstallation, AFailedStepOfTheChangeEndsTheRunBeforeAnything) {
  if (!have_injector()) {
    GTEST_SKIP() << "the injector that fails the steps is built on Linux only";
  }
  give_tree(site_.path(), kOwner);
  ScratchDir scratch;
  std::string log = scratch.file("calls.log");
  run_as_root(site_, injected("count", {"FAULT_LOG=" + log}));
  for (const char* step : {"initgroups", "setgid", "setuid"}) {
    SCOPED_TRACE(step);
    long at = 0;
    for (const LoggedCall& call : logged_calls(read_file(log))) {
      if (at == 0 && call.op == std::string(step)) {
        at = call.number;
      }
    }
    ASSERT_GT(at, 0) << "no call of " << step << " was counted";
    SampleSite site;
    give_tree(site.path(), kOwner);

    ProcessResult result =
        run_as_root(site, injected("fail", {"FAULT_AT=" + std::to_string(at)}));

    expect_nothing_done(site, result);
    EXPECT_TRUE(has_line(result.output, "?Can not work as user " +
                                            std::string(kOwnerName) + ", who owns " +
                                            site.path().string() + ": " + step +
                                            " (Operation not permitted)"))
        << result.output;
  }
}

using RootsInstallation = RootRun;

// What another user, or everyone, could change in an installation of root's:
// the run refuses it before it does anything, naming it and its owner.
TEST_F(RootsInstallation, AFileThatAnotherUserCouldChangeIsRefused) {
  struct Case {
    const char* what;
    std::function<std::string(const SampleSite&, const ScratchDir&)>
        spoil;          // the culprit
    const char* owner;  // none: a link of another user's on the way
    bool shared;        // else another user's
  } cases[] = {
      {"Velkor.INI another user's",
       [](const SampleSite& site, const ScratchDir&) {
         give(site.file("Velkor.INI"), kOwner);
         return site.file("Velkor.INI");
       },
       "user nobody", false},
      {"Velkor.INI that the group may write",
       [](const SampleSite& site, const ScratchDir&) {
         fs::permissions(site.file("Velkor.INI"), fs::perms(0664));
         return site.file("Velkor.INI");
       },
       "user root", true},
      {"the installation directory that all may write",
       [](const SampleSite& site, const ScratchDir&) {
         fs::permissions(site.path(), fs::perms(0777));
         return site.path().string();
       },
       "user root", true},
      {"BIN another user's",
       [](const SampleSite& site, const ScratchDir&) {
         give(site.file("bin"), kOwner);
         return site.file("bin");
       },
       "user nobody", false},
      {"BIN that others may write",
       [](const SampleSite& site, const ScratchDir&) {
         fs::permissions(site.file("bin"), fs::perms(0757));
         return site.file("bin");
       },
       "user root", true},
      {"rmail of a user without a name",
       [](const SampleSite& site, const ScratchDir&) {
         give(site.rmail(), kUnknown);
         return site.rmail();
       },
       "uid 4321", false},
      {"rmail a link to another user's program",
       [](const SampleSite& site, const ScratchDir& elsewhere) {
         std::string theirs = elsewhere.file("rmail");
         fs::copy_file(site.rmail(), theirs);
         give(theirs, kOwner);
         fs::remove(site.rmail());
         fs::create_symlink(theirs, site.rmail());
         return theirs;
       },
       "user nobody", false},
      {"BIN in a directory that all may write",
       [](const SampleSite& site, const ScratchDir& elsewhere) {
         fs::permissions(elsewhere.path(), fs::perms(0777));
         fs::rename(site.file("bin"), elsewhere.file("bin"));
         write_file(site.file("Velkor.INI"), "BIN=" + elsewhere.file("bin") + "\n");
         return elsewhere.path().string();
       },
       "user root", true},
      {"BIN reached through another user's link",
       [](const SampleSite& site, const ScratchDir& elsewhere) {
         std::string link = elsewhere.file("installation");
         fs::create_symlink(site.path(), link);
         give(link, kOwner);
         write_file(site.file("Velkor.INI"), "BIN=" + link + "/bin\n");
         return link;
       },
       "user nobody", false},
      {"rmail a link of root's to another user's link",
       [](const SampleSite& site, const ScratchDir& elsewhere) {
         std::string program = elsewhere.file("rmail");
         std::string theirs = elsewhere.file("their-link");
         fs::copy_file(site.rmail(), program);
         fs::create_symlink(program, theirs);
         give(theirs, kOwner);
         fs::remove(site.rmail());
         fs::create_symlink(theirs, site.rmail());
         return site.rmail();
       },
       nullptr, false},
      {"a mail directory another user made",
       [](const SampleSite& site, const ScratchDir&) {
         fs::create_directory(site.file("mail"));
         give(site.file("mail"), kOwner);
         return site.file("mail");
       },
       "user nobody", false},
      {"a mail directory where each may remove only their own, on the way to BIN",
       [](const SampleSite& site, const ScratchDir& elsewhere) {
         fs::permissions(elsewhere.path(), fs::perms(01777));
         fs::rename(site.file("bin"), elsewhere.file("bin"));
         std::string mail = elsewhere.path().string();
         write_file(site.file("Velkor.INI"),
                    "BIN=" + elsewhere.file("bin") + "\nMAIL=" + mail + "\n");
         return mail;
       },
       "user root", true},
      {"a spool directory where each may remove only their own",
       [](const SampleSite& site, const ScratchDir&) {
         fs::create_directory(site.file("spool"));
         fs::permissions(site.file("spool"), fs::perms(01777));
         return site.file("spool");
       },
       "user root", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleSite site;
    ScratchDir elsewhere;
    std::string culprit = c.spoil(site, elsewhere);
    std::string systems = read_file(site.file("systems"));

    ProcessResult result = run_as_root(site);

    expect_nothing_done(site, result);
    std::string why = c.shared ? ", but others may write to it"
                               : ", not to root, who owns the installation";
    std::string message =
        c.owner ? "it belongs to " + std::string(c.owner) + why
                : std::string("a link on the way to it belongs to another user");
    EXPECT_TRUE(has_line(result.output, "?Will not trust " + culprit + ": " + message))
        << result.output;
    EXPECT_EQ(read_file(site.file("systems")), systems);
  }
}

// A directory on the way that only lets each remove their own entries, as
// /tmp does, cannot be turned against root's files in it.
TEST_F(RootsInstallation,
       ASharedDirectoryOnTheWayThatKeepsEntriesToTheirOwnersIsAccepted) {
  ScratchDir shared;
  fs::permissions(shared.path(), fs::perms(01777));
  fs::create_directory(shared.path() / "bin");
  fs::copy_file(site_.rmail(), shared.path() / "bin" / "rmail");
  write_settings("MAIL=mail\nBIN=" + shared.file("bin") + "\n");

  ProcessResult result = run_as_root(site_);

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output.find("working as"), std::string::npos) << result.output;
  EXPECT_TRUE(exists(site_.mailbox()));
}

}  // namespace
}  // namespace autoreg::testing
