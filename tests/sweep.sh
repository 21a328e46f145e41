#!/usr/bin/env bash
# The fault sweep (tests/faults/) on one platform, with its figures:
#
#   bash tests/sweep.sh posix     the preloaded injector and the fault layer (Linux),
#                                 in build-faults/
#   bash tests/sweep.sh windows   the fault layer under wine, in build-win-faults/
#
# Each sweep runs its points on every core: the posix one four at a time on
# each, the one under wine at least eight at a time (FAULT_SWEEP_JOBS sets
# how many in all).
# Prints "PLATFORM: fault points tried: N, held: N" and fails when a sweep
# failed or any of its points did not hold.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
platform=${1:-posix}

# Runs the ctest tests matching $2 in build directory $1 and prints their
# output; the figures of each sweep are summed into one line.
run_sweeps() {
  local log status=0 start=$SECONDS
  log=$(mktemp)
  ctest --test-dir "$1" -R "$2" -j 2 --output-on-failure -V >"$log" 2>&1 || status=$?
  sed -n 's/^[0-9]*: //p' "$log" | grep -vE '^(Test command|Working Directory|Test timeout)' || true
  awk -v platform="$platform" -v seconds=$((SECONDS - start)) '
    / fault points tried: / { gsub(/,/, ""); tried += $(NF - 2); held += $NF }
    END {
      printf "%s: fault points tried: %d, held: %d\n", platform, tried, held
      printf "(%s sweeps: %d s)\n", platform, seconds
    }' <(sed -n 's/^[0-9]*: //p' "$log")
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    echo "$platform fault sweep FAILED"
    exit 1
  fi
}

case $platform in
posix)
  # A build directory of its own, so that the native build keeps its cache and
  # runs neither sweep twice.
  build=${FAULTS_BUILD_DIR:-$top/build-faults}
  cmake -S "$top" -B "$build" -DAUTOREG_WERROR=ON -DAUTOREG_FAULT_LAYER=ON >/dev/null
  cmake --build "$build" -j "$jobs" --target fault_sweep autoreg_faulty >/dev/null
  FAULT_SWEEP_JOBS=${FAULT_SWEEP_JOBS:-$((4 * jobs))} run_sweeps "$build" '^fault_sweep' ;;
windows)
  # A build directory of its own, so that the Windows suite does not run it.
  build=${WIN_FAULTS_BUILD_DIR:-$top/build-win-faults}
  cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
    -DAUTOREG_WERROR=ON -DAUTOREG_FAULT_LAYER=ON >/dev/null
  cmake --build "$build" -j "$jobs" --target fault_sweep autoreg_faulty wine_prefix \
    >/dev/null
  # A run under wine spends much of its time starting processes and waiting
  # on the one wineserver, so that runs beyond the cores keep them busy.
  wine_jobs=$((jobs > 8 ? jobs : 8))
  FAULT_SWEEP_JOBS=${FAULT_SWEEP_JOBS:-$wine_jobs} run_sweeps "$build" '^fault_sweep_layer$'
  WINEPREFIX="$build/wine-prefix" wineserver -w || true ;;
*)
  echo "usage: bash tests/sweep.sh posix|windows"
  exit 2 ;;
esac
