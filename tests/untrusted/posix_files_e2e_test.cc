// Installation files that are not what they claim to be: a FIFO or a device
// in a file's place or at the end of its link, a lock file that is a link, a
// link that another user planted; and a file size limit that a rewrite meets.
// The run must refuse them, end, and leave them as they were.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_kind.h"
#include "support/injector.h"
#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

namespace fs = std::filesystem;

// Owned by nobody who could write the installation's files.
constexpr uid_t kOtherUser = 65534;

// A run that waits on a FIFO would wait for good; it is killed then, so that
// the test sees the signal instead of hanging itself.
constexpr unsigned kHangSeconds = 3;

ProcessResult run_guarded(const SampleSite& site,
                          const std::vector<std::string>& extra = {}) {
  return site.start(SampleSite::sample_reply(), extra)->wait_at_most(kHangSeconds);
}

enum class Special { fifo, device };

// A FIFO, or a character device like /dev/null (which only root may make).
bool make_special(const fs::path& path, Special kind) {
  if (kind == Special::fifo) {
    return mkfifo(path.c_str(), 0600) == 0;
  }
  return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// Whether `output` has a line that begins with `line`.
bool has_line(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line) != std::string::npos;
}

// An installation and a directory elsewhere for what its links lead to.
struct Site {
  SampleSite installation;
  ScratchDir elsewhere;

  std::string file(const std::string& name) const { return installation.file(name); }
};

// Checks what every refusal leaves: the run ended by itself with status 1 and
// `message`, the file `name` got no backup, no new file is left beside it,
// and no reply was read if the run had no reason to read one yet.
void expect_refused(const Site& site, const ProcessResult& result,
                    const std::string& name, const std::string& message) {
  EXPECT_EQ(result.signal, 0) << "the run waited on " << name;
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(has_line(result.output, message)) << result.output;
  EXPECT_FALSE(exists(site.file(name + ".bak")));
  EXPECT_EQ(new_files_in(site.installation.path()), "");
  if (name == "Velkor.INI" || name == "autoreg.lck") {
    EXPECT_EQ(result.input_taken, 0);
    EXPECT_FALSE(exists(site.file("msg.reg")));
  }
}

TEST(UntrustedFiles, AFileThatIsNotARegularFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    Special kind;
    bool through_link;  // the name is a link to it, elsewhere
  } cases[] = {
      {"Velkor.INI", Special::fifo, false},  {"systems", Special::fifo, false},
      {"perms", Special::fifo, false},       {"domain", Special::fifo, false},
      {"autoreg.lck", Special::fifo, false}, {"perms", Special::device, false},
      {"Velkor.INI", Special::device, true}, {"systems", Special::device, true},
      {"domain", Special::fifo, true},
  };
  std::string not_made;
  for (const Case& c : cases) {
    std::string name = c.name;
    SCOPED_TRACE(name + (c.kind == Special::fifo ? ", a FIFO" : ", a device") +
                 (c.through_link ? " through a link" : ""));
    if (c.kind == Special::device && geteuid() != 0) {
      not_made += " " + name;
      continue;
    }
    Site site;
    fs::path special = c.through_link ? site.elsewhere.path() / (name + ".odd")
                                      : fs::path(site.file(name));
    fs::remove(site.file(name));
    ASSERT_TRUE(make_special(special, c.kind)) << special;
    std::string message = "?Not a regular file: " + site.file(name) + "\n";
    if (c.through_link) {
      fs::create_symlink(special, site.file(name));
      message = "?Not a regular file: " + site.file(name) + " (it leads to " +
                special.string() + ")\n";
    }
    std::string special_was = what_is(special);

    ProcessResult result = run_guarded(site.installation);

    expect_refused(site, result, name, message);
    EXPECT_EQ(what_is(special), special_was);
    EXPECT_EQ(new_files_in(site.elsewhere.path()), "");
    if (c.through_link) {
      EXPECT_EQ(what_is(site.file(name)), "a link to " + special.string());
    }
  }
  if (!not_made.empty()) {
    GTEST_SKIP() << "only root can make a device: not tried for" << not_made;
  }
}

