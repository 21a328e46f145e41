// The way to the installation and to the trees it names, in runs as root: a
// relative VELKOR is judged by its whole name, no MAIL or SPOOL directory is
// made before what root trusts has been looked at, a directory swapped for a
// link while the walk enters it is not followed, and a trusted link on the
// way is. Skipped where the tests do not run as root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/injector.h"
#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

// The installation's own unprivileged user, and another user who is not root.
constexpr uid_t kOwner = 65534;
constexpr const char* kTheirs = "user nobody";

bool has_line(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

std::string untrusted(const std::string& culprit) {
  return "?Will not trust " + culprit + ": it belongs to " + kTheirs +
         ", not to root, who owns the installation";
}

void give(const fs::path& path, uid_t user) {
  ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
}

void give_tree(const fs::path& top, uid_t user) {
  give(top, user);
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    give(entry.path(), user);
  }
}

// Everything under `top`, one name a line, links shown as such.
std::string listing(const fs::path& top) {
  std::string names;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    names += fs::relative(entry.path(), top).string() +
             (fs::is_symlink(entry.symlink_status()) ? " (link)" : "") + "\n";
  }
  return names;
}

// The run as root with VELKOR=`velkor` and the traces, from `from`.
ProcessResult run_from(const fs::path& from, const std::string& velkor) {
  std::vector<std::string> environment = delivery_environment();
  environment.push_back("VELKOR=" + velkor);
  return run_process(AUTOREG_PROGRAM, {"trace"}, environment, SampleSite::sample_reply(),
                     from.string());
}

ProcessResult run_in(const SampleSite& site, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> environment{"VELKOR=" + site.path().string()};
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<std::string> delivery = delivery_environment();
  environment.insert(environment.end(), delivery.begin(), delivery.end());
  return run_process(AUTOREG_PROGRAM, {"trace"}, environment, SampleSite::sample_reply(),
                     site.path().string());
}

// What a run refused before anything leaves: no reply read, nothing made.
void expect_nothing_done(const SampleSite& site, const ProcessResult& result) {
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(result.input_taken, 0);
  for (const char* name : {"msg.reg", "autoreg.lck", "systems.bak", "mail", "spool"}) {
    EXPECT_FALSE(exists(site.file(name))) << name;
  }
}

class RootRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "only a run as root judges what it trusts";
    }
  }
};

using RelativeInstallation = RootRun;

