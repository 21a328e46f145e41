#include "faults/fault_plan.h"
#include "faults/sweep_host.h"

namespace autoreg::faults {

const char* platform_name() {
  return "windows";
}

bool was_killed(const testing::ProcessResult& result) {
  return result.status == kKilledStatus;
}

// The sweep interrupts only runs that it preloads, which Windows has not.
bool was_interrupted(const testing::ProcessResult&) {
  return false;
}

// The layer ends a run only between platform calls, and rmail is waited for
// inside one, so no run leaves a process behind.
void adopt_orphans() {}
void wait_for_orphans() {}

bool give_away(const std::string&) {
  return false;
}

std::string owner_of(const std::string&) {
  return "";
}

void give_extras(const std::string&, bool) {}

std::string extras_of(const std::string&) {
  return "";
}

}  // namespace autoreg::faults
