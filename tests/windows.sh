#!/usr/bin/env bash
# Builds the program and its tests for Windows with mingw-w64 and runs the
# whole suite under wine, in build-win/.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-win"
jobs=$(nproc 2>/dev/null || echo 2)
# wine keeps the Windows names as Unix names in the locale's character set:
# the names of any script that the tests use need UTF-8 there, whatever the
# caller's locale is.
export LC_ALL=C.UTF-8

echo "== Windows build and tests (mingw-w64, wine)"
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DAUTOREG_TESTS=ON -DAUTOREG_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

# ctest starts every program through wine, in the build's own prefix.
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
# Wait for that prefix's wineserver to go, so that nothing outlives the run.
WINEPREFIX="$build/wine-prefix" wineserver -w || true
exit "$status"
