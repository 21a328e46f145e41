# shellcheck shell=bash
# The suites that tests/run-all.sh and tests/faults.sh run, sourced by both
# after tests/packages.sh (which says what each needs and runs each with
# run_suite). Each builds in a directory of its own and runs its tests:
#   windows_suite       the program and its tests for Windows (mingw-w64),
#                       the whole suite under wine, in build-win/
#   waiting_suites      beside the suites after it: each fuzz target for a
#                       bounded time (build-fuzz/), and the fault sweep
#                       under wine (tests/sweep.sh: build-win-faults/)
#   robustness_suites   the whole suite under the sanitizers (build-asan/)
#                       and the posix fault sweep (tests/sweep.sh:
#                       build-faults/)

# The suites' builds differ in their options and directories, and many of
# their objects are compiled alike: where ccache is installed, every build
# takes them from one cache in the tree (build-ccache/, or CCACHE_DIR),
# without any suite reading another's build directory. Paths are hashed
# relative to each build, so that a clone's builds find them too.
compiler_cache() {
  command -v ccache >/dev/null || return 0
  export CCACHE_DIR=${CCACHE_DIR:-$top/build-ccache} CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=true
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
}

# How many tests ctest runs at once: the tests wait for their programs much
# of the time (under wine most of it), so each processor takes several, up
# to 16, past which the timed tests no longer have the machine they expect.
ctest_jobs() {
  local cores
  cores=$(nproc 2>/dev/null || echo 2)
  if [ $((4 * cores)) -lt 16 ]; then
    echo $((4 * cores))
  elif [ "$cores" -gt 16 ]; then
    echo "$cores"
  else
    echo 16
  fi
}

windows_suite() {
  local build=$top/build-win jobs status=0
  jobs=$(nproc 2>/dev/null || echo 2)
  echo "== Windows build and tests (mingw-w64, wine)"
  # wine keeps the Windows names as Unix names in the locale's character set:
  # the names of any script that the tests use need UTF-8 there, whatever the
  # caller's locale is.
  export LC_ALL=C.UTF-8
  cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
    -DAUTOREG_TESTS=ON -DAUTOREG_WERROR=ON >/dev/null
  cmake --build "$build" -j "$jobs"
  # ctest starts every program through wine, in the build's own prefix. Under
  # load wine now and then fails to start a program (the interpreter's 9009):
  # a test that fails is run once more, and fails the suite if it fails again.
  ctest --test-dir "$build" --output-on-failure -j "$(ctest_jobs)" --repeat until-pass:2 ||
    status=$?
  # Wait for that prefix's wineserver to go, so that nothing outlives the run.
  WINEPREFIX="$build/wine-prefix" wineserver -w || true
  return "$status"
}

# The fuzzers mostly wait out their time, and the sweep under wine waits for
# wine's process starts more than it computes: they run beside the suites
# that come after this, and are shown and counted at the end.
waiting_suites() {
  run_suite_beside fuzz 'fuzzing' fuzzing
  run_suite_beside winsweep 'Windows fault sweep' windows_sweep
}

robustness_suites() {
  run_suite sanitize 'sanitizer suite' sanitizer_suite
  run_suite sweep 'posix fault sweep' posix_sweep
}

sanitizer_suite() {
  local build=${ASAN_BUILD_DIR:-$top/build-asan} jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  # Unoptimised, with line numbers for the reports: optimised, the
  # instrumented code draws false "may be used uninitialized" warnings from GCC.
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DAUTOREG_SANITIZE=ON \
    -DAUTOREG_TESTS=ON -DAUTOREG_BENCH=OFF -DAUTOREG_WERROR=ON >/dev/null
  cmake --build "$build" -j "$jobs"
  # Any report ends the program that made it with a failure.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  ctest --test-dir "$build" --output-on-failure -j "$(ctest_jobs)"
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

# Each target from the committed seeds for FUZZ_SECONDS (25) seconds, all
# at once.
fuzzing() {
  local build=${FUZZ_BUILD_DIR:-$top/build-fuzz} seconds=${FUZZ_SECONDS:-25} jobs
  local target status=0
  local pids=()
  jobs=$(nproc 2>/dev/null || echo 2)
  echo "== fuzzing"
  CXX=clang++ cmake -S "$top" -B "$build" -DAUTOREG_FUZZ=ON -DAUTOREG_TESTS=OFF \
    -DAUTOREG_BENCH=OFF -DAUTOREG_WERROR=ON >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  work=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-fuzz.XXXXXX")
  # The suite runs in a subshell of its own: this trap, and `work`, which it
  # needs once the function has returned, are its alone.
  trap 'rm -rf "$work"' EXIT
  echo "== each target for ${seconds}s: $fuzz_targets"
  for target in $fuzz_targets; do
    mkdir -p "$work/$target"
    # New inputs go to the scratch corpus; a failing input is kept in $build.
    "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -artifact_prefix="$build/crash-$target-" -print_final_stats=1 \
      "$work/$target" "$top/tests/fuzz/corpus/$target" >"$work/$target.log" 2>&1 &
    pids+=("$!")
  done
  for target in $fuzz_targets; do
    echo "== fuzz_$target"
    if ! wait "${pids[0]}"; then
      tail -n 40 "$work/$target.log"
      echo "fuzz_$target FAILED; the input is in $build/crash-$target-*"
      status=1
    fi
    pids=("${pids[@]:1}")
    grep -E '^(stat::number_of_executed_units|Done)' "$work/$target.log" || true
  done
  return "$status"
}
fuzz_targets='settings reply edit_systems edit_perms edit_domain'
