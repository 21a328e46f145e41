# shellcheck shell=bash
# What every shell test shares, sourced after `set -eu`: how it tells and
# counts its failures, and its scratch directory, removed however it ends.
#
#   . "$top/tests/support/shell.sh"
#   test_begin NAME [stop]
#   scratch_dir autoreg-NAME       # $scratch
#   ... fail "what is wrong" [FILE] ...
#   test_end

# Names the test in its report; with stop, its first failure ends it with
# status 1, for a test whose later steps need what the earlier ones made.
test_begin() {
  test_name=$1
  test_stops=${2:-}
  failures=0
  exit_steps=()
  trap test_cleanup EXIT
}

# Says what is wrong, with the lines of FILE (a log, a difference) below it,
# and counts it, or ends the test where it stops at its first failure.
fail() {
  if [ -n "$test_stops" ]; then
    echo "$test_name FAILED: $1"
  else
    echo "FAIL: $1"
  fi
  [ -z "${2:-}" ] || sed 's/^/  | /' "$2"
  failures=$((failures + 1))
  if [ -n "$test_stops" ]; then
    exit 1
  fi
}

# The last step of a test that counts its failures: status 1 if there were any.
test_end() {
  if [ "$failures" -gt 0 ]; then
    echo "$test_name: $failures failures"
    exit 1
  fi
}

# Makes $scratch, a new directory in TMPDIR whose name begins with PREFIX,
# removed with all it holds when the test ends.
scratch_dir() {
  # shellcheck disable=SC2034  # for the test that sourced this
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  # shellcheck disable=SC2016  # $scratch as it is when the test ends
  at_exit 'rm -rf "$scratch"'
}

# Runs COMMAND when the test ends, however it ends, before the steps given
# earlier (so a scratch directory goes last).
at_exit() {
  exit_steps=("$1" ${exit_steps[@]+"${exit_steps[@]}"})
}

test_cleanup() {
  local step
  for step in ${exit_steps[@]+"${exit_steps[@]}"}; do
    eval "$step" || true
  done
}
