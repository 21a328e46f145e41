#!/usr/bin/env bash
# The robustness checks: the whole suite under the sanitizers, the fault sweep
# with its figures, and each fuzz target for a bounded time.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
jobs=$(nproc 2>/dev/null || echo 2)
. "$top/tests/packages.sh"

packages_install

if suite_ready sanitize 'sanitizer suite'; then
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  bash "$top/tests/sanitize.sh"
fi

if [ "$(uname -s)" != Linux ]; then
  echo "== fault sweep skipped: needs the GNU dynamic loader's LD_PRELOAD"
elif suite_ready sweep 'fault sweep'; then
  echo "== fault sweep"
  cmake -S "$top" -B "$build" >/dev/null
  cmake --build "$build" -j "$jobs" --target fault_sweep >/dev/null
  log=$(mktemp)
  status=0
  ctest --test-dir "$build" -R '^fault_sweep$' --output-on-failure -V >"$log" 2>&1 ||
    status=$?
  sed -n 's/^[0-9]*: //p' "$log" | grep -vE '^(Test command|Working Directory|Test timeout)' || true
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    echo "fault sweep FAILED"
    exit 1
  fi
fi

if suite_ready fuzz 'fuzzing'; then
  echo "== fuzzing"
  bash "$top/tests/fuzz.sh"
fi
packages_finish
