// What a user who may write the installation (its owner, after the usual
// chown) can do to a run of root's through the names in it: point a file at
// one the run writes under another name, give the lock file a second name,
// or swap a directory on the way for a link while the run is at work. Each
// must leave every file outside the run's own as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/injector.h"
#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

// The user who owns the installation, as a UUCP user would.
constexpr uid_t kOwner = 65534;

const char* const kKept[] = {"systems",   "perms",      "domain",    "systems.bak",
                             "perms.bak", "domain.bak", "Velkor.INI"};

// The content of each file of `dir` a run could change, a link by where it leads.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[name] = read_file(entry.path());
    }
  }
  return files;
}

bool has_line(const std::string& output, const std::string& line) {
  return ("\n" + output + "\n").find("\n" + line) != std::string::npos;
}

// A sample installation with a backup generation beside each file.
struct Site {
  Site() {
    for (const char* name : {"systems", "perms", "domain"}) {
      write_file(installation.file(std::string(name) + ".bak"),
                 std::string("# ") + name + " two runs ago\n");
    }
  }
  std::string file(const std::string& name) const { return installation.file(name); }

  SampleSite installation;
};

// A file that leads to another that the run writes is refused before
// anything changes: rewriting it would destroy what the other name keeps.
TEST(OwnFiles, AFileThatIsAnotherOfTheRunsOwnIsRefusedWithEveryFileIntact) {
  struct Case {
    const char* name;
    const char* other;
    bool hard;  // a second name of the same file, not a symbolic link
  } cases[] = {
      {"systems", "systems.bak", false}, {"systems", "perms.bak", false},
      {"perms", "domain.bak", false},    {"systems", "perms", false},
      {"domain", "autoreg.lck", false},  {"systems", "perms.bak", true},
      {"systems", "domain", true},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    SCOPED_TRACE(name + (c.hard ? " a second name of " : " a link to ") + c.other);
    Site site;
    site.installation.run(SampleSite::sample_reply(), {"AUTOREG_WAIT=0"});  // the lock
    fs::remove(site.file(name));
    if (c.hard) {
      fs::create_hard_link(site.file(c.other), site.file(name));
    } else {
      fs::create_symlink(c.other, site.file(name));
    }
    auto before = contents(site.installation.path());

    ProcessResult result = site.installation.run(SampleSite::sample_reply());

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(has_line(result.output, "?Will not rewrite " + site.file(name) +
                                            ": it leads to " + site.file(c.other) +
                                            ", which the run itself writes\n"))
        << result.output;
    auto after = contents(site.installation.path());
    for (const char* kept : kKept) {
      EXPECT_EQ(after[kept], before[kept]) << kept;
    }
    EXPECT_EQ(new_files_in(site.installation.path()), "");
  }
}

// A run killed between its backup and its rename leaves the backup a second
// name of the live file; the next run goes through and keeps that content.
TEST(OwnFiles, ABackupThatIsASecondNameOfItsOwnFileIsNoRefusal) {
  Site site;
  const std::string systems_was = read_file(site.file("systems"));
  fs::remove(site.file("systems.bak"));
  fs::create_hard_link(site.file("systems"), site.file("systems.bak"));

  ProcessResult result = site.installation.run(SampleSite::sample_reply());

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(read_file(site.file("systems.bak")), systems_was);
  EXPECT_NE(read_file(site.file("systems")), systems_was);
}

// systems and systems.bak both links to one third file: the backup is no
// name of the live file (the run never made it one), so it gets a backup of
// its own, and the old text is kept there.
TEST(OwnFiles, ABackupLinkedToTheLiveFilesTargetStillGetsTheOldText) {
  Site site;
  const std::string systems_was = read_file(site.file("systems"));
  fs::rename(site.file("systems"), site.file("systems.real"));
  fs::remove(site.file("systems.bak"));
  fs::create_symlink("systems.real", site.file("systems"));
  fs::create_symlink("systems.real", site.file("systems.bak"));

  ProcessResult result = site.installation.run(SampleSite::sample_reply());

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(read_file(site.file("systems.bak")), systems_was);
  EXPECT_NE(read_file(site.file("systems")), systems_was);
  EXPECT_TRUE(fs::is_symlink(site.file("systems")));
}

// An editor saves systems (a new file renamed over it) just as the run links
// the backup: the file linked is not the one the run read, so the run stops,
// and the editor's text stays in systems, not buried in the backup.
TEST(BackupLink, AFileRenamedInJustBeforeTheLinkIsNotTakenForTheBackup) {
  if (!have_injector()) {
    GTEST_SKIP() << "the injector is built on Linux only";
  }
  Site site;
  const std::string older = read_file(site.file("systems.bak"));
  ScratchDir logs;
  std::string log = logs.file("calls.log");
  site.installation.run(SampleSite::sample_reply(),
                        injected("count", {"FAULT_LOG=" + log}));
  long at = 0;
  const std::string from = site.file("systems") + " -> ";
  for (const LoggedCall& call : logged_calls(read_file(log))) {
    if (call.op == "link" && call.detail.compare(0, from.size(), from) == 0) {
      at = call.number;
    }
  }
  ASSERT_GT(at, 0) << "no link of systems in the log";
  // As before the counting run, so that the run makes the same calls.
  for (const char* name : {"systems", "perms", "domain"}) {
    write_file(site.file(name), read_file(fs::path(AUTOREG_EXAMPLES) / "install" / name));
  }
  write_file(site.file("systems.bak"), older);
  // What the counting run made would spare the next run calls of its own.
  for (const char* made : {"mail", "spool", "autoreg.lck"}) {
    fs::remove_all(site.file(made));
  }
  const std::string saved =
      "# saved by the administrator\n" + read_file(site.file("systems"));
  write_file(site.file("saved"), saved);

  ProcessResult result = site.installation.run(
      SampleSite::sample_reply(),
      injected("swap",
               {"FAULT_AT=" + std::to_string(at), "FAULT_SWAP=" + site.file("saved"),
                "FAULT_SWAP_OVER=" + site.file("systems")}));

  EXPECT_FALSE(fs::exists(site.file("saved"))) << "nothing was swapped";
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(has_line(result.output, "?Can not replace: " + site.file("systems")))
      << result.output;
  EXPECT_EQ(read_file(site.file("systems")), saved);
  EXPECT_EQ(read_file(site.file("systems.bak")), older);
  EXPECT_EQ(new_files_in(site.installation.path()), "");
}

