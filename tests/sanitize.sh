#!/usr/bin/env bash
# Builds the whole project and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs every test there.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ASAN_BUILD_DIR:-$top/build-asan}
jobs=$(nproc 2>/dev/null || echo 2)

# Unoptimised, with line numbers for the reports: optimised, the instrumented
# code draws false "may be used uninitialized" warnings from GCC.
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DAUTOREG_SANITIZE=ON -DAUTOREG_TESTS=ON \
  -DAUTOREG_BENCH=OFF -DAUTOREG_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
# Any report ends the program that made it with a failure.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"
