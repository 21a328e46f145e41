#!/usr/bin/env bash
# Builds the program and its tests for Windows with mingw-w64 and runs the
# whole suite under wine, in build-win/.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-win"
jobs=$(nproc 2>/dev/null || echo 2)

echo "== Windows build and tests (mingw-w64, wine)"
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DAUTOREG_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
# Let this prefix's wineserver go once the tests are done, so that nothing
# outlives the run.
wineserver -w || true
exit "$status"
