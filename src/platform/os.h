// The system's own calls, one for each call of platform.h and alike in all
// but their namespace, autoreg::os: both are declared from the one list,
// platform/calls.def. The platform sources of the system define them;
// platform.cc hands each call of the program on to them, and a test build
// that puts a layer of its own between the two (the fault layer,
// tests/faults/seam_layer.cc) takes platform.cc's place at the link. Only
// those three kinds of file include this header.
#ifndef AUTOREG_PLATFORM_OS_H_
#define AUTOREG_PLATFORM_OS_H_

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace autoreg::os {

using platform::Becoming;
using platform::Delivery;
using platform::Dir;
using platform::InterruptSlot;
using platform::kInterruptSlots;
using platform::kStdin;
using platform::kStdout;
using platform::Link;
using platform::Lock;
using platform::Opened;
using platform::OpenFile;
using platform::OutputSink;
using platform::Owner;
using platform::path_in;

#include "platform/calls.def"

// The system takes names as C strings: a NUL byte, which a settings file may
// hold, would cut the name short and lead to another file or program.
inline bool nameable(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace autoreg::os

#endif  // AUTOREG_PLATFORM_OS_H_
