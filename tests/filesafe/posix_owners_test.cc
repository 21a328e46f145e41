// A rewritten file keeps its owner, group and permission bits, which only
// POSIX systems carry in full.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "filesafe/rewrite.h"
#include "support/console.h"
#include "support/file_kind.h"
#include "support/scratch.h"

namespace autoreg {
namespace {

using testing::ConsoleCapture;
using testing::ScratchDir;
using testing::status_of;
using testing::write_file;

// Passes each line through unchanged, so that the tests look only at what rewrite_with_backup does
// to a file's attributes. Each test sets them on the live file, rewrites it, and reads them back
// by name.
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
  // With this mask a newly created file loses all group and other bits: 0664 would come out as
  // 0600 unless the mode is set explicitly. The mask belongs to the whole process, hence the
  // restore at the end.
  mode_t previous = umask(077);
  for (mode_t mode : {0640, 0664, 0600, 0444}) {
    ASSERT_EQ(chmod(live.c_str(), mode), 0);
    rewrite_with_backup(live, dir.file("perms.bak"), copy_lines);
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
  // The two numbers differ so that an owner and group mixed up would show.
  ASSERT_EQ(chown(live.c_str(), 4321, 4322), 0);
  ASSERT_EQ(chmod(live.c_str(), 0640), 0);
  rewrite_with_backup(live, dir.file("systems.bak"), copy_lines);
  struct stat st = status_of(live);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace autoreg
