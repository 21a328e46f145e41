#!/usr/bin/env bash
# Replies by mail, end to end through the host's exim4, following the steps
# of docs/installing.md: installed with cmake --install, an installation
# directory owned by the UUCP user with absolute paths, BIN at the bridge,
# the macros in exim4.conf.localmacros and the alias in /etc/aliases.
#
# It runs as root (tests/host_mail.sh runs it) in a mount namespace of its
# own: the host's /etc/exim4, /etc/aliases, exim's generated configuration,
# spool and log, and /var/mail are bind-mounted over with scratch copies, so
# that the host's mail configuration and mailboxes stay as they were and
# its queue never sees the test's messages.
set -eu
if [ "${AUTOREG_PRIVATE_MOUNTS:-}" != "$$" ]; then
  # unshare runs bash in this same process, which keeps its id.
  exec env AUTOREG_PRIVATE_MOUNTS=$$ unshare --mount --propagation private -- bash "$0" "$@"
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-recipe
exim=/usr/sbin/exim4
user="uucp"
alias_name=autoreg
sender=registration@velkor.net
password=Wq7rT2mz

scratch=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-alias.XXXXXX")
# The UUCP user must reach the installed programs and the installation.
chmod 755 "$scratch"
holder=
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  for mounted in /var/mail /var/log/exim4 /var/spool/exim4 /etc/aliases \
    /var/lib/exim4 /etc/exim4; do
    umount "$mounted" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Private copies of the host's mail configuration and state; the owners and
# modes are those that Debian's exim4 packages give them.
private() {
  local path=$1 owner=$2 mode=$3 copy
  copy=$scratch/private$(printf '%s' "$path" | tr / _)
  if [ -d "$path" ]; then
    mkdir "$copy"
    [ "$4" = empty ] || cp -a "$path/." "$copy/"
  else
    cp -a "$path" "$copy"
  fi
  chown "$owner" "$copy"
  chmod "$mode" "$copy"
  mount --bind "$copy" "$path"
}
private /etc/exim4 root:root 755 copied
private /var/lib/exim4 root:root 755 copied
private /etc/aliases root:root 644 copied
private /var/spool/exim4 Debian-exim:Debian-exim 750 empty
private /var/log/exim4 Debian-exim:adm 2750 empty
private /var/mail root:mail 2775 empty

echo "== installing (docs/installing.md, steps 1 to 4)"
prefix=$scratch/usr
libexec=$prefix/libexec/autoreg
cmake -S "$top" -B "$build" -DAUTOREG_TESTS=OFF -DAUTOREG_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j 4 >/dev/null
cmake --install "$build" >/dev/null

site=$scratch/srv/uucp
# The installation directory with absolute paths and BIN at the bridge;
# $1, when given, is another BIN.
make_site() {
  rm -rf "$site"
  mkdir -p "$scratch/srv"
  cp -R "$top/examples/install" "$site"
  sed -i -e "s|^SPOOL=.*|SPOOL=$site/spool|" -e "s|^MAIL=.*|MAIL=$site/mail|" \
    -e "s|^NEWS=.*|NEWS=$site/news|" -e "s|^BIN=.*|BIN=${1:-$libexec}|" "$site/Velkor.INI"
  chown -R "$user:$user" "$site"
}

cat >/etc/exim4/exim4.conf.localmacros <<EOF
SYSTEM_ALIASES_PIPE_TRANSPORT = address_pipe
SYSTEM_ALIASES_USER = $user
SYSTEM_ALIASES_GROUP = $user
EOF
update-exim4.conf
printf '%s: "|%s/from-mail %s"\n' "$alias_name" "$libexec" "$site" >>/etc/aliases

mailbox=$("$exim" -bt root 2>/dev/null | python3 "$top/tests/host_mail.py" where "$exim")
qualify=$("$exim" -bP -n qualify_domain)
log=/var/log/exim4/mainlog

# A reply of the service with a marker of its own in $scratch/reply; $1 is
# its first line.
make_reply() {
  marker=autoreg-alias-$RANDOM$RANDOM
  {
    printf '%s\n' "$1"
    tail -n +2 "$top/examples/reply.txt"
    printf '.\nFrom the hub: a line the mailbox must quote\n..\nmarker %s\n' "$marker"
  } >"$scratch/reply"
}

# Sends the reply with the body encoding $1 to the alias, as the service
# would; the mail log's length before it in $log_start.
send() {
  log_start=0
  [ ! -e "$log" ] || log_start=$(wc -l <"$log")
  python3 "$top/tests/host_mail.py" send "$exim" "$1" "$scratch/reply" "$sender" \
    "$alias_name@$qualify" || fail "$1: the server did not take the message"
}

# Waits up to 30 seconds for the queue to hold $1 messages.
wait_queue() {
  local tries=0
  while [ "$("$exim" -bpc)" != "$1" ] && [ "$tries" -lt 30 ]; do
    sleep 1
    tries=$((tries + 1))
  done
  [ "$("$exim" -bpc)" = "$1" ] || fail "$2: the queue holds $("$exim" -bpc) messages, not $1"
}

