/*
 * Has the small measuring parent start the program and leave the peak in a scratch file, read back
 * before the directory is removed.
 */
#include "support/peak_memory.h"

#include <cstdlib>
#include <filesystem>

#include "support/scratch.h"

namespace autoreg::testing {

ProcessResult run_measured(const SampleSite& site, const std::string& input,
                           const BeforeProgram& before_program, long& peak_kib) {
  ScratchDir scratch;
  std::string peak = scratch.file("peak");
  ProcessResult result = run_process(AUTOREG_PEAK_MEMORY, {peak, AUTOREG_PROGRAM},
                                     {"VELKOR=" + site.path().string()}, input,
                                     site.path().string(), before_program);
  // read_file throws on a missing file, so a run that left none is caught first.
  peak_kib = std::filesystem::exists(peak) ? std::atol(read_file(peak).c_str()) : 0;
  return result;
}

}  // namespace autoreg::testing
