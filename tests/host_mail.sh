#!/usr/bin/env bash
# The rmail for hosts with a mail server (examples/sendmail/rmail): first what
# it does with its arguments, against a sendmail that records them; then
# autoreg's reply through the host's own mail server into root's mailbox, read
# back with a real mbox reader; last, replies by mail through an alias into
# the feeder (tests/host_mail_alias.sh). Those parts are skipped, and say so,
# where no mail server is installed, or, for the alias, where the test can
# not have a mount namespace of its own.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bridge_dir=$top/examples/sendmail
bridge=$bridge_dir/rmail
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" --target autoreg >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-host-mail.XXXXXX")
restore_mailbox=
cleanup() {
  if [ -n "$restore_mailbox" ]; then
    python3 "$top/tests/host_mail.py" restore "$restore_mailbox" "$marker" \
      "$old_size" || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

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

echo "== the sendmail bridge's arguments and statuses"
bash "$top/tests/sendmail_bridge_test.sh" || fail "the sendmail bridge"

# A scratch copy of the sample installation whose BIN is the bridge's directory.
make_site() {
  rm -rf "$scratch/site"
  cp -R "$top/examples/install" "$scratch/site"
  sed -i "s|^BIN=.*|BIN=$bridge_dir|" "$scratch/site/Velkor.INI"
}

marker=autoreg-host-mail-$$-$RANDOM$RANDOM
{
  cat "$top/examples/reply.txt"
  printf '.\nFrom the hub: a line the mailbox must quote\n..\nmarker %s\n' "$marker"
} >"$scratch/reply"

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
  "$build/autoreg" <"$scratch/reply") || status=$?
[ "$status" = 1 ] || fail "a failing sendmail: status $status"
[ -e "$scratch/site/msg.reg" ] || fail "a failing sendmail: msg.reg is not kept"
case $out in
  *"?Mail to root failed (exit status 75); the reply is kept in $scratch/site/msg.reg"*) ;;
  *) fail "a failing sendmail: no message: $out" ;;
esac

echo "== autoreg through the host's mail server"
exim=$(command -v exim4 || command -v exim || true)
missing=
[ -n "$exim" ] || missing="no mail server (exim4-daemon-light)"
command -v python3 >/dev/null || missing="no python3"
if [ -n "$missing" ]; then
  unavailable "$missing"
else
  mailbox=$("$exim" -bt root 2>/dev/null | python3 "$top/tests/host_mail.py" where "$exim")
  echo "root's mail goes to $mailbox"
  if [ -e "$mailbox" ] && [ ! -r "$mailbox" ]; then
    echo "== skipped: $mailbox can not be read by this user"
  else
    old_size=$(stat -c %s "$mailbox" 2>/dev/null || echo absent)
    restore_mailbox=$mailbox
    # No daemon runs the queue: delivery must happen before sendmail returns.
    printf '#!/bin/sh\nexec %q -odf "$@"\n' "$exim" >"$scratch/foreground"
    chmod +x "$scratch/foreground"
    make_site
    status=0
    out=$(cd "$scratch/site" && VELKOR=$scratch/site SENDMAIL=$scratch/foreground \
      "$build/autoreg" <"$scratch/reply") || status=$?
    [ "$status" = 0 ] || fail "delivery through $exim: status $status: $out"
    [ ! -e "$scratch/site/msg.reg" ] || fail "msg.reg is left after the delivery"
    python3 "$top/tests/host_mail.py" check "$mailbox" "$marker" \
      "$scratch/reply" "$("$exim" -bP -n qualify_domain)" ||
      fail "the message in $mailbox"
  fi
fi

echo "== replies by mail through an alias, in a mount namespace of the test's own"
missing=
[ -n "$exim" ] || missing="no mail server (exim4-daemon-light)"
command -v python3 >/dev/null || missing="no python3"
command -v update-exim4.conf >/dev/null || missing="no Debian exim4 configuration (exim4-config)"
if [ "$(id -u)" != 0 ]; then
  missing="not root: a private mount namespace and the alias's user need root"
elif ! unshare --mount --propagation private true 2>/dev/null; then
  missing="no private mount namespace here (unshare --mount)"
fi
if [ -n "$missing" ]; then
  unavailable "$missing"
else
  bash "$top/tests/host_mail_alias.sh" ||
    fail "replies by mail through the alias"
fi

if [ "$failures" -gt 0 ]; then
  echo "host mail: $failures failures"
  exit 1
fi
echo "host mail: all passed"
