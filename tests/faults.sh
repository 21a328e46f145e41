#!/usr/bin/env bash
# The robustness checks: the whole suite under the sanitizers, the fault sweep
# with its figures, and each fuzz target for a bounded time. tests/run-all.sh
# runs the same steps last.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tests/packages.sh"

packages_install

if suite_ready sanitize 'sanitizer suite'; then
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  bash "$top/tests/sanitize.sh"
fi

if [ "$(uname -s)" != Linux ]; then
  echo "== fault sweep skipped: needs the GNU dynamic loader's LD_PRELOAD"
elif suite_ready sweep 'fault sweep'; then
  echo "== fault sweep"
  bash "$top/tests/sweep.sh"
fi

if suite_ready fuzz 'fuzzing'; then
  echo "== fuzzing"
  bash "$top/tests/fuzz.sh"
fi

packages_finish
