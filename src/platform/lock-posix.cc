// The run's lock, the queue's byte locks and the timer that bounds a wait,
// on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix.h"

namespace autoreg::os {

namespace {

#ifdef F_OFD_SETLK
// Locks of the open file, not of the process: they go with the descriptor,
// as flock's do, and no other open in the same process shares them.
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kSetLockWaiting = F_OFD_SETLKW;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kSetLockWaiting = F_SETLKW;
#endif

// Once the wait is over the timer rings again at this interval, in case the
// first ring came just before the lock call began to block.
constexpr long kRingAgainMs = 5;

volatile sig_atomic_t wait_over;

void on_wait_timer(int) {
  wait_over = 1;
}

timeval microseconds_as_timeval(long long us) {
  timeval value;
  value.tv_sec = static_cast<time_t>(us / 1000000);
  value.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return value;
}

timeval as_timeval(long ms) {
  return microseconds_as_timeval(static_cast<long long>(ms) * 1000);
}

long long microseconds_of(const timeval& value) {
  return static_cast<long long>(value.tv_sec) * 1000000 + value.tv_usec;
}

long long microseconds_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Sets again the alarm that the caller had set before the wait took the
// timer over (`caller`, taken at `began`), so that it still rings: at its
// time, or at once where that fell within the wait.
void ring_for_caller(const itimerval& caller, long long began) {
  long long left = microseconds_of(caller.it_value);
  if (left == 0) {
    return;
  }
  left = std::max(left - (microseconds_now() - began), 1LL);
  itimerval again{caller.it_interval, microseconds_as_timeval(left)};
  setitimer(ITIMER_REAL, &again, nullptr);
}

bool is_busy(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}

// Makes the blocking `request` (a lock call that returns 0 or -1) give up
// after `wait_ms`: a timer's SIGALRM, caught without SA_RESTART, interrupts
// it. Only this wait hears that signal; the handlers of the signals that end
// the run stay as they are.
int request_until(long wait_ms, int (*request)(int fd, void* what), int fd, void* what) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_wait_timer;
  sigemptyset(&action.sa_mask);
  struct sigaction previous;
  sigset_t alarm_only, mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  if (sigaction(SIGALRM, &action, &previous) != 0) {
    return -1;
  }
  sigprocmask(SIG_UNBLOCK, &alarm_only, &mask);
  wait_over = 0;
  itimerval timer{as_timeval(kRingAgainMs), as_timeval(wait_ms)};
  itimerval caller{};
  long long began = microseconds_now();
  int result = setitimer(ITIMER_REAL, &timer, &caller);
  int error = errno;
  if (result == 0) {
    do {
      result = request(fd, what);
      error = errno;
    } while (result != 0 && error == EINTR && !wait_over);
  }
  // Stopped with the alarm unblocked: a ring still on its way is heard here.
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  ring_for_caller(caller, began);
  if (result != 0 && error == EINTR) {
    error = EWOULDBLOCK;
  }
  errno = error;
  return result;
}

int flock_waiting(int fd, void*) {
  return flock(fd, LOCK_EX);
}

int fcntl_waiting(int fd, void* what) {
  return fcntl(fd, kSetLockWaiting, static_cast<struct flock*>(what));
}

// What a lock call that returned `result` came to.
Lock lock_result(int result) {
  if (result == 0) {
    return Lock::taken;
  }
  return is_busy(errno) ? Lock::busy : Lock::failed;
}

struct flock byte_range(short type, long long offset, long long length) {
  struct flock range;
  std::memset(&range, 0, sizeof range);
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  return range;
}

}  // namespace

Lock lock(int fd, long wait_ms) {
  // flock belongs to the open file, which no child shares (close-on-exec), and
  // goes with the process however it ends.
  if (wait_ms == 0) {
    return lock_result(retry([&] { return flock(fd, LOCK_EX | LOCK_NB); }));
  }
  return lock_result(request_until(wait_ms, flock_waiting, fd, nullptr));
}

Lock lock_range(int fd, long long offset, long long length, long wait_ms) {
  struct flock range = byte_range(F_WRLCK, offset, length);
  if (wait_ms == 0) {
    return lock_result(retry([&] { return fcntl(fd, kSetLock, &range); }));
  }
  return lock_result(request_until(wait_ms, fcntl_waiting, fd, &range));
}

bool unlock_range(int fd, long long offset, long long length) {
  struct flock range = byte_range(F_UNLCK, offset, length);
  return retry([&] { return fcntl(fd, kSetLock, &range); }) == 0;
}

long read_at(int fd, long long offset, char* buffer, std::size_t size) {
  return retry([&] { return pread(fd, buffer, size, static_cast<off_t>(offset)); });
}

bool write_at(int fd, long long offset, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done =
        retry([&] { return pwrite(fd, data, size, static_cast<off_t>(offset)); });
    if (done <= 0) {
      return false;
    }
    data += done;
    offset += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace autoreg::os
