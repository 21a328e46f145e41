#!/usr/bin/env bash
# The robustness checks alone: the whole suite under the sanitizers, the fault
# sweep on each platform with its figures, and each fuzz target for a bounded
# time, beside the others. tests/run-all.sh runs the same steps. The last line
# counts them:
#   suites: N passed, N failed, N skipped
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tests/packages.sh"
. "$top/tests/suites.sh"

packages_install
compiler_cache
waiting_suites
robustness_suites
suites_finish
