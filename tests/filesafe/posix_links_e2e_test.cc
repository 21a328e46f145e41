// Configuration files that are symbolic links, as a site that keeps its
// configuration elsewhere has them: the links stay, the files they lead to
// are rewritten; the names the program owns are never followed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::ProcessResult;
using testing::read_file;
using testing::SampleSite;
using testing::ScratchDir;
using testing::write_file;

// Puts links in the place of a sample site's configuration files, runs the program with the sample
// reply, and checks what stands at both ends of each link afterwards. The text expected in a
// rewritten file comes from a run over plain files, so a linked site is held to the same result as
// an ordinary one. Where a test moves the files, the order is fixed: move_files saves the old text
// and makes the links, then comes the run, then expect_rewritten_through compares against what was
// saved.
const char* const kConfigFiles[] = {"systems", "perms", "domain"};

// What a run makes of the sample files when they are plain files.
std::map<std::string, std::string> installed_sample() {
  SampleSite plain;
  // An ASSERT can't stand in a function that returns a value, so a failed run is recorded here and
  // the files are read all the same.
  EXPECT_EQ(plain.run(SampleSite::sample_reply()).status, 0);
  std::map<std::string, std::string> files;
  for (const char* name : kConfigFiles) {
    files[name] = read_file(plain.file(name));
  }
  return files;
}

// Takes entries of every kind, links and directories too, but does not go into subdirectories. A
// set makes the comparison independent of the order in which the directory is listed.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    found.insert(entry.path().filename().string());
  }
  return found;
}

// stat follows links, so for a link this is the mode of the file it leads to. The mask drops the
// file type and keeps the permission, set-id and sticky bits; a failed stat yields 0 besides the
// failed expectation.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// googletest builds a new fixture for each test, so each starts with its own site and empty maps,
// and pays for one extra run to fill installed_.
class Links : public ::testing::Test {
 protected:
  // Moves each configuration file into `elsewhere` as "<name>.cfg", mode
  // 0640, and leaves in its place what `make_link` makes there.
  template <typename MakeLink>
  void move_files(const fs::path& elsewhere, MakeLink make_link) {
    for (const char* name : kConfigFiles) {
      fs::path target = elsewhere / (std::string(name) + ".cfg");
      // Read before the file is removed: this is the text that the backup must hold after the run.
      old_[name] = read_file(site_.file(name));
      fs::copy_file(site_.file(name), target);
      fs::permissions(target, fs::perms(0640));
      // The name has to be free before make_link is called, as create_symlink throws when
      // something already stands there.
      fs::remove(site_.file(name));
      make_link(name, target);
    }
  }

  // After a run: the links are as they were, their targets new with their
  // mode, the backups plain files with the old content, no leftover anywhere.
  void expect_rewritten_through(const fs::path& elsewhere,
                                const std::set<std::string>& others_there = {}) {
    // Starts from the names the caller put there itself. The directory must then match the set
    // exactly, so a temporary file left by the run fails the test just as a missing target does.
    std::set<std::string> expected_there = others_there;
    for (const char* name : kConfigFiles) {
      fs::path target = elsewhere / (std::string(name) + ".cfg");
      expected_there.insert(target.filename().string());
      EXPECT_TRUE(fs::is_symlink(site_.file(name))) << name;
      // Compares the text stored in the link, so a relative link turned into an absolute one to
      // the same file would fail. links_ is filled only by link(), which a caller's make_link
      // therefore has to use.
      EXPECT_EQ(fs::read_symlink(site_.file(name)), links_[name]) << name;
      EXPECT_EQ(read_file(target), installed_[name]) << name;
      EXPECT_EQ(mode_of(target), 0640u) << name;
      std::string bak = site_.file(std::string(name) + ".bak");
      // Checked apart from the content, since reading through a link to a file with the old text
      // would look just the same.
      EXPECT_FALSE(fs::is_symlink(bak)) << bak;
      EXPECT_EQ(read_file(bak), old_[name]) << bak;
    }
    EXPECT_EQ(names_in(elsewhere), expected_there);
  }

