# shellcheck shell=bash
# The robustness suites, sourced by tests/run-all.sh (which runs them last)
# and tests/faults.sh (which runs only them), after tests/packages.sh: the
# whole suite under the sanitizers, the fault sweep on each platform, and
# each fuzz target for a bounded time.
robustness_suites() {
  if suite_ready sanitize 'sanitizer suite'; then
    echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    bash "$top/tests/sanitize.sh"
  fi

  if [ "$(uname -s)" != Linux ]; then
    echo "== posix fault sweep skipped: needs the GNU dynamic loader's LD_PRELOAD"
  elif suite_ready sweep 'posix fault sweep'; then
    echo "== fault sweep, posix: the preloaded injector and the fault layer"
    bash "$top/tests/sweep.sh" posix
  fi

  if suite_ready winsweep 'Windows fault sweep'; then
    echo "== fault sweep, windows: the fault layer under wine"
    bash "$top/tests/sweep.sh" windows
  fi

  if suite_ready fuzz 'fuzzing'; then
    echo "== fuzzing"
    bash "$top/tests/fuzz.sh"
  fi
}
