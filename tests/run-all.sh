#!/usr/bin/env bash
# Builds and runs every test of the project. It first installs what the
# suites need (tests/packages.sh) where it may; a suite whose packages are
# still missing is skipped and says so, which fails the run in CI.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
. "$top/tests/packages.sh"
. "$top/tests/suites.sh"

packages_install

if suite_ready native 'native suite'; then
  echo "== native build and tests"
  cmake -S "$top" -B "$top/build" -DAUTOREG_TESTS=ON -DAUTOREG_WERROR=ON >/dev/null
  cmake --build "$top/build" -j "$jobs"
  ctest --test-dir "$top/build" --output-on-failure -j "$jobs"
fi

# The native suite lints the page too, where mandoc is installed; this step
# makes a missing mandoc a skipped suite, which CI does not allow.
if suite_ready man 'manual page check'; then
  echo "== manual page check"
  bash "$top/tests/docs/man_lint.sh" "$top/man/autoreg.8.in"
fi

if suite_ready mail 'delivery through the host mail server'; then
  echo "== delivery through the host's mail server"
  bash "$top/tests/host_mail.sh"
fi

if suite_ready windows 'Windows suite'; then
  bash "$top/tests/windows.sh"
fi

if suite_ready fresh 'fresh-machine check'; then
  bash "$top/tests/fresh_machine.sh"
fi

robustness_suites

packages_finish
