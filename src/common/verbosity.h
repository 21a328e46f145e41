#ifndef AUTOREG_COMMON_VERBOSITY_H_
#define AUTOREG_COMMON_VERBOSITY_H_

namespace autoreg {

// How much progress is traced: a trace of level L prints when verbosity >= |L|.
extern int verbosity;

}  // namespace autoreg

#endif  // AUTOREG_COMMON_VERBOSITY_H_
