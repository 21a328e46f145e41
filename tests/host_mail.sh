#!/usr/bin/env bash
# The mail path of a host with a mail server: first the rmail for such hosts
# (examples/sendmail/rmail) against a sendmail that records what it is given,
# and autoreg with a sendmail that fails; then, in a mount namespace of the
# test's own (tests/host_mail_alias.sh), autoreg's reply through the host's
# exim4 into root's mailbox and replies by mail through the recipe of
# docs/installing.md into the feeder. That part is skipped, and says so,
# where no mail server is installed or the test can not have a mount
# namespace. Last, the host's mail configuration, queue, logs and mailboxes
# must be as they were before.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bridge_dir=$top/examples/sendmail
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" --target autoreg >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-host-mail.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# What a part of this test needs is not here: in CI a failure, else a skip.
unavailable() {
  if [ -n "${CI:-}" ]; then
    fail "$1"
  else
    echo "== skipped: $1"
  fi
}

# What the host's mail has: each name under the paths with its type, mode,
# owner, size and time of change, and the content of each file root may read.
host_mail_state() {
  local path
  for path in /etc/exim4 /etc/aliases /var/spool/exim4 /var/log/exim4 /var/mail \
    /var/lib/exim4; do
    if [ ! -e "$path" ]; then
      echo "absent $path"
      continue
    fi
    find "$path" -printf '%p %y %m %u:%g %s %T@\n' 2>&1 | sort
    find "$path" -type f -readable -exec sha256sum {} + 2>&1 | sort
  done
}
host_mail_state >"$scratch/host-before"

echo "== the sendmail bridge's arguments and statuses"
bash "$top/tests/sendmail_bridge_test.sh" || fail "the sendmail bridge"

# A scratch copy of the sample installation whose BIN is the bridge's directory.
make_site() {
  rm -rf "$scratch/site"
  cp -R "$top/examples/install" "$scratch/site"
  sed -i "s|^BIN=.*|BIN=$bridge_dir|" "$scratch/site/Velkor.INI"
}

echo "== autoreg with a sendmail that fails"
make_site
cat >"$scratch/failing" <<'EOF'
#!/bin/sh
cat >/dev/null
exit 75
EOF
chmod +x "$scratch/failing"
status=0
out=$(cd "$scratch/site" && VELKOR=$scratch/site SENDMAIL=$scratch/failing \
  "$build/autoreg" <"$top/examples/reply.txt") || status=$?
[ "$status" = 1 ] || fail "a failing sendmail: status $status"
[ -e "$scratch/site/msg.reg" ] || fail "a failing sendmail: msg.reg is not kept"
case $out in
  *"?Mail to root failed (exit status 75); the reply is kept in $scratch/site/msg.reg"*) ;;
  *) fail "a failing sendmail: no message: $out" ;;
esac

echo "== through the host's exim4, in a mount namespace of the test's own"
missing=
command -v exim4 >/dev/null || missing="no mail server (exim4-daemon-light)"
command -v python3 >/dev/null || missing="no python3"
command -v update-exim4.conf >/dev/null || missing="no Debian exim4 configuration (exim4-config)"
if [ -z "$missing" ] && [ "$(id -u)" != 0 ]; then
  missing="not root: a private mount namespace and the alias's user need root"
elif [ -z "$missing" ] && ! unshare --mount --propagation private true 2>/dev/null; then
  missing="no private mount namespace here (unshare --mount)"
fi
if [ -n "$missing" ]; then
  unavailable "$missing"
else
  bash "$top/tests/host_mail_alias.sh" || fail "mail through the host's exim4"
fi

echo "== the host's mail is as it was"
host_mail_state >"$scratch/host-after"
if ! cmp -s "$scratch/host-before" "$scratch/host-after"; then
  fail "the host's mail changed: $(diff "$scratch/host-before" "$scratch/host-after" | head -20)"
fi

if [ "$failures" -gt 0 ]; then
  echo "host mail: $failures failures"
  exit 1
fi
echo "host mail: all passed"
