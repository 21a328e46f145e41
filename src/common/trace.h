// The progress traces: printed on the console, among the messages, on every
// run that reads a reply.
#ifndef AUTOREG_COMMON_TRACE_H_
#define AUTOREG_COMMON_TRACE_H_

#include "common/console.h"

namespace autoreg {

// How much progress is traced: a trace of level L prints when verbosity >= |L|.
extern int verbosity;

// The level of every trace the program makes; a run started with its name
// (every start but one with no argument vector at all) shows them all.
constexpr int kTraceLevel = 10;

// Prints formatted text when verbosity reaches the absolute value of `level`.
void trace(int level, const char* format, ...) AUTOREG_PRINTF(2, 3);

}  // namespace autoreg

#endif  // AUTOREG_COMMON_TRACE_H_