  // A relative `to` is stored as given and resolves from the site's directory, where the link
  // stands, not from the test's working directory.
  void link(const std::string& name, const fs::path& to) {
    fs::create_symlink(to, site_.file(name));
    links_[name] = to;
  }

  SampleSite site_;
  std::map<std::string, std::string> installed_ = installed_sample();
  // Text of each configuration file before the run, keyed by its plain name, such as "systems",
  // not "systems.cfg".
  std::map<std::string, std::string> old_;
  std::map<std::string, fs::path> links_;
};

TEST_F(Links, ARelativeLinkStaysAndItsTargetIsRewritten) {
  fs::create_directory(site_.path() / "conf");
  move_files(site_.path() / "conf", [&](const char* name, const fs::path& target) {
    link(name, fs::path("conf") / target.filename());
  });
  ProcessResult result = site_.run(SampleSite::sample_reply());
  EXPECT_EQ(result.status, 0) << result.output;
  expect_rewritten_through(site_.path() / "conf");
}

TEST_F(Links, AnAbsoluteLinkElsewhereStaysAndItsTargetIsRewritten) {
  ScratchDir elsewhere;
  move_files(elsewhere.path(),
             [&](const char* name, const fs::path& target) { link(name, target); });
  ProcessResult result = site_.run(SampleSite::sample_reply());
  EXPECT_EQ(result.status, 0) << result.output;
  expect_rewritten_through(elsewhere.path());
}

TEST_F(Links, AChainOfTwoLinksLeadsToTheFileRewritten) {
  ScratchDir elsewhere;
  std::set<std::string> middles;
  move_files(elsewhere.path(), [&](const char* name, const fs::path& target) {
    std::string middle = std::string(name) + ".link";
    // The second link is relative to `elsewhere`: systems leads to elsewhere/systems.link, and
    // that to systems.cfg beside it. Resolving the last step from the site's directory would find
    // nothing.
    fs::create_symlink(target.filename(), elsewhere.path() / middle);
    middles.insert(middle);
    link(name, elsewhere.path() / middle);
  });
  ProcessResult result = site_.run(SampleSite::sample_reply());
  EXPECT_EQ(result.status, 0) << result.output;
  expect_rewritten_through(elsewhere.path(), middles);
  for (const std::string& middle : middles) {
    EXPECT_TRUE(fs::is_symlink(elsewhere.path() / middle)) << middle;
  }
}

// Each file in a directory "conf" of a parent of its own, beside stand-ins
// of the other two: a run that has entered one "conf" goes into each other
// it is led to, never back into one it entered by another way.
TEST_F(Links, DirectoriesOfOneNameInOtherPlacesAreKeptApart) {
  const std::string stand_in = "# a stand-in, never rewritten\n";
  const char* const parents[] = {"one", "two", "three"};
  for (std::size_t i = 0; i < std::size(kConfigFiles); ++i) {
    fs::path conf = site_.path() / parents[i] / "conf";
    fs::create_directories(conf);
    for (const char* other : kConfigFiles) {
      write_file(conf / other, stand_in);
    }
    const char* name = kConfigFiles[i];
    old_[name] = read_file(site_.file(name));
    fs::rename(site_.file(name), conf / name);
    link(name, fs::path(parents[i]) / "conf" / name);
  }
  ProcessResult result = site_.run(SampleSite::sample_reply());
  EXPECT_EQ(result.status, 0) << result.output;
  for (std::size_t i = 0; i < std::size(kConfigFiles); ++i) {
    fs::path conf = site_.path() / parents[i] / "conf";
    for (const char* other : kConfigFiles) {
      std::string expected = other == kConfigFiles[i] ? installed_[other] : stand_in;
      EXPECT_EQ(read_file(conf / other), expected) << conf / other;
    }
    EXPECT_EQ(read_file(site_.file(std::string(kConfigFiles[i]) + ".bak")),
              old_[kConfigFiles[i]]);
  }
}

