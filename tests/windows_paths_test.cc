// What a relative path is on Windows, where a path may name its drive, a
// network share, or the root of whatever drive is current.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace autoreg {
namespace {

TEST(WindowsPaths, ARelativePathIsTakenInTheGivenDirectory) {
  struct Case {
    const char* dir;
    const char* path;
    const char* seen;
  } cases[] = {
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
      {"\\\\server\\uucp", "\\BIN", "\\BIN"},
      {"C:\\UUCP", "", ""},
      {"", "BIN", "BIN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::in_directory(c.dir, c.path), c.seen) << c.dir << " " << c.path;
  }
}

}  // namespace
}  // namespace autoreg