TEST(UntrustedFiles, ALockFileThatIsALinkIsNeverFollowed) {
  // A dangling link would have the lock file created where it points (think
  // of /etc/nologin); one to a FIFO would have the run open that.
  Site site;
  fs::path fifo = site.elsewhere.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& target : {site.elsewhere.path() / "nologin", fifo}) {
    SCOPED_TRACE(target.string());
    fs::remove(site.file("autoreg.lck"));
    fs::create_symlink(target, site.file("autoreg.lck"));
    std::string target_was = what_is(target);

    ProcessResult result = run_guarded(site.installation);

    expect_refused(site, result, "autoreg.lck",
                   "?Not a regular file: " + site.file("autoreg.lck") + "\n");
    EXPECT_EQ(what_is(target), target_was);
    EXPECT_EQ(what_is(site.file("autoreg.lck")), "a link to " + target.string());
  }
}

// The number of the injector's call that opens the file `name` in a run to
// use it, as its count mode logs it ("N open-read PATH => fd=M"); 0 if none.
// A file that is rewritten is opened for it last before its new file is
// made: an open before that, to see whether the reply is in already, only
// reads it.
long open_for_use_of(const std::string& name) {
  SampleSite site;
  ScratchDir scratch;
  std::string log = scratch.file("calls.log");
  site.run(SampleSite::sample_reply(), injected("count", {"FAULT_LOG=" + log}));
  const std::string opened = site.file(name) + " => ";
  const std::string fresh = site.file(name) + ".new-";
  long at = 0;
  for (const LoggedCall& call : logged_calls(read_file(log))) {
    if (call.op == "open-create" && call.detail.compare(0, fresh.size(), fresh) == 0) {
      break;
    }
    if (call.op.compare(0, 4, "open") == 0 &&
        call.detail.compare(0, opened.size(), opened) == 0) {
      at = call.number;
    }
  }
  return at;
}

// A user who may write the installation directory swaps a FIFO or a link in
// between the run's look at a file and its open of it. The open itself must
// neither wait on the FIFO nor follow the link; a file that the run makes
// must be new, not a second name of a file of that user's.
TEST(UntrustedFiles, AFileSwappedInAfterTheLookIsRefusedAtTheOpen) {
  if (!have_injector()) {
    GTEST_SKIP() << "the injector that swaps the file in is built on Linux only";
  }
  // What takes the file's place: a FIFO, a symbolic link to a file elsewhere
  // that the run must not touch, or a second name of such a file.
  enum class Planted { fifo, link, hard_link };
  struct Case {
    const char* name;
    Planted planted;
  } cases[] = {
      {"Velkor.INI", Planted::fifo},  {"systems", Planted::fifo},
      {"autoreg.lck", Planted::fifo}, {"systems", Planted::link},
      {"perms", Planted::link},       {"autoreg.lck", Planted::link},
      {"msg.reg", Planted::link},     {"msg.reg", Planted::hard_link},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    bool fifo = c.planted == Planted::fifo;
    SCOPED_TRACE(name + (fifo                         ? ": a FIFO"
                         : c.planted == Planted::link ? ": a link"
                                                      : ": a hard link"));
    long at = open_for_use_of(name);
    ASSERT_GT(at, 0) << "no open of " << name << " was counted";
    Site site;
    // The link leads to a copy of the file, which would install as well as
    // the file itself: only the open can tell them apart. For the files that
    // the run makes (the lock, the reply's copy for root) it dangles, and an
    // open that follows it would create what it names, the reply's copy with
    // the password in it.
    fs::path target = site.elsewhere.path() / (name + ".elsewhere");
    std::string target_was = "nothing";
    if (exists(site.file(name))) {
      write_file(target, read_file(site.file(name)));
      target_was = read_file(target);
    } else if (c.planted == Planted::hard_link) {
      write_file(target, "a file of the user's own\n");
      target_was = read_file(target);
    }
    fs::path stand_in = site.elsewhere.path() / "stand-in";
    if (fifo) {
      ASSERT_TRUE(make_special(stand_in, Special::fifo));
    } else if (c.planted == Planted::link) {
      fs::create_symlink(target, stand_in);
    } else {
      fs::create_hard_link(target, stand_in);
    }

    ProcessResult result = run_guarded(
        site.installation, injected("swap", {"FAULT_AT=" + std::to_string(at),
                                             "FAULT_SWAP=" + stand_in.string()}));

    EXPECT_EQ(result.signal, 0) << "the run waited on " << name;
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_FALSE(exists(stand_in.string())) << "nothing was swapped in";
    EXPECT_EQ(what_is(site.file(name)), fifo ? "a FIFO"
                                        : c.planted == Planted::link
                                            ? "a link to " + target.string()
                                            : "a file");
    if (fifo) {
      EXPECT_TRUE(
          has_line(result.output, "?Not a regular file: " + site.file(name) + "\n"))
          << result.output;
    }
    EXPECT_EQ(exists(target.string()) ? read_file(target) : "nothing", target_was);
    EXPECT_FALSE(exists(site.file(name + ".bak")));
  }
}