// The queue counter is written into the lock file: one that is also another
// file, or that belongs to a stranger, is refused before a byte of it is
// read or written.
TEST(LockFile, ASecondNameOrAStrangersFileIsRefusedAndLeftAsItWas) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give the lock file to a stranger";
  }
  struct Case {
    bool linked;  // else the stranger's own file
    std::string message;
  } cases[] = {
      {true, ": the file has another name as well\n"},
      {false, ": it belongs to user 12345\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linked ? "a hard link of root's file" : "a stranger's file");
    Site site;
    ScratchDir elsewhere;
    std::string lock = site.file("autoreg.lck");
    const std::string secret = "root's own bytes, not a counter\n";
    if (c.linked) {
      write_file(elsewhere.file("secret"), secret);
      fs::permissions(elsewhere.file("secret"), fs::perms(0600));
      fs::create_hard_link(elsewhere.file("secret"), lock);
    } else {
      write_file(lock, secret);
      ASSERT_EQ(chown(lock.c_str(), 12345, 12345), 0);
    }

    ProcessResult result = site.installation.run(SampleSite::sample_reply());

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(has_line(result.output, "?Will not lock " + lock + c.message))
        << result.output;
    EXPECT_EQ(result.input_taken, 0);
    EXPECT_EQ(read_file(lock), secret);
    if (c.linked) {
      EXPECT_EQ(read_file(elsewhere.file("secret")), secret);
    }
  }
}

// The installation's owner swaps the directory that `systems` leads into for
// a link to a directory of root's, at a chosen call of a root run. The run
// works in the directory it opened: nothing outside is touched.
TEST(DirectorySwap, ADirectorySwappedForALinkDuringTheRunTouchesNothingOutside) {
  if (!have_injector() || geteuid() != 0) {
    GTEST_SKIP() << "needs root and the injector, which is built on Linux only";
  }
  struct Case {
    const char* at;    // the call, by what the injector logs
    const char* what;  // the name it is done to, in the directory
  } cases[] = {
      {"open-create", "x.new-"},  // the new file
      {"link", "x"},              // the backup
      {"rename", "x.new-"},       // into place
      {"open-read", "x"},         // the live file read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("swapped at the ") + c.at + " of " + c.what);
    Site site;
    ScratchDir outside;
    fs::path inst = site.installation.path();
    fs::create_directory(inst / "sub");
    fs::rename(site.file("systems"), inst / "sub" / "x");
    fs::create_symlink("sub/x", site.file("systems"));
    for (const auto& entry : fs::recursive_directory_iterator(inst)) {
      ASSERT_EQ(lchown(entry.path().c_str(), kOwner, kOwner), 0) << entry.path();
    }
    ASSERT_EQ(lchown(inst.c_str(), kOwner, kOwner), 0);
    // Root's file of the same name, which the swap puts in the run's way.
    write_file(outside.file("x"), "root's x\n");
    fs::permissions(outside.file("x"), fs::perms(0600));
    fs::create_symlink(outside.path(), inst / "stand-in");
    ASSERT_EQ(lchown((inst / "stand-in").c_str(), kOwner, kOwner), 0);

    ScratchDir logs;
    std::string log = logs.file("calls.log");
    site.installation.run(SampleSite::sample_reply(),
                          injected("count", {"FAULT_LOG=" + log}));
    long at = 0;
    std::string named = (inst / "sub").string() + "/" + c.what;
    for (const LoggedCall& call : logged_calls(read_file(log))) {
      if (call.op == c.at && call.detail.compare(0, named.size(), named) == 0) {
        at = call.number;
        break;
      }
    }
    ASSERT_GT(at, 0) << "no " << c.at << " of " << named;
    // The counting run installed the reply: start again from the sample's,
    // so that the run makes the same calls.
    write_file(inst / "sub" / "x",
               read_file(fs::path(AUTOREG_EXAMPLES) / "install" / "systems"));
    for (const char* name : {"perms", "domain"}) {
      write_file(site.file(name),
                 read_file(fs::path(AUTOREG_EXAMPLES) / "install" / name));
    }
    auto outside_was = contents(outside.path());

    ProcessResult result = site.installation.run(
        SampleSite::sample_reply(),
        injected("swap", {"FAULT_AT=" + std::to_string(at),
                          "FAULT_SWAP=" + (inst / "stand-in").string(),
                          "FAULT_SWAP_OVER=" + (inst / "sub").string(),
                          "FAULT_SWAP_ASIDE=" + (inst / "sub.away").string()}));

    EXPECT_TRUE(fs::is_symlink(inst / "sub")) << "nothing was swapped";
    EXPECT_EQ(contents(outside.path()), outside_was) << result.output;
    EXPECT_EQ(new_files_in(inst / "sub.away"), "");
  }
}

}  // namespace
}  // namespace autoreg::testing
