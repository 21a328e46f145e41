// Owners and permission bits, which only POSIX systems carry in full.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "filesafe/rewrite.h"
#include "reply/reply.h"
#include "support/console.h"
#include "support/sample_site.h"
#include "support/scratch.h"
#include "support/text_bytes.h"

namespace autoreg {
namespace {

using testing::ConsoleCapture;
using testing::ScratchDir;
using testing::write_file;

// Follows links, as stat does. A failed stat fails the test without stopping it and leaves the
// struct zeroed, so a mode compared afterwards reads 0.
struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Passes the lines through unchanged, so the rewrites below test what happens to the file's owner
// and mode, not to its text.
void copy_lines(TextReader& in, TextWriter& out) {
  Line line;
  while (in.next(line))
    out.put_line(line);
}

TEST(PosixRewrite, TheNewFileHasTheOldOnesPermissionBitsWhateverTheUmask) {
  ScratchDir dir;
  ConsoleCapture console;
  std::string live = dir.file("perms");
  write_file(live, "x\n");
  // This mask would cut 0640 and 0664 down to 0600, so a new file that merely asked for the old
  // mode at its creation would fail here.
  mode_t previous = umask(077);
  // The rounds share one live file and one backup: in the second, 0664 must replace a backup that
  // still has 0640 from the first.
  for (mode_t mode : {0640, 0664, 0600, 0444}) {
    ASSERT_EQ(chmod(live.c_str(), mode), 0);
    rewrite_with_backup(live, dir.file("perms.bak"), copy_lines);
    // st_mode also holds the file type: 0100640 & 07777 leaves 0640.
    EXPECT_EQ(status_of(live).st_mode & 07777, mode);
    EXPECT_EQ(status_of(dir.file("perms.bak")).st_mode & 07777, mode);
  }
  umask(previous);
}

TEST(PosixRewrite, TheNewFileKeepsTheOwnerAndGroup) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only a privileged process can give files away";
  }
  ScratchDir dir;
  ConsoleCapture console;
  std::string live = dir.file("systems");
  write_file(live, "x\n");
  // chown takes bare numbers, so no such account need exist; two different ones would show an
  // owner and group mixed up.
  ASSERT_EQ(chown(live.c_str(), 4321, 4322), 0);
  ASSERT_EQ(chmod(live.c_str(), 0640), 0);
  rewrite_with_backup(live, dir.file("systems.bak"), copy_lines);
  struct stat st = status_of(live);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(PosixReply, TheMessageFileIsForItsOwnerOnly) {
  ScratchDir dir;
  ConsoleCapture console;
  Settings settings;
  settings.install_dir = dir.path().string();
  // With nothing masked, 0600 can only come from the program; under 077 even a file asked for as
  // 0666 would pass.
  mode_t previous = umask(0);
  TextReader input(
      testing::string_bytes("a\nb\nsite\nsite.a\nvelkor x ssword: secret\n"));
  Reply reply = read_reply(settings, input);
  umask(previous);
  EXPECT_EQ(status_of(reply.message_file).st_mode & 07777, 0600u);
}

// An rmail that fails after it took the installation directory away: the
// reply cannot be kept on the disk, and how the mail failed is still told.
TEST(PosixReply, AReplyThatCannotBeKeptStillSaysHowTheMailFailed) {
  ScratchDir dir;
  Settings settings;
  settings.install_dir = dir.file("site");
  settings.bin_dir = dir.file("bin");
  ASSERT_EQ(mkdir(settings.install_dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(settings.bin_dir.c_str(), 0755), 0);
  std::string rmail = settings.bin_dir + "/rmail";
  // The script moves the directory first and then exits with 3, the status that the message below
  // must report.
  write_file(rmail, "#!/bin/sh\nmv '" + settings.install_dir + "' '" +
                        settings.install_dir + ".gone'\nexit 3\n");
  ASSERT_EQ(chmod(rmail.c_str(), 0755), 0);
  TextReader input(
      testing::string_bytes("a\nb\nsite\nsite.a\nvelkor x ssword: secret\n"));
  Reply reply = read_reply(settings, input);
  // Capturing starts only after the reply is read, since the message is expected at the very start
  // of the text.
  ConsoleCapture console;

  EXPECT_FALSE(forward_to_root(settings, reply.message_file));
  // rfind from position 0 matches only a prefix; the reason in the parentheses is left open.
  EXPECT_EQ(
      console.text().rfind("?The reply was not mailed (exit status 3) and could not "
                           "be kept: " +
                               reply.message_file + " (",
                           0),
      0u)
      << console.text();
  // Undoes the script's move, so that paths under install_dir lead somewhere again before the
  // locals are destroyed.
  rename((settings.install_dir + ".gone").c_str(), settings.install_dir.c_str());
}

TEST(PosixLock, TheLockFileIsForItsOwnerOnlyAndStays) {
  testing::SampleSite site;
  // The program started by run inherits this mask.
  mode_t previous = umask(0);
  testing::ProcessResult result = site.run(testing::SampleSite::sample_reply());
  umask(previous);
  EXPECT_EQ(result.status, 0) << result.output;
  // The run has ended by now, so a lock file removed at exit would fail the stat.
  EXPECT_EQ(status_of(site.file("autoreg.lck")).st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace autoreg
