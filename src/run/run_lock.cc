#include "run/run_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/trace.h"
#include "filesafe/opened.h"
#include "platform/platform.h"

namespace autoreg {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxWaitSeconds = 86400;

// The layout of the queue in the lock file (see run_lock.h).
constexpr long long kCounterAt = 0;
constexpr int kCounterDigits = 20;
constexpr long long kCounterSize = kCounterDigits + 1;
constexpr long long kPlacesAt = 1LL << 40;
constexpr long long kTicketLimit = 1LL << 39;
constexpr long long kLookBack = 4096;

// A place held by a leftover of an old counter is passed over this often.
constexpr int kPlaceTries = 8;

// The counter is locked only while it is read and written; a holder that
// keeps it longer than this was stopped, and the wait becomes the run's own.
constexpr auto kCounterWait = std::chrono::milliseconds(2000);

// How often a counter that is busy is tried again meanwhile.
constexpr auto kCounterRetry = std::chrono::milliseconds(1);

// How often a lock file held open without sharing is tried again.
constexpr auto kReopenInterval = std::chrono::milliseconds(20);

// How often a message file that another program holds is looked at again.
constexpr auto kHeldMessageInterval = std::chrono::milliseconds(50);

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

long long place_of(long long ticket) {
  return kPlacesAt + ticket;
}

// The ticket that the counter's text stands for; 0 for anything but digits.
long long ticket_in(const char* text, long size) {
  long long ticket = 0;
  for (long i = 0; i < size && i < kCounterDigits; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return 0;
    }
    ticket = (ticket * 10 + (text[i] - '0')) % kTicketLimit;
  }
  return ticket;
}

// Draws the next ticket from the counter that `fd` holds locked, and lets go
// of it; false if it cannot be read or written.
bool draw_ticket(int fd, long long& ticket) {
  char text[kCounterSize];
  long size = 0;
  long got = 1;
  while (got > 0 && size < kCounterSize) {
    got = platform::read_at(fd, kCounterAt + size, text + size,
                            static_cast<std::size_t>(kCounterSize - size));
    size += got > 0 ? got : 0;
  }
  Steps counting;
  counting.check(got >= 0);
  ticket = ticket_in(text, size);
  char next[kCounterSize + 1];
  std::snprintf(next, sizeof next, "%020lld\n", (ticket + 1) % kTicketLimit);
  counting.check(counting.ok && platform::write_at(fd, kCounterAt, next, kCounterSize));
  counting.check(platform::unlock_range(fd, kCounterAt, kCounterSize));
  errno = counting.error;
  return counting.ok;
}

// The queue's counter is written into the lock file: one that is also
// another file, or someone else's, would have that written into it.
void refuse_shared_lock(const std::string& name, const platform::OpenFile& file) {
  if (file.outcome == platform::Opened::many_names) {
    fail(1, "?Will not lock %s: the file has another name as well\n", name.c_str());
  }
  if (file.outcome == platform::Opened::foreign_owner) {
    fail(1, "?Will not lock %s: it belongs to user %s\n", name.c_str(),
         file.link_owner.c_str());
  }
}

}  // namespace

std::optional<long> parse_wait_seconds(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  long seconds = 0;
  for (char digit : text) {
    seconds = seconds * 10 + (digit - '0');
    if (seconds > kMaxWaitSeconds) {
      return std::nullopt;
    }
  }
  return seconds;
}

RunLock::RunLock(const Settings& settings)
    : name_(platform::path_in(settings.install_dir, "autoreg.lck")),
      wait_seconds_(wait_seconds()),
      deadline_(Clock::now() + std::chrono::seconds(wait_seconds_)) {
  fd_ = open_lock_file();
  wait_turn(take_place());
  wait_for_message_file(platform::path_in(settings.install_dir, "msg.reg"));
}

// The rmail of a run that was killed while it delivered may still hold the
// message file, which can then be neither removed nor made anew: the
// installation is busy until it ends.
void RunLock::wait_for_message_file(const std::string& message_file) {
  bool said = false;
  while (platform::in_use(message_file)) {
    if (wait_seconds_ == 0 || left_ms() == 0) {
      give_up_for(message_file);
    }
    if (!said) {
      trace(kTraceLevel, "waiting for the program that holds %s\n", message_file.c_str());
      console().flush();
      said = true;
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(kHeldMessageInterval, deadline_ - Clock::now()));
  }
}

void RunLock::give_up_for(const std::string& message_file) {
  platform::close(fd_);
  fd_ = -1;
  fail(kBusyStatus,
       "?Another program holds %s (perhaps the rmail of a run that was killed); end "
       "that program and run again\n",
       message_file.c_str());
}