// A user who may write the installation directory plants a link there. Root's
// run follows it only where its owner could have written the file it leads
// to anyway.
TEST(UntrustedFiles, ALinkOfAnotherUserIsFollowedOnlyToAFileOfTheirs) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give a link to another user";
  }
  struct Case {
    const char* name;
    bool file_theirs;  // the file at the end belongs to the link's owner
    bool via_middle;   // root's link leads to theirs, which leads to the file
    bool followed;
  } cases[] = {
      {"domain", false, false, false},
      {"Velkor.INI", false, false, false},
      {"perms", false, true, false},
      {"systems", true, false, true},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    SCOPED_TRACE(name);
    Site site;
    fs::path target = site.elsewhere.path() / (name + ".cfg");
    std::string before = read_file(site.file(name));
    write_file(target, before);
    fs::permissions(target, fs::perms(0600));
    ASSERT_EQ(chown(target.c_str(), c.file_theirs ? kOtherUser : 0, 0), 0);
    // What a killed run would have left beside the file; only a run that
    // may rewrite the file may remove it.
    std::string leftover = target.string() + ".new-12345678901234567890";
    write_file(leftover, "half\n");
    fs::path link = site.file(name);
    fs::path theirs = c.via_middle ? site.elsewhere.path() / (name + ".link") : link;
    fs::remove(link);
    fs::create_symlink(target, theirs);
    ASSERT_EQ(lchown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    if (c.via_middle) {
      fs::create_symlink(theirs, link);
    }

    ProcessResult result = run_guarded(site.installation);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(theirs));
    if (c.followed) {
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_NE(read_file(target), before);
      EXPECT_EQ(read_file(site.file(name + ".bak")), before);
      EXPECT_FALSE(exists(leftover));
      struct stat status {};
      EXPECT_EQ(lstat(target.c_str(), &status), 0);
      EXPECT_EQ(status.st_uid, kOtherUser);
      continue;
    }
    expect_refused(site, result, name,
                   "?Will not follow " + theirs.string() + ": the link belongs to user " +
                       std::to_string(kOtherUser) + ", who does not own " +
                       target.string() + "\n");
    EXPECT_EQ(read_file(target), before);
    EXPECT_TRUE(exists(leftover)) << "a leftover was removed beside the file";
  }
}

TEST(FileSizeLimit, AWriteOverTheLimitFailsAndDoesNotEndTheRun) {
  constexpr rlim_t kLimit = 64 * 1024;
  SampleSite site;
  std::string systems = read_file(site.file("systems"));
  while (systems.size() < 107 * 1024) {
    systems += "# a comment that the site keeps in its systems file\n";
  }
  write_file(site.file("systems"), systems);
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  rlimit limit{kLimit, kLimit};

  ProcessResult result = site.run(SampleSite::sample_reply(), {}, [&] {
    return sigaction(SIGXFSZ, &by_default, nullptr) == 0 &&
           setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });

  EXPECT_EQ(result.signal, 0) << "killed by the signal of the limit";
  EXPECT_EQ(result.status, 1);
  std::string failed_write = "?Can not write: " + site.file("systems.new-");
  EXPECT_TRUE(has_line(result.output, failed_write)) << result.output;
  EXPECT_NE(result.output.find(" (File too large)\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(read_file(site.file("systems")), systems);
  EXPECT_FALSE(exists(site.file("systems.bak")));
  EXPECT_EQ(new_files_in(site.path()), "");
  EXPECT_TRUE(exists(site.file("msg.reg")));
}

}  // namespace
}  // namespace autoreg::testing