TEST_F(Links, LeftoversBesideALinksTargetAreRemoved) {
  ScratchDir elsewhere;
  move_files(elsewhere.path(),
             [&](const char* name, const fs::path& target) { link(name, target); });
  write_file(elsewhere.path() / "systems.cfg.new-12345678901234567890", "half\n");
  // Begins like the leftover above but has a letter in place of the digits; it must survive the
  // run, which the exact list of names at the end checks.
  write_file(elsewhere.path() / "systems.cfg.new-x", "someone's\n");
  ProcessResult result = site_.run(SampleSite::sample_reply());
  EXPECT_EQ(result.status, 0) << result.output;
  // rfind with position 0 matches only at the very start, so the removal must be the first thing
  // the run reports, under the path in the target's directory.
  EXPECT_EQ(
      result.output.rfind(
          "removed leftover " +
              (elsewhere.path() / "systems.cfg.new-12345678901234567890").string() + "\n",
          0),
      0u)
      << result.output;
  expect_rewritten_through(elsewhere.path(), {"systems.cfg.new-x"});
}

TEST_F(Links, ALinkThatLeadsNowhereIsAMissingFile) {
  fs::remove(site_.file("systems"));
  fs::create_symlink(site_.path() / "nowhere" / "systems", site_.file("systems"));
  ProcessResult result = site_.run(SampleSite::sample_reply());
  EXPECT_EQ(result.status, 1);
  // The message must give the name in the site, not the place the link points to.
  EXPECT_NE(result.output.find("?Can not open: " + site_.file("systems") + " (" +
                               std::strerror(ENOENT) + ")\n"),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(fs::is_symlink(site_.file("systems")));
  EXPECT_FALSE(exists(site_.file("systems.bak")));
  EXPECT_FALSE(testing::exists(site_.path() / "nowhere"));
}

TEST_F(Links, ABackupNameThatIsALinkIsReplacedNotFollowed) {
  ScratchDir elsewhere;
  write_file(elsewhere.path() / "precious", "not a backup\n");
  std::string old_systems = read_file(site_.file("systems"));
  // The link leads to an existing file, so a backup written through it would overwrite "precious".
  fs::create_symlink(elsewhere.path() / "precious", site_.file("systems.bak"));
  ProcessResult result = site_.run(SampleSite::sample_reply());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(read_file(elsewhere.path() / "precious"), "not a backup\n");
  EXPECT_FALSE(fs::is_symlink(site_.file("systems.bak")));
  EXPECT_EQ(read_file(site_.file("systems.bak")), old_systems);
  EXPECT_EQ(read_file(site_.file("systems")), installed_["systems"]);
}

TEST_F(Links, AMessageFileNameThatIsALinkIsNeverFollowed) {
  ScratchDir elsewhere;
  write_file(elsewhere.path() / "victim", "someone's file\n");
  fs::create_symlink(elsewhere.path() / "victim", site_.file("msg.reg"));
  ProcessResult result = site_.run(SampleSite::sample_reply());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(read_file(elsewhere.path() / "victim"), "someone's file\n");
  // The victim still exists, so a link left at msg.reg would show up here even if the check
  // follows links.
  EXPECT_FALSE(exists(site_.file("msg.reg")));
  std::string mailbox = read_file(site_.path() / "mail" / "root");
  EXPECT_NE(mailbox.find("Wq7rT2mz"), std::string::npos) << "the reply was delivered";
}

// A link that crosses file systems cannot share the file with the backup:
// the backup must then be a copy.
TEST_F(Links, ATargetOnAnotherFileSystemGetsACopyAsBackup) {
  struct stat here {
  }, there{};
  // The device numbers are compared only once both stat calls have succeeded. Equal numbers mean
  // one file system, where this case can't be set up, so the test is skipped.
  if (stat(site_.path().c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm on another file system than "
                 << site_.path().parent_path();
  }
  ScratchDir elsewhere("/dev/shm");
  move_files(elsewhere.path(),
             [&](const char* name, const fs::path& target) { link(name, target); });
  ProcessResult result = site_.run(SampleSite::sample_reply());
  EXPECT_EQ(result.status, 0) << result.output;
  expect_rewritten_through(elsewhere.path());
  for (const char* name : kConfigFiles) {
    // A count of 1 means that no other name shares the backup's file.
    EXPECT_EQ(fs::hard_link_count(site_.file(std::string(name) + ".bak")), 1u) << name;
  }
}

}  // namespace
}  // namespace autoreg
