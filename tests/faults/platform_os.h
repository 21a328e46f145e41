// The platform layer of the system under its own namespace,
// autoreg::platform_os: the fault layer's platform source is compiled with
// the definition platform=platform_os, and this declares what it defines.
// Include it before anything that includes platform/platform.h: it renames
// the header's namespace, then lets the header be included again as itself.
#ifndef AUTOREG_TESTS_FAULTS_PLATFORM_OS_H_
#define AUTOREG_TESTS_FAULTS_PLATFORM_OS_H_

#ifdef AUTOREG_PLATFORM_PLATFORM_H_
#error "faults/platform_os.h must come before platform/platform.h"
#endif

#define platform platform_os
#include "platform/platform.h"
#undef platform
#undef AUTOREG_PLATFORM_PLATFORM_H_

#endif  // AUTOREG_TESTS_FAULTS_PLATFORM_OS_H_
