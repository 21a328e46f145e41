// What a relative path is on each platform: on Windows a path may also name
// its drive, a network share, or the root of whatever drive is current.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/platform.h"
#include "settings/settings.h"
#include "support/scratch.h"

namespace autoreg {
namespace {

struct Case {
  const char* dir;
  const char* path;
  const char* seen;
};

const std::vector<Case> kPosixCases = {
    {"/usr/uucp", "bin", "/usr/uucp/bin"},
    {"/usr/uucp", "./bin", "/usr/uucp/./bin"},
    {"/usr/uucp", "../bin", "/usr/uucp/../bin"},
    {"/usr/uucp", "/usr/bin", "/usr/bin"},
    {"uucp", "bin", "uucp/bin"},
    {"/usr/uucp", "", ""},
    {"", "bin", "bin"},
};

const std::vector<Case> kWindowsCases = {
    {"C:\\UUCP", "BIN", "C:\\UUCP\\BIN"},
    {"C:\\UUCP", ".\\BIN", "C:\\UUCP\\.\\BIN"},
    {"C:\\UUCP", "D:\\BIN", "D:\\BIN"},
    // A drive with a relative path names its drive: left to the system.
    {"C:\\UUCP", "D:BIN", "D:BIN"},
    {"C:\\UUCP", "\\\\server\\share\\BIN", "\\\\server\\share\\BIN"},
    {"C:\\UUCP", "//server/share/BIN", "//server/share/BIN"},
    // The root of the installation's drive, not of the current one.
    {"C:\\UUCP", "\\BIN", "C:\\BIN"},
    {"C:\\UUCP", "/BIN", "C:/BIN"},
    // In every form the installation's drive or share is named in.
    {"\\\\?\\C:\\UUCP", "\\BIN", "\\\\?\\C:\\BIN"},
    {"\\\\.\\C:\\UUCP", "\\BIN", "\\\\.\\C:\\BIN"},
    {"//?/C:/UUCP", "\\BIN", "//?/C:\\BIN"},
    {"\\\\server\\share\\UUCP", "\\BIN", "\\\\server\\share\\BIN"},
    {"//server/share/UUCP", "/BIN", "//server/share/BIN"},
    {"\\\\server\\share", "\\BIN", "\\\\server\\share\\BIN"},
    {"\\\\?\\UNC\\server\\share\\UUCP", "\\BIN", "\\\\?\\UNC\\server\\share\\BIN"},
    {"\\\\?\\unc\\server\\share\\UUCP", "\\BIN", "\\\\?\\unc\\server\\share\\BIN"},
    {"\\\\?\\Volume{1}\\UUCP", "\\BIN", "\\\\?\\Volume{1}\\BIN"},
    // A directory that names no drive leaves the path to the current one.
    {"UUCP", "\\BIN", "\\BIN"},
    {"\\UUCP", "\\BIN", "\\BIN"},
    {"C:\\UUCP", "", ""},
    {"", "BIN", "BIN"},
};

TEST(RelativePaths, ARelativePathIsTakenInTheGivenDirectory) {
  const bool posix = platform::path_separator() == '/';
  for (const Case& c : posix ? kPosixCases : kWindowsCases) {
    EXPECT_EQ(platform::in_directory(c.dir, c.path), c.seen) << c.dir << " " << c.path;
  }
}

// The installation exists: only what lies below it is made, and a tree below
// it is made whole.
TEST(RelativePaths, ATreeInTheInstallationIsMadeFromThereOn) {
  namespace fs = std::filesystem;
  testing::ScratchDir install;
  const std::string known = install.file("");
  make_dir_tree(install.file("mail") + platform::path_separator() + "box", known.size());
  EXPECT_TRUE(fs::is_directory(install.path() / "mail" / "box"));
  // Given as existing, a missing part is not made.
  const std::string gone = install.file("gone") + platform::path_separator();
  make_dir_tree(gone + "box", gone.size());
  EXPECT_FALSE(fs::exists(install.path() / "gone"));
}

}  // namespace
}  // namespace autoreg
