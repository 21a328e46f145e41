// Runs of the program whose peak memory is measured on the run alone, by the
// small parent support/peak_memory-posix.cc: a test that forked the run itself
// would count its own pages, which the child holds until its exec. POSIX only.
#ifndef AUTOREG_TESTS_SUPPORT_PEAK_MEMORY_H_
#define AUTOREG_TESTS_SUPPORT_PEAK_MEMORY_H_

#include <string>

#include "support/process.h"
#include "support/sample_site.h"

namespace autoreg::testing {

// The most that a run may hold at once. The address sanitizer's shadow
// memory and quarantine come on top; what matters there is that the run stays
// bounded, not the figure.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakBoundKib = 8 * 16 * 1024;
#else
constexpr long kPeakBoundKib = 16 * 1024;
#endif

// Runs autoreg in `site` on `input` as SampleSite::run does, `before_program`
// in the child first (it may set standard input, or an alarm, which the
// parent hands on to the run), and puts the run's peak resident set in KiB
// into `peak_kib` (0 where it was not measured).
ProcessResult run_measured(const SampleSite& site, const std::string& input,
                           const BeforeProgram& before_program, long& peak_kib);

}  // namespace autoreg::testing

#endif  // AUTOREG_TESTS_SUPPORT_PEAK_MEMORY_H_
