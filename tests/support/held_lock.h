// The lock of an installation held by the test itself, as another run would
// hold it: the lock belongs to an open of the file, so one held here stops a
// run just as a run in another process does.
#ifndef AUTOREG_TESTS_SUPPORT_HELD_LOCK_H_
#define AUTOREG_TESTS_SUPPORT_HELD_LOCK_H_

#include <string>

#include "platform/platform.h"

namespace autoreg::testing {

class HeldLock {
 public:
  explicit HeldLock(const std::string& lock_file)
      : fd_(platform::open_lock_file(lock_file, 0600).fd) {
    taken_ = fd_ >= 0 && platform::lock(fd_, 0) == platform::Lock::taken;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool taken() const { return taken_; }

  void release() {
    if (fd_ >= 0) {
      platform::close(fd_);
    }
    fd_ = -1;
    taken_ = false;
  }

 private:
  int fd_;
  bool taken_ = false;
};

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_HELD_LOCK_H_
