/*
 * Takes an exclusive lock on a file by polling, so that a second run waits its turn or gives up.
 * The constructor gets the wait limit from the environment, opens the file and tries the lock
 * until a deadline. The descriptor it stores keeps the lock until the destructor closes it.
 */
#include "reply/run_lock.h"

#include <chrono>
#include <thread>

#include "common/trace.h"
#include "platform/platform.h"

namespace autoreg {

namespace {

constexpr long kMaxWaitSeconds = 86400;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

long wait_seconds() {
  std::optional<std::string> text = find_env_var("AUTOREG_WAIT");
  if (!text) {
    return kDefaultWaitSeconds;
  }
  std::optional<long> seconds = parse_wait_seconds(*text);
  if (!seconds) {
    fail(1, "?AUTOREG_WAIT must be a whole number of seconds from 0 to 86400: (%s)\n",
         text->c_str());
  }
  return *seconds;
}

[[noreturn]] void cannot_lock(const std::string& name) {
  fail(1, "?Can not lock: %s\n", about(name).c_str());
}

}  // namespace

std::optional<long> parse_wait_seconds(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  long seconds = 0;
  for (char digit : text) {
    seconds = seconds * 10 + (digit - '0');
    // Checked after each digit, so the value is at most 86400 before the next multiplication and
    // cannot overflow, however long the text: "86401" is refused at its last digit, "0060" gives
    // 60.
    if (seconds > kMaxWaitSeconds) {
      return std::nullopt;
    }
  }
  return seconds;
}

RunLock::RunLock(const Settings& settings) {
  long seconds = wait_seconds();
  std::string name = path_in(settings.install_dir, "autoreg.lck");
  platform::OpenFile file = platform::open_lock_file(name, 0600);
  refuse_unfit(name, file);
  fd_ = file.fd;
  if (fd_ < 0) {
    cannot_lock(name);
  }
  platform::Lock got = platform::lock(fd_, false);
  // With a limit of 0 the single try above decides.
  if (got == platform::Lock::busy && seconds > 0) {
    trace(10, "waiting for the run that holds %s\n", name.c_str());
    // Whoever watches a run that seems to hang must see why while it waits.
    console().flush();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got == platform::Lock::busy && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
      got = platform::lock(fd_, false);
    }
  }
  // No destructor runs for an object whose constructor throws, so the descriptor is closed here;
  // errno is saved because closing may overwrite it.
  if (got != platform::Lock::taken) {
    int error = errno;
    platform::close(fd_);
    errno = error;
  }
  if (got == platform::Lock::busy) {
    fail(kBusyStatus,
         "?Another autoreg run holds %s; nothing done, the reply was not read\n",
         name.c_str());
  }
  if (got == platform::Lock::failed) {
    cannot_lock(name);
  }
}

RunLock::~RunLock() {
  if (fd_ >= 0) {
    platform::close(fd_);
  }
}

}  // namespace autoreg
