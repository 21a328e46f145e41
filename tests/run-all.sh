#!/usr/bin/env bash
# The test command: builds and runs every test of the project, suite by
# suite: native (ctest but the fault sweep, the documentation's checks among
# them), man, windows, fresh (tests/fresh_machine.sh), package
# (tests/package.sh), bench (bench/smoke.sh), then the robustness suites
# sanitize and sweep (tests/suites.sh); mail (tests/host_mail.sh), fuzz and
# winsweep, which mostly wait, run beside them from the start and are shown
# last. Each suite builds in a directory of its own, so that no suite depends
# on another or on their order. AUTOREG_SUITES=a,b chooses some. It first
# installs what the suites need (tests/packages.sh)
# where it may; a suite whose packages are still missing is skipped and says
# so, which fails the run in CI. A failing suite does not stop the others;
# the last line counts them:
#   suites: N passed, N failed, N skipped
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
. "$top/tests/packages.sh"
. "$top/tests/suites.sh"

native_suite() {
  echo "== native build and tests"
  cmake -S "$top" -B "$top/build" -DAUTOREG_TESTS=ON -DAUTOREG_WERROR=ON >/dev/null
  cmake --build "$top/build" -j "$jobs"
  # The sweep suite runs the fault sweep, on a build of its own.
  ctest --test-dir "$top/build" --output-on-failure -j "$(ctest_jobs)" -LE sweep
}

man_suite() {
  echo "== manual page check"
  bash "$top/tests/docs/man_lint.sh" "$top/man/autoreg.8.in" "$top/man/autoreg-from-mail.8.in"
}

host_mail_suite() {
  echo "== delivery through the host's mail server"
  BUILD_DIR=$top/build-mail bash "$top/tests/host_mail.sh"
}

package_suite() {
  echo "== the Debian package and the Windows zip"
  bash "$top/tests/package.sh"
}

bench_smoke() {
  echo "== the benchmark's smoke run"
  bash "$top/bench/smoke.sh"
}

packages_install
compiler_cache

run_suite_beside mail 'delivery through the host mail server' host_mail_suite
waiting_suites
run_suite native 'native suite' native_suite
# The native suite lints the page too, where mandoc is installed; this step
# makes a missing mandoc a skipped suite, which CI does not allow.
run_suite man 'manual page check' man_suite
run_suite windows 'Windows suite' windows_suite
run_suite fresh 'fresh-machine check' bash "$top/tests/fresh_machine.sh"
run_suite package 'package check' package_suite
run_suite bench 'benchmark smoke run' bench_smoke
robustness_suites

suites_finish
