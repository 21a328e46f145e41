#!/usr/bin/env bash
# The benchmark at its small sizes only: proves that it still builds, runs and
# checks every run's result. Its figures are not kept.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp "${TMPDIR:-/tmp}/autoreg-bench-smoke.XXXXXX")
trap 'rm -f "$out"' EXIT
RUNS=${RUNS:-3} QUEUED=${QUEUED:-2,8} OUT=$out bash "$top/bench/run.sh" 1K,1M
