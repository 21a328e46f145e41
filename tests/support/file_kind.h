// What stands at a path, as far as a run could change it, as text that a test
// compares. POSIX only.
#ifndef AUTOREG_TESTS_SUPPORT_FILE_KIND_H_
#define AUTOREG_TESTS_SUPPORT_FILE_KIND_H_

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace autoreg::testing {

// "nothing", "a FIFO", "device MAJOR,MINOR", "a link to TARGET", "a file" or
// "something else"; links are not followed.
inline std::string what_is(const std::filesystem::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    return "nothing";
  }
  if (S_ISFIFO(status.st_mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(status.st_mode)) {
    return "device " + std::to_string(major(status.st_rdev)) + "," +
           std::to_string(minor(status.st_rdev));
  }
  if (S_ISLNK(status.st_mode)) {
    return "a link to " + std::filesystem::read_symlink(path).string();
  }
  return S_ISREG(status.st_mode) ? "a file" : "something else";
}

// What stat says of the file at a path, links followed; the test fails where
// there is none.
inline struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_FILE_KIND_H_
