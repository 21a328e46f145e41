#!/usr/bin/env bash
# Builds autoreg in Release and benchmarks it (see bench/runner.cc):
#   1. whole runs on generated installations against cat copying the same files;
#   2. runs started at once on one installation against as many single runs,
#      on a tmpfs and on a disk, with the order in which they got the lock;
#   3. a small installation on a disk against the floor of writing its three
#      files, flushing each and their directory once, and the flushes of a run.
#
#   bash bench/run.sh [SIZES]      SIZES: comma-separated, default 1K,1M,10M,50M,100M
#
# RUNS (default 7) sets the repetitions of each, QUEUED (default 2,8,32) the
# numbers of runs started at once, OUT (default bench/results.md) where the
# tables go, BENCH_DIR where the memory-backed measurements are made (default:
# /dev/shm when it is a tmpfs, else TMPDIR or /tmp), DISK_DIR where the disk
# ones are (default: the build directory, which lies in the source tree).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$top/build-bench}
sizes=${1:-1K,1M,10M,50M,100M}
runs=${RUNS:-7}
queued=${QUEUED:-2,8,32}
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
disk_base=${DISK_DIR:-$build}

# Says what kind of file system directory $1 lies on.
where_is() {
  local kind
  # df names ext4 as such; stat -f knows it only as ext2/ext3.
  kind=$(df --output=fstype "$1" 2>/dev/null | tail -n 1)
  [ -n "$kind" ] || kind=$(stat -f -c %T "$1" 2>/dev/null || echo unknown)
  if [ "$kind" = tmpfs ]; then
    echo "a tmpfs: memory-backed, the disk plays no part"
  else
    echo "file system $kind, not memory-backed: the disk is part of both figures"
  fi
}

dir=$(mktemp -d "$base/autoreg-bench.XXXXXX")
disk=$(mktemp -d "$disk_base/autoreg-bench.XXXXXX")
parts=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-bench-parts.XXXXXX")
trap 'rm -rf "$dir" "$disk" "$parts"' EXIT
where=$(where_is "$dir")
disk_where=$(where_is "$disk")
case $disk_where in
a\ tmpfs*) echo "warning: DISK_DIR $disk_base is memory-backed" >&2 ;;
esac

bench() {
  "$build/autoreg_bench" --autoreg "$build/autoreg" --rmail "$build/rmail" \
    --runs "$runs" "$@"
}

echo "== large files in $dir ($where)"
bench --dir "$dir/large" --sizes "$sizes" --out "$parts/large" --where "$where"
echo "== runs started at once in $dir ($where)"
bench --dir "$dir/queued" --sizes 1K --queued "$queued" --out "$parts/queued-memory" \
  --where "$where"
echo "== runs started at once in $disk ($disk_where)"
bench --dir "$disk/queued" --sizes 1K --queued "$queued" --out "$parts/queued-disk" \
  --where "$disk_where"
echo "== a small installation in $disk ($disk_where)"
bench --dir "$disk/small" --sizes 1K --flush-floor --out "$parts/small-disk" \
  --where "$disk_where"

{
  echo "# Benchmark figures"
  echo
  echo "## Whole runs against cat"
  echo
  cat "$parts/large"
  echo
  echo "## Runs started at once on one installation, memory-backed"
  echo
  cat "$parts/queued-memory"
  echo
  echo "## Runs started at once on one installation, on a disk"
  echo
  cat "$parts/queued-disk"
  echo
  echo "## A small installation on a disk, against the flush floor"
  echo
  cat "$parts/small-disk"
} >"$out"
echo "== figures written to $out"
