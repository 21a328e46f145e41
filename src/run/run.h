#ifndef AUTOREG_RUN_RUN_H_
#define AUTOREG_RUN_RUN_H_

namespace autoreg {

// Handles one reply from standard input, or answers "--help" or "--version"
// given alone; returns the exit status.
int run(int argument_count, char** arguments);

}  // namespace autoreg

#endif  // AUTOREG_RUN_RUN_H_
