// The program's calls of the platform layer, each handed on to the
// system's own (os.h): one definition for each entry of platform/calls.def.
// A test build may link a layer of its own in this file's place.
#include "platform/os.h"

namespace autoreg::platform {

#define AUTOREG_CALL(Result, Name, Params, Args, Fault) \
  Result Name Params {                                  \
    return os::Name Args;                               \
  }
#include "platform/calls.def"

}  // namespace autoreg::platform