# The mail log since the last send.
new_log() {
  tail -n +"$((log_start + 1))" "$log"
}

# Nothing went back to the sender: no bounce was made.
expect_no_bounce() {
  if new_log | grep -q ' <= <> '; then
    fail "$1: a bounce was made: $(new_log)"
  fi
}

# The sample reply is installed in the site.
expect_installed() {
  grep -qxF "$(sed -n 5p "$top/examples/reply.txt")" "$site/systems" ||
    fail "$1: the hub line is not in systems"
  grep -qxF " MYNAME=newsite MYDOMAIN=newsite.region.velkor.net" "$site/perms" ||
    fail "$1: perms does not name the site"
  [ "$(head -n 1 "$site/domain")" = "region.velkor.net velkor" ] ||
    fail "$1: domain does not begin with the route"
  [ ! -e "$site/msg.reg" ] || fail "$1: msg.reg is left"
}

# The reply's copy reached root's mailbox whole.
expect_copy() {
  python3 "$top/tests/host_mail.py" check "$mailbox" "$marker" "$scratch/reply" "$qualify" ||
    fail "$1: root's copy in $mailbox"
}

echo "== a reply by mail, as it is sent: plain, quoted-printable, base64"
for encoding in 7bit quoted-printable base64; do
  make_site
  make_reply "$(head -n 1 "$top/examples/reply.txt")"
  send "$encoding"
  wait_queue 0 "$encoding"
  new_log | grep -qF "=> |$libexec/from-mail $site" ||
    fail "$encoding: not piped into the feeder: $(new_log)"
  expect_installed "$encoding"
  expect_copy "$encoding"
  expect_no_bounce "$encoding"
done

echo "== the installation held by another run: kept, then delivered by a queue run"
make_site
touch "$site/autoreg.lck"
chown "$user:$user" "$site/autoreg.lck"
python3 -c '
import fcntl, sys, time
lock = open(sys.argv[1], "r")
fcntl.flock(lock, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(600)
' "$site/autoreg.lck" "$scratch/held" &
holder=$!
while [ ! -e "$scratch/held" ]; do sleep 0.1; done
make_reply "$(head -n 1 "$top/examples/reply.txt")"
# autoreg waits for the other run up to its default time before it ends
# with 75.
send 7bit
wait_queue 1 "held"
new_log | grep -F " == |$libexec/from-mail $site <$alias_name@$qualify>" |
  grep -qF "returned 75" || fail "held: the delivery was not deferred: $(new_log)"
[ ! -e "$site/systems.bak" ] || fail "held: installed while another run held the installation"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
"$exim" -qff
wait_queue 0 "after the queue run"
expect_installed "after the queue run"
expect_copy "after the queue run"
expect_no_bounce "held"

echo "== a failed reply and an unusable one reach root, and nothing goes back"
make_site
make_reply "?Registration refused: the name newsite is taken"
send 7bit
wait_queue 0 "failed"
expect_copy "failed"
[ ! -e "$site/systems.bak" ] || fail "failed: installed"
expect_no_bounce "failed"

make_site
make_reply "$(head -n 1 "$top/examples/reply.txt")"
# The node name line as a pipe without the feeder would have it.
sed -i '3s/.*/ (envelope-from <registration@velkor.net>)/' "$scratch/reply"
send 7bit
wait_queue 0 "unusable"
# autoreg mails root the reply's copy before it ends with 1.
expect_copy "unusable"
python3 "$top/tests/host_mail.py" report "$mailbox" "$marker" "?Unusable node name" \
  "$password" ||
  fail "unusable: the report to root"
[ ! -e "$site/systems.bak" ] || fail "unusable: installed"
expect_no_bounce "unusable"

echo "== BIN at the host's own rmail, which reads only its standard input"
mkdir -p "$scratch/hostbin"
ln -sf /usr/sbin/rmail "$scratch/hostbin/rmail"
make_site "$scratch/hostbin"
make_reply "$(head -n 1 "$top/examples/reply.txt")"
send 7bit
# That rmail hands the copy to the server, which delivers it after rmail
# has returned: wait until the copy's delivery is over.
copy_id=
for _ in $(seq 30); do
  copy_id=$(new_log | awk -v from="$user@$qualify" '$4 == "<=" && $5 == from { print $3 }')
  [ -z "$copy_id" ] || ! new_log | grep -q " $copy_id Completed$" || break
  sleep 1
done
expect_installed "the host's rmail"
expect_copy "the host's rmail"
# It takes the -i option for a second recipient, which fails, and the
# bounce goes to the alias's user, who sent the copy, not to the service.
new_log | grep -F " ** " | grep -qF -- "<-i$site/msg.reg@" ||
  fail "the host's rmail: no second recipient: $(new_log)"
bounces=$(new_log | awk '$4 == "<=" && $5 == "<>" { print $6 }' | sort -u)
[ "$bounces" = "R=$copy_id" ] ||
  fail "the host's rmail: bounces ($bounces) not of the copy $copy_id: $(new_log)"

if [ "$failures" -gt 0 ]; then
  echo "replies by mail: $failures failures"
  exit 1
fi
echo "replies by mail: all passed"
