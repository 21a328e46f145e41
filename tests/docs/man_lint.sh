#!/usr/bin/env bash
# mandoc's lint of the manual page, at every level, style included: any
# message fails the check. Status 77 (skipped) where mandoc is missing.
#
#   man_lint.sh PAGE...
set -u
if ! command -v mandoc >/dev/null; then
  echo "mandoc is not installed (Debian: apt-get install mandoc); check skipped"
  exit 77
fi
status=0
for page in "$@"; do
  out=$(mandoc -Tlint -W style "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "$out"
    status=1
  fi
done
[ "$status" = 0 ] && echo "mandoc -Tlint -W style: clean: $*"
exit "$status"
