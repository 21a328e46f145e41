#!/usr/bin/env bash
# Builds autoreg in Release and times whole runs on generated installations
# against the floor of copying the same files with cat.
#
#   bash bench/run.sh [SIZES]      SIZES: comma-separated, default 1K,1M,10M,100M
#
# RUNS (default 7) sets the runs of each per size, OUT (default bench/results.md)
# where the table goes, BENCH_DIR where the installations are made (default: a
# fresh directory in /dev/shm when it is a tmpfs, else in TMPDIR or /tmp).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$top/build-bench}
sizes=${1:-1K,1M,10M,100M}
runs=${RUNS:-7}
out=${OUT:-$top/bench/results.md}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DAUTOREG_TESTS=OFF \
  -DAUTOREG_WERROR=ON >/dev/null
cmake --build "$build" --target autoreg rmail autoreg_bench -j "$(nproc 2>/dev/null || echo 2)" \
  >/dev/null

if [ -n "${BENCH_DIR:-}" ]; then
  base=$BENCH_DIR
elif [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
  base=/dev/shm
else
  base=${TMPDIR:-/tmp}
fi
kind=$(stat -f -c %T "$base" 2>/dev/null || echo unknown)
if [ "$kind" = tmpfs ]; then
  where="a tmpfs: memory-backed, the disk plays no part"
else
  where="a $kind file system, not memory-backed: the disk is part of both figures"
fi
dir=$(mktemp -d "$base/autoreg-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
echo "== benchmark in $dir ($where)"

"$build/autoreg_bench" --autoreg "$build/autoreg" --rmail "$build/rmail" --dir "$dir" \
  --sizes "$sizes" --runs "$runs" --out "$out" --where "$where"
echo "== figures written to $out"
