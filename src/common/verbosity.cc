#include "common/verbosity.h"

namespace autoreg {

int verbosity = 0;

}  // namespace autoreg
