#!/usr/bin/env bash
# The worked example of running again after a failed run, as the manual page
# and the README give it: both must hold the same commands, and those
# commands, after a run on an installation whose systems lacks the hub's
# line, must leave the installation as one run on the mended installation
# would have: no line twice, and each .bak as it was before the first run.
# They run as shown, alone: in a shell without VELKOR, the example's
# installation (/srv/uucp) read as the test's own.
#
#   run_again.sh AUTOREG RMAIL SOURCE_DIR
set -eu
autoreg=$1
rmail=$2
top=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/page_text.sh"
page=$top/man/autoreg.8.in

. "$top/tests/support/shell.sh"
test_begin "run-again example" stop
scratch_dir autoreg-run-again

# The block after the page's comment that names this check, and the fenced
# block after the README's.
page_block_after "$page" 'The run-again example' >"$scratch/page-commands"
awk '/^<!-- The run-again example/ { found = 1; next }
     found && /^```/ { if (copy) exit; copy = 1; next } copy' \
  "$top/README.md" >"$scratch/readme-commands"
[ -s "$scratch/page-commands" ] || fail "no example found in $page"
diff -u "$scratch/page-commands" "$scratch/readme-commands" >"$scratch/diff" ||
  fail "the README's commands differ from the page's" "$scratch/diff"

# The sample installation without its line for the hub in systems.
make_site() {
  mkdir "$1"
  cp -R "$top/examples/install/." "$1"
  grep -v '^velkor' "$top/examples/install/systems" >"$1/systems"
  mkdir "$1/bin"
  cp "$rmail" "$1/bin/rmail"
}
mkdir "$scratch/home" "$scratch/path"
cp "$top/examples/reply.txt" "$scratch/home/reply.txt"
ln -s "$autoreg" "$scratch/path/autoreg"
site=$scratch/site
make_site "$site"

status=0
(cd "$site" && VELKOR=$site "$autoreg" <"$scratch/home/reply.txt") >"$scratch/first" ||
  status=$?
[ "$status" = 1 ] || fail "the first run ended with $status, not 1" "$scratch/first"
grep -qxF "?No line of $site/systems is for velkor: the new velkor line is not installed" \
  "$scratch/first" || fail "the first run did not print the example's message" "$scratch/first"

grep -q '/srv/uucp' "$scratch/page-commands" || fail "the example names no installation"
sed "s|/srv/uucp|$site|g" "$scratch/page-commands" >"$scratch/commands"
(cd "$scratch" && env -u VELKOR HOME="$scratch/home" PATH="$scratch/path:$PATH" \
  bash -e "$scratch/commands") >"$scratch/again" 2>&1 ||
  fail "the example's commands ended with status $?" "$scratch/again"
grep -qx 'end' "$scratch/again" || fail "the example's run did not end" "$scratch/again"

# What one run on the mended installation leaves.
reference=$scratch/reference
make_site "$reference"
grep '^echo' "$scratch/page-commands" >"$scratch/mend"
(cd "$reference" && bash -e "$scratch/mend" &&
  VELKOR=$reference "$autoreg" <"$scratch/home/reply.txt") >"$scratch/reference-run" ||
  fail "the run on the mended installation failed" "$scratch/reference-run"
for file in systems perms domain systems.bak perms.bak domain.bak; do
  diff -u "$reference/$file" "$site/$file" >"$scratch/diff" ||
    fail "$file is not as one run on the mended installation leaves it" "$scratch/diff"
done
copies=$(grep -c '^Subject: AutoRegistration Processing Mail$' "$site/mail/root" || true)
[ "$copies" = 2 ] || fail "root got the reply $copies times, not twice" "$site/mail/root"
echo "run-again example: the page's and the README's commands install the reply once"
