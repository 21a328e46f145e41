// The sample rmail from its arguments to its exit status, apart from its
// main, so that the command interpreter of the Windows fault sweep can
// deliver as rmail does in its own process (tests/faults/comspec-win32.cc).
#ifndef AUTOREG_EXAMPLES_RMAIL_H_
#define AUTOREG_EXAMPLES_RMAIL_H_

namespace rmail {

// Delivers as "rmail USER -iFILE" does, given the arguments of its main, and
// gives the status that rmail exits with.
int run(int argc, char** argv);

}  // namespace rmail

#endif  // AUTOREG_EXAMPLES_RMAIL_H_
