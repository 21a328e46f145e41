#!/usr/bin/env bash
# Builds and runs every test of the project.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

echo "== native build and tests"
cmake -S "$top" -B "$top/build" -DAUTOREG_WERROR=ON >/dev/null
cmake --build "$top/build" -j "$jobs"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"

echo "== delivery through the host's mail server"
bash "$top/tests/host_mail.sh"

# The Windows suite needs tools that .ci/run installs. Run by hand without
# them it is skipped and says so; in CI their absence is a failure.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null &&
  [ -e /usr/src/googletest/CMakeLists.txt ]; then
  bash "$top/tests/windows.sh"
elif [ -n "${CI:-}" ]; then
  echo "Windows suite: mingw-w64, wine or the googletest sources are missing"
  exit 1
else
  echo "== Windows suite skipped: needs g++-mingw-w64-x86-64, wine and googletest"
fi

echo "== sanitizers, fault sweep and fuzzing"
bash "$top/tests/faults.sh"
