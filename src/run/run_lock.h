// One run per installation at a time, served in the order the runs came.
//
// Each run takes the run's lock, an exclusive lock on the file "autoreg.lck"
// in the installation directory, before it touches the message file or any
// configuration file, and holds it to its end. The lock file is created when
// missing and never removed. Every lock below belongs to the open file, so
// the system drops them all when the process ends, however it ends: a killed
// run never leaves anything held, and rmail does not inherit them.
//
// The run's lock alone keeps runs apart, but the system wakes every run that
// waits for it at once and lets chance pick one. So the runs queue in front
// of it, through locks on single bytes of the same file, which the system
// keeps apart from the run's lock:
//
//   1. Ticket. The file begins with a counter, 20 decimal digits and a line
//      end (missing or unreadable: 0). Under a lock on those 21 bytes a run
//      reads it, writes it back plus one, and lets go: the old value is its
//      ticket. Tickets wrap round far below the offsets' limits. Those bytes
//      are held for a moment only; a run that finds them held for longer
//      (their holder stopped or swapped out) waits for them as for the run's
//      lock, to the same deadline.
//   2. Place. The run locks byte 2^40 + ticket, its place in the queue, and
//      holds it to its end.
//   3. Turn. It looks for the run just ahead of it: the highest ticket below
//      its own, at most 4096 back, whose place is held (a binary search of
//      trial locks over ranges of places). With one, it waits for that place
//      to be let go, and then looks again: the run ahead has either ended or
//      been killed while it waited, and in that case another is still ahead.
//      With none ahead, it waits for the run's lock itself.
//
// So each waiting run waits on one other, and each release wakes one run:
// the next in the queue, within a millisecond or two. Nothing in the queue
// is ever needed for the lock to be right: a counter that was damaged, or a
// run of another kind that holds the run's lock without a place, costs at
// most the order of service.
//
// Every wait ends at the run's deadline (AUTOREG_WAIT seconds from the start
// of the lock). A run that must wait says so once; one whose deadline passes
// gives up with kBusyStatus. On Windows a lock file that another program holds
// open for itself alone counts as held, and is tried again until the deadline;
// so, once the lock is taken, does a message file that another program holds
// open (the rmail of a killed run) or that waits to be deleted.
#ifndef AUTOREG_RUN_RUN_LOCK_H_
#define AUTOREG_RUN_RUN_LOCK_H_

#include <chrono>
#include <optional>
#include <string>

#include "platform/platform.h"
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
  int open_lock_file();
  long long take_place();
  platform::Lock lock_counter();
  void wait_turn(long long ticket);
  std::optional<long long> run_ahead(long long ticket);
  bool places_held(long long from, long long to);
  long left_ms() const;
  bool say_waiting();
  [[noreturn]] void give_up(bool busy);
  void wait_for_message_file(const std::string& message_file);
  [[noreturn]] void give_up_for(const std::string& message_file);

  std::string name_;
  long wait_seconds_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  bool said_waiting_ = false;
  int fd_ = -1;
};

}  // namespace autoreg

#endif  // AUTOREG_RUN_RUN_LOCK_H_
