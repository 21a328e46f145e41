#!/usr/bin/env bash
# The robustness checks: the whole suite under the sanitizers, the fault sweep
# with its figures, and each fuzz target for a bounded time.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
jobs=$(nproc 2>/dev/null || echo 2)

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$top/tests/sanitize.sh"

# Runs the ctest tests matching $2 in build directory $1 and prints their
# output; the figures of each sweep are summed into one line for platform $3.
# Fails when a sweep failed or any of its points did not hold.
run_sweeps() {
  local log status=0 start=$SECONDS
  log=$(mktemp)
  ctest --test-dir "$1" -R "$2" --output-on-failure -V >"$log" 2>&1 || status=$?
  sed -n 's/^[0-9]*: //p' "$log" | grep -vE '^(Test command|Working Directory|Test timeout)' || true
  awk -v platform="$3" -v seconds=$((SECONDS - start)) '
    / fault points tried: / { gsub(/,/, ""); tried += $(NF - 2); held += $NF }
    END {
      printf "%s: fault points tried: %d, held: %d\n", platform, tried, held
      printf "(%s sweeps: %d s)\n", platform, seconds
    }' <(sed -n 's/^[0-9]*: //p' "$log")
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    echo "$3 fault sweep FAILED"
    exit 1
  fi
}

echo "== fault sweep, posix: the preloaded injector and the fault layer"
if [ "$(uname -s)" = Linux ]; then
  cmake -S "$top" -B "$build" -DAUTOREG_FAULT_LAYER=ON >/dev/null
  cmake --build "$build" -j "$jobs" --target fault_sweep autoreg_faulty >/dev/null
  FAULT_SWEEP_JOBS=$jobs run_sweeps "$build" '^fault_sweep' posix
else
  echo "(needs the GNU dynamic loader's LD_PRELOAD; skipped)"
fi

# The Windows sweep has a build directory of its own, so that the Windows
# suite does not run it.
echo "== fault sweep, windows: the fault layer under wine"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null &&
  [ -e /usr/src/googletest/CMakeLists.txt ]; then
  win_build=${WIN_FAULTS_BUILD_DIR:-$top/build-win-faults}
  cmake -S "$top" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
    -DAUTOREG_WERROR=ON -DAUTOREG_FAULT_LAYER=ON >/dev/null
  cmake --build "$win_build" -j "$jobs" --target fault_sweep autoreg_faulty wine_prefix \
    >/dev/null
  FAULT_SWEEP_JOBS=$jobs run_sweeps "$win_build" '^fault_sweep_layer$' windows
  WINEPREFIX="$win_build/wine-prefix" wineserver -w || true
elif [ -n "${CI:-}" ]; then
  echo "Windows fault sweep: mingw-w64, wine or the googletest sources are missing"
  exit 1
else
  echo "(needs g++-mingw-w64-x86-64, wine and googletest; skipped)"
fi

echo "== fuzzing"
bash "$top/tests/fuzz.sh"