// Root's installation in a directory of another user's, who could swap it
// for another while the run goes on: named from there, from above, or
// whole, it is refused alike, and shown as it was named.
TEST_F(RelativeInstallation, InAnotherUsersDirectoryIsRefusedAsTheWholeNameIs) {
  ScratchDir top;
  fs::permissions(top.path(), fs::perms(0755));
  fs::path theirs = top.path() / "theirs";
  fs::create_directory(theirs);
  give(theirs, kOwner);
  SampleSite site(theirs);
  std::string inst = site.path().filename().string();
  struct Case {
    const char* what;
    fs::path from;
    std::string velkor;
    std::string culprit;
  } cases[] = {
      {"whole", "/", site.path().string(), theirs.string()},
      {"from their directory", theirs, inst, theirs.string()},
      {"from above it", top.path(), "theirs/" + inst, "theirs"},
      {"from their directory, by a way up and down", theirs, "../theirs/" + inst,
       "../theirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);

    ProcessResult result = run_from(c.from, c.velkor);

    expect_nothing_done(site, result);
    EXPECT_TRUE(has_line(result.output, untrusted(c.culprit))) << result.output;
  }
}

// From a directory of root's the same installation runs, and the name it was
// given is the one that its messages and rmail's command line show.
TEST_F(RelativeInstallation, OfRootsRunsAndKeepsItsNameAsGiven) {
  ScratchDir top;
  fs::permissions(top.path(), fs::perms(0755));
  SampleSite site(top.path());
  std::string inst = site.path().filename().string();
  fs::remove(site.rmail());
  write_file(site.rmail(),
             "#!/bin/sh\necho \"$@\" >\"$VELKOR/rmail.args\"\ncat >/dev/null\n");
  fs::permissions(site.rmail(), fs::perms(0755));
  fs::permissions(site.file("systems"), fs::perms(0644));

  ProcessResult result = run_from(top.path(), inst);

  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(read_file(site.file("rmail.args")), "root -i" + inst + "/msg.reg\n");
  EXPECT_TRUE(has_line(result.output, "warning: " + inst +
                                          "/systems can be read by every user and now "
                                          "holds the hub's password"))
      << result.output;
  EXPECT_TRUE(fs::is_directory(site.file("mail")));
}

// The owner's installation named from within, in a directory that only root
// may pass: what the run entered as root is left behind when it becomes the
// owner, so the way is walked again as theirs and ends where they may not pass.
TEST_F(RelativeInstallation, BehindADirectoryTheOwnerMayNotPassIsNotReached) {
  ScratchDir top;
  fs::permissions(top.path(), fs::perms(0700));
  SampleSite site(top.path());
  give_tree(site.path(), kOwner);

  ProcessResult result = run_from(site.path(), ".");

  expect_nothing_done(site, result);
  EXPECT_TRUE(has_line(result.output, "working as user nobody (uid 65534)"))
      << result.output;
  EXPECT_TRUE(has_line(result.output, "Can not open configuration file"))
      << result.output;
}

// A current directory that has no name any more (removed while the program
// stands in it) gives a relative installation nothing to be judged by.
TEST(RelativeInstallationName, FromACurrentDirectoryWithoutANameIsRefused) {
  ScratchDir top;
  fs::path gone = top.path() / "gone";
  fs::create_directory(gone);
  std::string gone_name = gone.string();
  std::vector<std::string> environment = delivery_environment();
  environment.push_back("VELKOR=inst");

  ProcessResult result =
      run_process(AUTOREG_PROGRAM, {}, environment, SampleSite::sample_reply(),
                  gone_name, [&gone_name] { return rmdir(gone_name.c_str()) == 0; });

  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(result.input_taken, 0);
  EXPECT_TRUE(has_line(result.output,
                       "?Can not tell where inst is: the current directory has no name "
                       "that leads to it (No such file or directory)"))
      << result.output;
}

// The current directory's name leads elsewhere by the time it is walked (a
// directory on the way moved, another put in its place): the run takes
// neither, and reads nothing of the installation that now has the name.
TEST(RelativeInstallationName, ThatNoLongerLeadsToTheCurrentDirectoryIsRefused) {
  if (!have_injector()) {
    GTEST_SKIP() << "the injector that moves the directory is built on Linux only";
  }
  ScratchDir top;
  fs::path here = top.path() / "here";
  fs::path other = top.path() / "other";
  fs::create_directories(here);
  fs::create_directories(other);
  SampleSite site(here);
  SampleSite theirs(other);
  std::string inst = site.path().filename().string();
  fs::rename(theirs.path(), other / inst);
  std::vector<std::string> environment = delivery_environment();
  environment.push_back("VELKOR=" + inst);
  ScratchDir logs;
  std::string log = logs.file("calls.log");
  std::vector<std::string> counting = environment;
  for (const std::string& entry : injected("count", {"FAULT_LOG=" + log})) {
    counting.push_back(entry);
  }
  run_process(AUTOREG_PROGRAM, {}, counting, "", here.string());
  long at = 0;
  // The first walk from the root: that of the current directory's name.
  for (const LoggedCall& call : logged_calls(read_file(log))) {
    if (at == 0 && call.op == "open-read" && call.detail.compare(0, 5, "/ => ") == 0) {
      at = call.number;
    }
  }
  ASSERT_GT(at, 0) << "no walk from the root";
  for (const std::string& entry :
       injected("swap", {"FAULT_AT=" + std::to_string(at), "FAULT_SWAP=" + other.string(),
                         "FAULT_SWAP_OVER=" + here.string(),
                         "FAULT_SWAP_ASIDE=" + here.string() + ".away"})) {
    environment.push_back(entry);
  }

  ProcessResult result = run_process(AUTOREG_PROGRAM, {}, environment,
                                     SampleSite::sample_reply(), here.string());

  EXPECT_FALSE(exists(other.string())) << "nothing was moved";
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_TRUE(has_line(result.output,
                       "?Can not tell where " + inst +
                           " is: the current directory has no name that leads to it (No "
                           "such file or directory)"))
      << result.output;
  EXPECT_FALSE(exists((here / inst / "msg.reg").string()));
  EXPECT_FALSE(exists((here / inst / "autoreg.lck").string()));
  // The scratch directories' own cleanup is to find them where they were.
  if (!exists(other.string())) {
    fs::rename(here, other);
    fs::rename(here.string() + ".away", here);
  }
}

using Trees = RootRun;

// A MAIL or SPOOL that leads where another user could steer it is refused
// before any directory of either tree is made, there or anywhere.
TEST_F(Trees, ThroughWhatAnotherUserCouldSteerNothingIsMade) {
  struct Case {
    const char* what;
    // The settings' MAIL and SPOOL lines, given the places below; the culprit.
    std::function<std::string(const fs::path& theirs, const fs::path& elsewhere)> lines;
    std::function<std::string(const fs::path& theirs, const fs::path& elsewhere)> culprit;
    std::string why;  // else their own
  } cases[] = {
      {"MAIL through their link",
       [](const fs::path& theirs, const fs::path& elsewhere) {
         fs::create_symlink(theirs, elsewhere / "link");
         give(elsewhere / "link", kOwner);
         return "MAIL=" + (elsewhere / "link" / "mail" / "box").string() + "\nSPOOL=spool\n";
       },
       [](const fs::path&, const fs::path& elsewhere) {
         return (elsewhere / "link").string();
       },
       ""},
      {"SPOOL through their link, the tree not made yet",
       [](const fs::path& theirs, const fs::path& elsewhere) {
         fs::create_symlink(theirs, elsewhere / "link");
         give(elsewhere / "link", kOwner);
         return "MAIL=mail\nSPOOL=" + (elsewhere / "link" / "spool").string() + "\n";
       },
       [](const fs::path&, const fs::path& elsewhere) {
         return (elsewhere / "link").string();
       },
       ""},
      {"MAIL through their link that leads nowhere yet",
       [](const fs::path& theirs, const fs::path& elsewhere) {
         fs::create_symlink(theirs / "later", elsewhere / "link");
         give(elsewhere / "link", kOwner);
         return "MAIL=" + (elsewhere / "link" / "mail").string() + "\nSPOOL=spool\n";
       },
       [](const fs::path&, const fs::path& elsewhere) {
         return (elsewhere / "link").string();
       },
       ""},
      {"MAIL through root's link to a directory of root's in theirs",
       [](const fs::path& theirs, const fs::path& elsewhere) {
         fs::create_directory(theirs / "roots");
         fs::create_symlink(theirs / "roots", elsewhere / "link");
         return "MAIL=" + (elsewhere / "link" / "mail").string() + "\nSPOOL=spool\n";
       },
       [](const fs::path& theirs, const fs::path&) { return theirs.string(); },
       ""},
      {"SPOOL to be made in a directory where all may make their own",
       [](const fs::path&, const fs::path& elsewhere) {
         fs::create_directory(elsewhere / "shared");
         fs::permissions(elsewhere / "shared", fs::perms(01777));
         return "MAIL=mail\nSPOOL=" + (elsewhere / "shared" / "spool").string() + "\n";
       },
       [](const fs::path&, const fs::path& elsewhere) {
         return (elsewhere / "shared").string();
       },
       "shared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleSite site;
    ScratchDir elsewhere;
    ScratchDir theirs;
    give(theirs.path(), kOwner);
    write_file(site.file("Velkor.INI"),
               "BIN=bin\n" + c.lines(theirs.path(), elsewhere.path()));
    std::string elsewhere_was = listing(elsewhere.path());

    ProcessResult result = run_in(site);

    expect_nothing_done(site, result);
    std::string culprit = c.culprit(theirs.path(), elsewhere.path());
    EXPECT_TRUE(has_line(result.output,
                         c.why.empty() ? untrusted(culprit)
                                       : "?Will not trust " + culprit +
                                             ": it belongs to user root, but others may "
                                             "write to it"))
        << result.output;
    EXPECT_EQ(listing(theirs.path()), fs::exists(theirs.path() / "roots") ? "roots\n" : "");
    EXPECT_EQ(listing(elsewhere.path()), elsewhere_was);
  }
}

// The trees are made as they were, nested and missing, of root's
// installation and of one of the owner's, but only for the values in force
// after the last line.
TEST_F(Trees, AreMadeForTheLastValuesWhetherRootsOrTheOwners) {
  for (bool owners : {false, true}) {
    SCOPED_TRACE(owners ? "the owner's installation" : "root's installation");
    SampleSite site;
    ScratchDir elsewhere;
    fs::permissions(elsewhere.path(), fs::perms(0755));
    fs::path spool = elsewhere.path() / "spool" / "uucp" / "in";
    write_file(site.file("Velkor.INI"), "MAIL=replaced\nBIN=bin\nSPOOL=spool\nMAIL=mail/"
                                        "deep/er\nSPOOL=" +
                                            spool.string() + "\n");
    // The sample rmail delivers to MAIL/root.
    if (owners) {
      give_tree(site.path(), kOwner);
      give(elsewhere.path(), kOwner);
    }

    ProcessResult result = run_in(site);

    EXPECT_EQ(result.status, 0) << result.output;
    uid_t maker = owners ? kOwner : 0;
    for (const fs::path& dir :
         {site.path() / "mail", site.path() / "mail" / "deep" / "er", spool}) {
      struct stat status {};
      ASSERT_EQ(lstat(dir.c_str(), &status), 0) << dir;
      EXPECT_TRUE(S_ISDIR(status.st_mode)) << dir;
      EXPECT_EQ(status.st_uid, maker) << dir;
      EXPECT_EQ(status.st_mode & 022, 0u) << dir;
    }
    EXPECT_FALSE(exists(site.file("replaced")));
    EXPECT_FALSE(exists(site.file("spool")));
    EXPECT_FALSE(exists(site.file("mail/root"))) << "delivered to the last MAIL";
    EXPECT_TRUE(exists(site.file("mail/deep/er/root")));
  }
}

// A link on the way that root or the owner made, as a spool directory moved
// to another disk leaves one, is followed: the installation behind it, and a
// SPOOL that is such a link, work as they would without it.
TEST_F(Trees, AnInstallationBehindATrustedLinkWorks) {
  for (bool owners : {false, true}) {
    SCOPED_TRACE(owners ? "the owner's link" : "root's link");
    ScratchDir top;
    fs::permissions(top.path(), fs::perms(0755));
    fs::path disk = top.path() / "disk";
    fs::create_directory(disk);
    SampleSite site(disk);
    fs::create_directory(disk / "spool");
    fs::create_symlink(disk, top.path() / "spool");
    fs::create_symlink(disk / "spool", site.path() / "spool");
    std::string velkor = (top.path() / "spool" / site.path().filename()).string();
    if (owners) {
      give_tree(disk, kOwner);
      give(top.path() / "spool", kOwner);
    }

    ProcessResult result = run_from("/", velkor);

    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(exists(site.file("systems.bak")));
    EXPECT_TRUE(exists(site.mailbox()));
    EXPECT_TRUE(fs::is_symlink(site.path() / "spool"));
  }
}

// The last open that enters `dir` (as the injector's count log gives it,
// "N open-path PATH => fd=M") before the first that creates `file` in it.
long last_entry_before(const std::string& log, const std::string& dir,
                       const std::string& file) {
  long at = 0;
  const std::string entered = dir + " => ";
  const std::string created = dir + "/" + file + " => ";
  for (const LoggedCall& call : logged_calls(log)) {
    if (call.op == "open-create" && call.detail.compare(0, created.size(), created) == 0) {
      break;
    }
    if (call.op == "open-path" && call.detail.compare(0, entered.size(), entered) == 0) {
      at = call.number;
    }
  }
  return at;
}

// The installation directory, swapped for another user's link to a
// directory of root's at the very open that enters it on the way to the
// lock file, after the walk looked at it: that open must not follow the
// link, or the lock would be made among root's files.
TEST_F(Trees, ADirectorySwappedForALinkAsTheWalkEntersItIsNotFollowed) {
  if (!have_injector()) {
    GTEST_SKIP() << "the injector that swaps the directory is built on Linux only";
  }
  ScratchDir parent;
  ScratchDir outside;
  write_file(outside.file("x"), "root's own\n");
  ScratchDir logs;
  std::string log = logs.file("calls.log");
  long at = 0;
  {
    SampleSite counted(parent.path());
    run_in(counted, injected("count", {"FAULT_LOG=" + log}));
    at = last_entry_before(read_file(log), counted.path().string(), "autoreg.lck");
  }
  ASSERT_GT(at, 0) << "no open entered the installation";
  SampleSite site(parent.path());
  fs::path stand_in = parent.path() / "stand-in";
  fs::create_symlink(outside.path(), stand_in);
  give(stand_in, kOwner);
  std::string away = site.path().string() + ".away";

  ProcessResult result = run_in(
      site, injected("swap", {"FAULT_AT=" + std::to_string(at),
                              "FAULT_SWAP=" + stand_in.string(),
                              "FAULT_SWAP_OVER=" + site.path().string(),
                              "FAULT_SWAP_ASIDE=" + away}));

  EXPECT_TRUE(fs::is_symlink(site.path())) << "nothing was swapped";
  EXPECT_EQ(listing(outside.path()), "x\n") << result.output;
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_FALSE(exists(away + "/autoreg.lck"));
  // The scratch directory's own cleanup is to find it where it was.
  if (fs::is_symlink(site.path()) && exists(away)) {
    fs::remove(site.path());
    fs::rename(away, site.path());
  }
}

// The parent of a directory being made, swapped for another user's link to
// a directory of root's just before the directory is made: it is made in
// the parent held open, where the run looked, never by its name.
TEST_F(Trees, ADirectoryIsMadeInTheParentHeldOpen) {
  if (!have_injector()) {
    GTEST_SKIP() << "the injector that swaps the directory is built on Linux only";
  }
  ScratchDir outside;
  ScratchDir logs;
  std::string log = logs.file("calls.log");
  const std::string settings = "BIN=bin\nMAIL=mail/deep\nSPOOL=spool\n";
  long at = 0;
  {
    SampleSite counted;
    write_file(counted.file("Velkor.INI"), settings);
    fs::create_directory(counted.file("mail"));
    run_in(counted, injected("count", {"FAULT_LOG=" + log}));
    std::string made = counted.file("mail") + "/deep";
    for (const LoggedCall& call : logged_calls(read_file(log))) {
      if (at == 0 && call.op == "mkdir" && call.detail == made) {
        at = call.number;
      }
    }
  }
  ASSERT_GT(at, 0) << "no directory was made in the mail directory";
  SampleSite site;
  write_file(site.file("Velkor.INI"), settings);
  fs::create_directory(site.file("mail"));
  fs::create_symlink(outside.path(), site.file("stand-in"));
  give(site.file("stand-in"), kOwner);

  run_in(site, injected("swap", {"FAULT_AT=" + std::to_string(at),
                                 "FAULT_SWAP=" + site.file("stand-in"),
                                 "FAULT_SWAP_OVER=" + site.file("mail"),
                                 "FAULT_SWAP_ASIDE=" + site.file("mail.away")}));

  EXPECT_TRUE(fs::is_symlink(site.file("mail"))) << "nothing was swapped";
  EXPECT_EQ(listing(outside.path()), "");
  EXPECT_TRUE(fs::is_directory(site.file("mail.away") + "/deep"));
}

}  // namespace
}  // namespace autoreg::testing
