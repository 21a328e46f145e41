/*
 * Ends the process through TerminateProcess, with _Exit behind it should that return.
 */
#include <windows.h>

#include <cstdlib>

#include "faults/fault_plan.h"

namespace autoreg::faults {

void end_process_now() {
  TerminateProcess(GetCurrentProcess(), kKilledStatus);
  std::_Exit(kKilledStatus);
}

}  // namespace autoreg::faults
