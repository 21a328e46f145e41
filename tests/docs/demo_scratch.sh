#!/usr/bin/env bash
# The demo of the README: it must end with status 0 and leave nothing in
# TMPDIR, or, with KEEP=1, keep its scratch installation and say where.
#
#   demo_scratch.sh SOURCE_DIR BUILD_DIR
set -eu
top=$1
export BUILD_DIR=$2
. "$top/tests/support/shell.sh"
test_begin "demo check" stop
scratch_dir autoreg-demo-check
export TMPDIR=$scratch/tmp
mkdir "$TMPDIR"

log=$scratch/log

bash "$top/examples/demo.sh" >"$log" 2>&1 || fail "the demo ended with status $?" "$log"
grep -qx '== exit status: 0' "$log" || fail "autoreg did not end with status 0" "$log"
[ -z "$(ls -A "$TMPDIR")" ] || fail "the demo left $(ls -A "$TMPDIR") in TMPDIR" "$log"

KEEP=1 bash "$top/examples/demo.sh" >"$log" 2>&1 || fail "KEEP=1: status $?" "$log"
kept=$(sed -n 's/^== kept the scratch installation: //p' "$log")
if [ -z "$kept" ] || [ ! -f "$kept/systems.bak" ]; then
  fail "KEEP=1 did not keep the installation" "$log"
fi
echo "demo: scratch removed, and kept with KEEP=1"
