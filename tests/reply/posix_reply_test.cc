// The kept message file's permission bits, and a failed mail told even when
// the message cannot be kept: owners and modes as POSIX systems have them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "reply/reply.h"
#include "support/console.h"
#include "support/file_kind.h"
#include "support/scratch.h"
#include "support/text_bytes.h"

namespace autoreg {
namespace {

using testing::ConsoleCapture;
using testing::ScratchDir;
using testing::status_of;
using testing::write_file;

TEST(PosixReply, TheMessageFileIsForItsOwnerOnly) {
  ScratchDir dir;
  ConsoleCapture console;
  Settings settings;
  settings.install_dir = dir.path().string();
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
  write_file(rmail, "#!/bin/sh\nmv '" + settings.install_dir + "' '" +
                        settings.install_dir + ".gone'\nexit 3\n");
  ASSERT_EQ(chmod(rmail.c_str(), 0755), 0);
  TextReader input(
      testing::string_bytes("a\nb\nsite\nsite.a\nvelkor x ssword: secret\n"));
  Reply reply = read_reply(settings, input);
  ConsoleCapture console;

  EXPECT_FALSE(forward_to_root(settings, reply.message_file));
  EXPECT_EQ(
      console.text().rfind("?The reply was not mailed (exit status 3) and could not "
                           "be kept: " +
                               reply.message_file + " (",
                           0),
      0u)
      << console.text();
  rename((settings.install_dir + ".gone").c_str(), settings.install_dir.c_str());
}

}  // namespace
}  // namespace autoreg
