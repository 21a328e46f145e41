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
// inside one, so no run leaves a process behind. A Windows run starts with no
// step of the test's own before its program.
void adopt_orphans() {}
testing::BeforeProgram own_group() {
  return {};
}
void wait_for_orphans(long, const std::string&) {}

bool give_away(const std::string&) {
  return false;
}

bool give_to_installation_user(const std::string&) {
  return false;
}

bool installation_user_reaches(const std::string&) {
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
