// One run per installation at a time. Each run takes an exclusive lock on the
// file "autoreg.lck" in the installation directory before it touches the
// message file or any configuration file, and holds it to its end. The lock
// file is created when missing and never removed; its content does not
// matter. The system drops the lock when the process ends, however it ends,
// so a killed run never leaves it held, and rmail does not inherit it.
#ifndef AUTOREG_REPLY_RUN_LOCK_H_
#define AUTOREG_REPLY_RUN_LOCK_H_

#include <optional>
#include <string>

#include "settings/settings.h"

namespace autoreg {

// The status of a run that gave up waiting for another: EX_TEMPFAIL, so that
// a mail system that pipes replies in keeps the reply and tries again later.
constexpr int kBusyStatus = 75;

// How long a run waits for the lock when AUTOREG_WAIT is not set.
constexpr long kDefaultWaitSeconds = 60;

// The seconds that an AUTOREG_WAIT value stands for: a whole number from 0
// to 86400, leading zeros allowed; nothing for any other text.
std::optional<long> parse_wait_seconds(const std::string& text);

// The lock, held until the object goes or the process ends.
class RunLock {
 public:
  // Takes the lock of the installation, waiting for up to the AUTOREG_WAIT
  // seconds; prints a message and ends the run when it cannot.
  explicit RunLock(const Settings& settings);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace autoreg

#endif  // AUTOREG_REPLY_RUN_LOCK_H_
