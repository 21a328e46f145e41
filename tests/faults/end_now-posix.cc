/*
 * Kills the process with SIGKILL; _Exit keeps the no-return promise should kill return.
 */
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "faults/fault_plan.h"

namespace autoreg::faults {

void end_process_now() {
  kill(getpid(), SIGKILL);
  std::_Exit(kKilledStatus);
}

}  // namespace autoreg::faults
