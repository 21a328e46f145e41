#!/usr/bin/env bash
# The fault sweep (tests/faults/), with its figures. Linux only.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target fault_sweep >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir "$build" -R '^fault_sweep$' --output-on-failure -V >"$log" 2>&1 ||
  status=$?
sed -n 's/^[0-9]*: //p' "$log" | grep -vE '^(Test command|Working Directory|Test timeout)' || true
if [ "$status" -ne 0 ]; then
  echo "fault sweep FAILED"
  exit 1
fi
