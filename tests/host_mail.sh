#!/usr/bin/env bash
# The mail path of a host with a mail server: first the rmail for such hosts
# (examples/sendmail/rmail) against a sendmail that records what it is given,
# and autoreg with a sendmail that fails; then, in a process and mount
# namespace of the test's own over copies of the host's mail configuration
# and state (tests/host_mail_alias.sh), autoreg's reply through the host's
# exim4 into root's mailbox and replies by mail through the recipe of
# docs/installing.md into the feeder. That part is skipped (status 77), and
# says why, where no mail server is installed or the test can not have such
# a namespace; in CI it fails instead. Last, the host's own files that the
# namespace's copies stand for must show nothing of the test: the files it
# writes in its copies as they were, no mail of its run in the host's
# mailboxes, queue or log, no mount of its left.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bridge_dir=$top/examples/sendmail
alias_test=$top/tests/host_mail_alias.sh
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" --target autoreg >/dev/null

. "$top/tests/support/shell.sh"
test_begin "host mail"
scratch_dir autoreg-host-mail

# What a part of this test needs is not here: in CI a failure, else a skip.
skipped=
unavailable() {
  if [ -n "${CI:-}" ] && [ "${CI:-}" != false ]; then
    fail "$1"
  else
    echo "== skipped: $1"
    skipped=$1
  fi
}

echo "== the sendmail bridge's arguments and statuses"
bash "$top/tests/examples/sendmail_bridge_test.sh" || fail "the sendmail bridge"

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

# The state of the host's file $1, one of those that the test writes in its
# namespace's copies: its checksum, or that it is absent.
written_state() {
  if [ -e "$1" ]; then
    sha256sum <"$1" | cut -c 1-16
  else
    echo absent
  fi
}

# The host's mounts over the paths the test mounts over, or in its scratch
# directories.
mount_state() {
  awk '{ print $5 }' /proc/self/mountinfo |
    grep -xF -e "$(bash "$alias_test" --mounts)" || true
  awk -v tmp="${TMPDIR:-/tmp}/autoreg-" 'index($5, tmp) == 1 { print $5 }' /proc/self/mountinfo
}

# Nothing of the run shows on the host: what changed, with the mark of its
# mail in $mark and its start at the file $scratch/start.
host_check() {
  local path before now
  while read -r path before; do
    now=$(written_state "$path")
    [ "$now" = "$before" ] ||
      fail "the host's $path changed while the test ran (from $before to $now):\
 the test writes only its own copy, in its namespace, so another program may have\
 changed it"
  done <"$scratch/written-before"
  while read -r path; do
    fail "a mount at $path appeared on the host while the test ran: one of the test's\
 namespace that outlived it, or another program's"
  done < <(diff "$scratch/mounts-before" <(mount_state) | sed -n 's/^> //p')
  # Only this run's messages have the mark: a file of the host's that holds
  # it got a message that left the namespace.
  while read -r path; do
    fail "the host's $path holds mail of this run ($mark): a message of the test\
 reached the host's mail"
  done < <(find /var/mail /var/spool/exim4 /var/log/exim4 -type f -newer "$scratch/start" \
    -exec grep -lF -e "$mark" {} + 2>/dev/null)
}

echo "== through the host's exim4, in a namespace of the test's own"
missing=
command -v exim4 >/dev/null || missing="no mail server (exim4-daemon-light)"
command -v python3 >/dev/null || missing="no python3"
command -v update-exim4.conf >/dev/null || missing="no Debian exim4 configuration (exim4-config)"
if [ -z "$missing" ] && [ "$(id -u)" != 0 ]; then
  missing="not root: a private mount namespace and the alias's user need root"
elif [ -z "$missing" ] && ! unshare --mount --propagation private --pid --fork \
  --kill-child --mount-proc true 2>/dev/null; then
  missing="no private mount and process namespace here (unshare --mount --pid)"
elif [ -z "$missing" ]; then
  # The package is seen at /usr through an overlay of read-only layers.
  mkdir "$scratch/upper" "$scratch/lower"
  unshare --mount --propagation private mount -t overlay overlay \
    -o "lowerdir=$scratch/upper:$scratch/lower" "$scratch/lower" 2>/dev/null ||
    missing="no overlay file system here (mount -t overlay)"
fi
if [ -n "$missing" ]; then
  unavailable "$missing"
else
  mark=autoreg-mail-$$-$RANDOM$RANDOM
  touch "$scratch/start"
  for path in $(bash "$alias_test" --writes); do
    echo "$path $(written_state "$path")"
  done >"$scratch/written-before"
  mount_state >"$scratch/mounts-before"
  AUTOREG_MAIL_MARK=$mark bash "$alias_test" || fail "mail through the host's exim4"
  echo "== nothing of the test on the host"
  host_check
fi

test_end
if [ -n "$skipped" ]; then
  echo "host mail: passed, but the delivery through exim4 was skipped: $skipped"
  exit 77
fi
echo "host mail: all passed"
