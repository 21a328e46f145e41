# shellcheck shell=bash
# The robustness suites, sourced by tests/run-all.sh (which runs them last)
# and tests/faults.sh (which runs only them), after tests/packages.sh: the
# whole suite under the sanitizers, the fault sweep on each platform, and
# each fuzz target for a bounded time.
robustness_suites() {
  run_suite sanitize 'sanitizer suite' sanitizer_suite
  run_suite sweep 'posix fault sweep' posix_sweep
  run_suite winsweep 'Windows fault sweep' windows_sweep
  run_suite fuzz 'fuzzing' fuzzing
}

sanitizer_suite() {
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  bash "$top/tests/sanitize.sh"
}

posix_sweep() {
  if [ "$(uname -s)" != Linux ]; then
    echo "== posix fault sweep skipped: needs the GNU dynamic loader's LD_PRELOAD"
    return 77
  fi
  echo "== fault sweep, posix: the preloaded injector and the fault layer"
  bash "$top/tests/sweep.sh" posix
}

windows_sweep() {
  echo "== fault sweep, windows: the fault layer under wine"
  bash "$top/tests/sweep.sh" windows
}

fuzzing() {
  echo "== fuzzing"
  bash "$top/tests/fuzz.sh"
}