int RunLock::open_lock_file() {
  for (;;) {
    platform::OpenFile file = platform::open_lock_file(name_, 0600);
    refuse_unfit(name_, file);
    refuse_shared_lock(name_, file);
    if (file.fd >= 0 || errno != EBUSY) {
      if (file.fd < 0) {
        give_up(false);
      }
      return file.fd;
    }
    if (!say_waiting() || left_ms() == 0) {
      give_up(true);
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(kReopenInterval, deadline_ - Clock::now()));
  }
}

long long RunLock::take_place() {
  for (int i = 0; i < kPlaceTries; ++i) {
    long long ticket = 0;
    platform::Lock counter = lock_counter();
    if (counter != platform::Lock::taken) {
      give_up(counter == platform::Lock::busy);
    }
    if (!draw_ticket(fd_, ticket)) {
      give_up(false);
    }
    platform::Lock got = platform::lock_range(fd_, place_of(ticket), 1, 0);
    if (got == platform::Lock::taken) {
      return ticket;
    }
    if (got == platform::Lock::failed) {
      give_up(false);
    }
  }
  errno = EDEADLK;
  give_up(false);
}

// The counter is held only for a moment; a run that holds it longer was
// stopped or swapped out with it, and is waited for as for the lock itself.
// It is tried again and again rather than waited for blocked: a blocked wait
// that timed out may leave its request behind (wine cannot cancel one),
// which would then hold the counter against the run's own next request.
platform::Lock RunLock::lock_counter() {
  const Clock::time_point short_wait_over = Clock::now() + kCounterWait;
  for (;;) {
    platform::Lock got = platform::lock_range(fd_, kCounterAt, kCounterSize, 0);
    if (got != platform::Lock::busy) {
      return got;
    }
    bool brief = Clock::now() < short_wait_over;
    if (!brief && (!say_waiting() || left_ms() == 0)) {
      return got;
    }
    std::this_thread::sleep_for(brief ? kCounterRetry : kReopenInterval);
  }
}

void RunLock::wait_turn(long long ticket) {
  for (;;) {
    std::optional<long long> ahead = run_ahead(ticket);
    platform::Lock got = ahead ? platform::Lock::busy : platform::lock(fd_, 0);
    if (got == platform::Lock::busy && say_waiting()) {
      if (!ahead) {
        got = platform::lock(fd_, left_ms());
      } else if ((got = platform::lock_range(fd_, place_of(*ahead), 1, left_ms())) ==
                 platform::Lock::taken) {
        if (!platform::unlock_range(fd_, place_of(*ahead), 1)) {
          give_up(false);
        }
        continue;
      }
    }
    if (got != platform::Lock::taken) {
      give_up(got == platform::Lock::busy);
    }
    return;
  }
}

// The ticket of the run just ahead of `ticket` in the queue, if any.
std::optional<long long> RunLock::run_ahead(long long ticket) {
  long long low = std::max(0LL, ticket - kLookBack);
  long long high = ticket;
  if (low == high || !places_held(low, high)) {
    return std::nullopt;
  }
  // A place of [low, high) is held; the highest such is sought.
  while (high - low > 1) {
    long long middle = low + (high - low) / 2;
    if (places_held(middle, high)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

// Whether another run holds a place of the tickets [from, to).
bool RunLock::places_held(long long from, long long to) {
  platform::Lock got = platform::lock_range(fd_, place_of(from), to - from, 0);
  if (got == platform::Lock::taken &&
      !platform::unlock_range(fd_, place_of(from), to - from)) {
    got = platform::Lock::failed;
  }
  if (got == platform::Lock::failed) {
    give_up(false);
  }
  return got == platform::Lock::busy;
}

// Milliseconds left until the deadline, rounded up; 0 once it has passed.
long RunLock::left_ms() const {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
  return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

// Says once that the run waits; false if it may not wait at all.
bool RunLock::say_waiting() {
  if (wait_seconds_ == 0) {
    return false;
  }
  if (!said_waiting_) {
    trace(kTraceLevel, "waiting for the run that holds %s\n", name_.c_str());
    // Whoever watches a run that seems to hang must see why while it waits.
    console().flush();
    said_waiting_ = true;
  }
  return true;
}

void RunLock::give_up(bool busy) {
  if (fd_ >= 0) {
    int error = errno;
    platform::close(fd_);
    fd_ = -1;
    errno = error;
  }
  if (busy) {
    fail(kBusyStatus,
         "?Another autoreg run holds %s; nothing done, the reply was not read\n",
         name_.c_str());
  }
  fail(1, "?Can not lock: %s\n", about(name_).c_str());
}

RunLock::~RunLock() {
  if (fd_ >= 0) {
    platform::close(fd_);
  }
}

}  // namespace autoreg
