// What the fault layer built into autoreg_faulty takes from its environment
// and how it ends a process, shared by the layer and the sweep that drives it.
#ifndef AUTOREG_TESTS_FAULTS_FAULT_PLAN_H_
#define AUTOREG_TESTS_FAULTS_FAULT_PLAN_H_

namespace autoreg::faults {

// "count:LOGFILE" numbers the platform calls into LOGFILE, one line
// "N NAME DETAIL" each, an open giving "PATH => fd=N"; "fail:N" fails the Nth
// call with the errno that fits it; "kill:N" ends the process at the Nth,
// before it takes effect; "short:N" has the Nth, a read or a write, move only
// half of its bytes at a time.
constexpr const char* kPlanVariable = "AUTOREG_FAULT_PLAN";

// When set, link_at answers `unsupported`, as on a file system without
// links; such calls are still numbered.
constexpr const char* kNoLinkVariable = "AUTOREG_FAULT_NOLINK";

// The exit status that a process ended by the layer has on Windows, where
// there is no signal to tell it by.
constexpr int kKilledStatus = 137;

// Ends the process at once: no destructor, handler or buffer flush runs.
[[noreturn]] void end_process_now();

}  // namespace autoreg::faults

#endif  // AUTOREG_TESTS_FAULTS_FAULT_PLAN_H_
