#!/usr/bin/env bash
# The benchmark at its small sizes only: proves that it still builds, runs and
# checks every run's result. Its figures are not kept.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tests/support/shell.sh"
test_begin "bench smoke"
scratch_dir autoreg-bench-smoke
out=$scratch/results.md
RUNS=${RUNS:-3} QUEUED=${QUEUED:-2,8} OUT=$out bash "$top/bench/run.sh" 1K,1M
