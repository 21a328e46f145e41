#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from the committed seeds. FUZZ_SECONDS sets the time per target.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-25}
jobs=$(nproc 2>/dev/null || echo 2)

. "$top/tests/packages.sh"
if ! suite_ready fuzz 'fuzzing'; then
  packages_finish
  exit 0
fi
CXX=clang++ cmake -S "$top" -B "$build" -DAUTOREG_FUZZ=ON -DAUTOREG_TESTS=OFF -DAUTOREG_BENCH=OFF \
  -DAUTOREG_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
for target in settings reply edit_systems edit_perms edit_domain; do
  mkdir -p "$work/$target"
  echo "== fuzz_$target for ${seconds}s"
  # New inputs go to the scratch corpus; a failing input is kept in $build.
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -artifact_prefix="$build/crash-$target-" -print_final_stats=1 \
      "$work/$target" "$top/tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    tail -n 40 "$work/$target.log"
    echo "fuzz_$target FAILED; the input is in $build/crash-$target-*"
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|Done)' "$work/$target.log" || true
done
