#!/usr/bin/env bash
# The demo of the README: it must end with status 0 and leave nothing in
# TMPDIR, or, with KEEP=1, keep its scratch installation and say where.
#
#   demo_scratch.sh SOURCE_DIR BUILD_DIR
set -eu
top=$1
export BUILD_DIR=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-demo-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch/tmp
mkdir "$TMPDIR"

fail() {
  echo "demo check FAILED: $1"
  sed 's/^/  | /' "$scratch/log"
  exit 1
}

bash "$top/examples/demo.sh" >"$scratch/log" 2>&1 || fail "the demo ended with status $?"
grep -qx '== exit status: 0' "$scratch/log" || fail "autoreg did not end with status 0"
[ -z "$(ls -A "$TMPDIR")" ] || fail "the demo left $(ls -A "$TMPDIR") in TMPDIR"

KEEP=1 bash "$top/examples/demo.sh" >"$scratch/log" 2>&1 || fail "KEEP=1: status $?"
kept=$(sed -n 's/^== kept the scratch installation: //p' "$scratch/log")
if [ -z "$kept" ] || [ ! -f "$kept/systems.bak" ]; then
  fail "KEEP=1 did not keep the installation"
fi
echo "demo: scratch removed, and kept with KEEP=1"
