#ifndef AUTOREG_RUN_RUN_H_
#define AUTOREG_RUN_RUN_H_

namespace autoreg {

// Handles one reply from standard input; returns the exit status.
int run(int argument_count);

}  // namespace autoreg

#endif  // AUTOREG_RUN_RUN_H_
