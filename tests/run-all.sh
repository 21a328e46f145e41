#!/usr/bin/env bash
# Builds and runs every test of the project.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

echo "== native build and tests"
cmake -S "$top" -B "$top/build" -DAUTOREG_WERROR=ON >/dev/null
cmake --build "$top/build" -j "$jobs"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"

bash "$top/tests/windows.sh"

echo "== sanitizers, fault sweep and fuzzing"
bash "$top/tests/faults.sh"
