#!/usr/bin/env bash
# Builds autoreg, copies the sample installation into a scratch directory and
# runs autoreg there on the sample reply, then shows what happened. The
# scratch directory is removed at the end unless KEEP=1 is set.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-demo}
# A build of its own without the tests and the benchmark, so that a compiler
# and CMake are all it needs.
cmake -S "$top" -B "$build" -DAUTOREG_TESTS=OFF -DAUTOREG_BENCH=OFF >/dev/null
cmake --build "$build" --target autoreg rmail -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

site=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-demo.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
  trap 'echo "== kept the scratch installation: $site"' EXIT
else
  trap 'rm -rf "$site"' EXIT
fi
cp -R "$top/examples/install/." "$site"
# systems is about to hold the hub's password: not for every user's eyes.
chmod 0640 "$site/systems"
mkdir -p "$site/bin"
cp "$build/rmail" "$site/bin/rmail"
cd "$site"

echo "== autoreg < examples/reply.txt   (installation in $site)"
status=0
VELKOR=$site "$build/autoreg" <"$top/examples/reply.txt" || status=$?
echo "== exit status: $status"
echo "== mail delivered to root ($site/mail/root)"
cat mail/root 2>/dev/null || echo "(none)"
for file in systems perms domain; do
  echo "== $file: changes against $file.bak"
  if [ -e "$file.bak" ]; then
    diff -u "$file.bak" "$file" || true
  else
    echo "(not rewritten)"
  fi
done
