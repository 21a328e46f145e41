#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "faults/sweep_host.h"

namespace autoreg::faults {

// Owned by nobody on the system, so that a copy that keeps the run's own
// owner shows.
constexpr uid_t kStranger = 4321;

const char* platform_name() {
  return "posix";
}

bool was_killed(const testing::ProcessResult& result) {
  return result.signal == SIGKILL;
}

bool was_interrupted(const testing::ProcessResult& result) {
  return result.signal == SIGINT;
}

void adopt_orphans() {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void wait_for_orphans() {
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

bool give_away(const std::string& path) {
  return geteuid() == 0 && chown(path.c_str(), kStranger, kStranger) == 0;
}

std::string owner_of(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    return "?";
  }
  return std::to_string(status.st_uid) + ':' + std::to_string(status.st_gid);
}

}  // namespace autoreg::faults
