#!/usr/bin/env bash
# Mail end to end through the host's exim4: autoreg's copy of a reply handed
# to the server by the bridge; then replies by mail, following the steps of
# docs/installing.md (installed with cmake --install under a prefix of the
# test's own, an installation directory owned by the UUCP user with absolute
# paths and systems at 0640, BIN at the bridge, a router and a transport of
# their own for the address), with the single configuration file and with
# the split one. Each case says what root's mailbox got and what exim did
# with the message: delivered, kept for another try, nothing sent back.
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
address=autoreg
sender=registration@velkor.net
password=Wq7rT2mz
mail_py=$top/tests/host_mail.py

scratch=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-alias.XXXXXX")
# The UUCP user must reach the installed programs and the installation.
chmod 755 "$scratch"
holder=
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  umount "$scratch/srv/uucp" 2>/dev/null || true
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

mailbox=$("$exim" -bt root 2>/dev/null | python3 "$mail_py" where "$exim")
qualify=$("$exim" -bP -n qualify_domain)
log=/var/log/exim4/mainlog

echo "== autoreg's copy through the bridge into root's mailbox"
marker=autoreg-host-mail-$RANDOM$RANDOM
copy_site=$scratch/copy-site
cp -R "$top/examples/install" "$copy_site"
sed -i "s|^BIN=.*|BIN=$top/examples/sendmail|" "$copy_site/Velkor.INI"
{
  cat "$top/examples/reply.txt"
  printf '.\nFrom the hub: a line the mailbox must quote\n..\nmarker %s\n' "$marker"
} >"$scratch/reply"
# No daemon runs the queue: delivery must happen before sendmail returns.
printf '#!/bin/sh\nexec %q -odf "$@"\n' "$exim" >"$scratch/foreground"
chmod +x "$scratch/foreground"
status=0
out=$(cd "$copy_site" && VELKOR=$copy_site SENDMAIL=$scratch/foreground \
  "${BUILD_DIR:-$top/build}/autoreg" <"$scratch/reply" 2>&1) || status=$?
[ "$status" = 0 ] || fail "delivery through $exim: status $status: $out"
[ ! -e "$copy_site/msg.reg" ] || fail "msg.reg is left after the delivery"
python3 "$mail_py" check "$mailbox" "$marker" "$scratch/reply" "$qualify" ||
  fail "the message in $mailbox"

echo "== installing (docs/installing.md, steps 1 to 4)"
prefix=$scratch/usr
libexec=$prefix/libexec/autoreg
program=$prefix/sbin/autoreg
cmake -S "$top" -B "$build" -DAUTOREG_TESTS=OFF -DAUTOREG_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr/local >/dev/null
cmake --build "$build" -j 4 >/dev/null
# Installed elsewhere than the prefix it was configured with.
cmake --install "$build" --prefix "$prefix" >/dev/null

site=$scratch/srv/uucp
# The installation directory with absolute paths, systems at 0640 and BIN
# at the bridge; $1, when given, is another BIN.
make_site() {
  rm -rf "${site:?}"/* "$site"/.[!.]* 2>/dev/null || true
  mkdir -p "$site"
  cp -R "$top/examples/install/." "$site/"
  sed -i -e "s|^SPOOL=.*|SPOOL=$site/spool|" -e "s|^MAIL=.*|MAIL=$site/mail|" \
    -e "s|^NEWS=.*|NEWS=$site/news|" -e "s|^BIN=.*|BIN=${1:-$libexec}|" "$site/Velkor.INI"
  chown -R "$user:$user" "$site"
  chmod 0640 "$site/systems"
}
make_site

# The recipe's router and transport, for the split configuration, and in
# the single file.
router=/etc/exim4/conf.d/router/350_autoreg
transport=/etc/exim4/conf.d/transport/30_autoreg_pipe
cat >"$router" <<'EOF'
autoreg_alias:
  debug_print = "R: autoreg_alias for $local_part@$domain"
  driver = accept
  domains = +local_domains
  local_parts = autoreg
  transport = autoreg_pipe
EOF
cat >"$transport" <<EOF
autoreg_pipe:
  debug_print = "T: autoreg_pipe for \$local_part@\$domain"
  driver = pipe
  command = $libexec/from-mail $site
  user = $user
  group = $user
  home_directory = $site
  current_directory = $site
  return_output = false
  return_fail_output = false
  temp_errors = 75
EOF
template=/etc/exim4/exim4.conf.template
for _ in 1 2; do
  grep -q '^autoreg_alias:' "$template" ||
    sed -i -e "/^begin routers\$/r $router" -e "/^begin transports\$/r $transport" "$template"
done
[ "$(grep -c '^autoreg_alias:' "$template")" = 1 ] || fail "the template has the router twice"
# The configuration as the recipe leaves it: split or not.
configure() {
  sed -i "s/^dc_use_split_config=.*/dc_use_split_config='$1'/" \
    /etc/exim4/update-exim4.conf.conf
  update-exim4.conf
}
configure false

# No other address changes: the aliases router runs as it did.
if "$exim" -bP router system_aliases | grep -qE "^(user|group) = $user\$"; then
  fail "the aliases of the host run as $user"
fi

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
accepted=$(head -n 1 "$top/examples/reply.txt")

# Sends the reply with the body encoding $1 to the address, as the service
# would; the mail log's length before it in $log_start.
send() {
  log_start=0
  [ ! -e "$log" ] || log_start=$(wc -l <"$log")
  python3 "$mail_py" send "$exim" "$1" "$scratch/reply" "$sender" \
    "$address@$qualify" || fail "$1: the server did not take the message"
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

# The message went into the feeder and is done with: delivered.
expect_delivered() {
  wait_queue 0 "$1"
  new_log | grep -qF "=> $address <$address@$qualify> R=autoreg_alias T=autoreg_pipe" ||
    fail "$1: not delivered into the feeder: $(new_log)"
}

# The message is kept for another try: the feeder ended with 75.
expect_kept() {
  wait_queue 1 "$1"
  new_log | grep -F " == $address@$qualify R=autoreg_alias T=autoreg_pipe defer" |
    grep -qF "returned 75" || fail "$1: the delivery was not deferred: $(new_log)"
}

# Nothing went back to the sender: no bounce was made.
expect_no_bounce() {
  if new_log | grep -q ' <= <> '; then
    fail "$1: a bounce was made: $(new_log)"
  fi
}

# The sample reply is installed in the site, and root's copy went out
# (unless $2 is "kept").
expect_installed() {
  grep -qxF "$(sed -n 5p "$top/examples/reply.txt")" "$site/systems" ||
    fail "$1: the hub line is not in systems"
  grep -qxF " MYNAME=newsite MYDOMAIN=newsite.region.velkor.net" "$site/perms" ||
    fail "$1: perms does not name the site"
  [ "$(head -n 1 "$site/domain")" = "region.velkor.net velkor" ] ||
    fail "$1: domain does not begin with the route"
  [ "${2:-}" = kept ] || [ ! -e "$site/msg.reg" ] || fail "$1: msg.reg is left"
}

expect_not_installed() {
  [ ! -e "$site/systems.bak" ] || fail "$1: installed"
}

# The reply's copy reached root's mailbox whole.
expect_copy() {
  python3 "$mail_py" check "$mailbox" "$marker" "$scratch/reply" "$qualify" ||
    fail "$1: root's copy in $mailbox"
}

# Root got the feeder's report with the subject $2, holding the text $3 and
# the reply ($4 "-": none).
expect_report() {
  python3 "$mail_py" report "$mailbox" "$marker" "$2" "${4:-$scratch/reply}" "$3" \
    "$password" || fail "$1: the report '$2' to root"
}

for split in false true; do
  configure "$split"
  # The router's debug_print goes to standard error.
  routed=$("$exim" -bt "$address@$qualify" 2>&1)
  grep -qF "router = autoreg_alias, transport = autoreg_pipe" <<<"$routed" ||
    fail "split $split: the address is not routed to its own transport: $routed"
  echo "== split configuration $split: a reply as it is sent: plain, quoted-printable, base64, text and HTML"
  encodings="7bit quoted-printable base64 alternative"
  [ "$split" = false ] || encodings=7bit
  for encoding in $encodings; do
    make_site
    make_reply "$accepted"
    send "$encoding"
    expect_delivered "$encoding"
    expect_installed "$encoding"
    expect_copy "$encoding"
    expect_no_bounce "$encoding"
  done
done
configure false

echo "== the installation held by another run: kept, root told once, then delivered"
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
make_reply "$accepted"
# autoreg waits for the other run up to its default time before it ends
# with 75.
send 7bit
expect_kept "held"
expect_not_installed "held"
expect_report "held" "is kept back: autoreg ended with status 75" "ended with status 75"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
"$exim" -qff
wait_queue 0 "after the queue run"
expect_installed "after the queue run"
expect_copy "after the queue run"
expect_no_bounce "held"
[ ! -e "$site/from-mail.deferred" ] || fail "held: the mark of the fault is left"

echo "== autoreg not found: kept, root told once, delivered once it is back"
make_site
mv "$program" "$program.away"
make_reply "$accepted"
send 7bit
expect_kept "not found"
"$exim" -qff
wait_queue 1 "not found, tried again"
told=$(python3 "$mail_py" count "$mailbox" "is kept back: autoreg ($libexec/../../sbin/autoreg) was not found (status 127)")
[ "$told" = 1 ] || fail "not found: root was told $told times"
mv "$program.away" "$program"
"$exim" -qff
wait_queue 0 "not found, back"
expect_installed "not found, back"
expect_copy "not found, back"
expect_no_bounce "not found"

echo "== a refused registration and an unusable reply reach root, and nothing goes back"
make_site
make_reply "?Registration refused: the name newsite is taken"
send 7bit
expect_delivered "refused"
expect_copy "refused"
expect_report "refused" "was refused by the service" \
  "?Registration refused: the name newsite is taken"
expect_not_installed "refused"
expect_no_bounce "refused"

make_site
make_reply "$accepted"
# The node name line as a pipe without the feeder would have it.
sed -i '3s/.*/ (envelope-from <registration@velkor.net>)/' "$scratch/reply"
send 7bit
expect_delivered "unusable"
# autoreg mails root the reply's copy before it ends with 1.
expect_copy "unusable"
expect_report "unusable" "was not installed" "?Unusable node name"
expect_not_installed "unusable"
expect_no_bounce "unusable"

echo "== runs that fail before the reply is kept: root's report holds it"
# A lock of root's, as a run by hand as root leaves it.
make_site
touch "$site/autoreg.lck"
chmod 600 "$site/autoreg.lck"
make_reply "$accepted"
send 7bit
expect_delivered "root's lock"
expect_report "root's lock" "was not installed" "?Can not lock: $site/autoreg.lck"
expect_not_installed "root's lock"
expect_no_bounce "root's lock"
# Fed again from the report as the report says, once the lock is given back.
chown "$user:$user" "$site/autoreg.lck"
python3 -c '
import mailbox, sys
for message in mailbox.mbox(sys.argv[1]):
  for part in message.walk():
    if part.get_filename() == "reply.txt" and sys.argv[2].encode() in part.get_payload(decode=True):
      open(sys.argv[3], "wb").write(part.get_payload(decode=True))
' "$mailbox" "$marker" "$scratch/reply.txt"
cmp -s "$scratch/reply" "$scratch/reply.txt" || fail "root's lock: reply.txt is not the reply"
(cd / && runuser -u "$user" -- env VELKOR="$site" "$program" <"$scratch/reply.txt" >/dev/null) ||
  fail "root's lock: the reply fed again from the report did not install"
expect_installed "root's lock, fed again"

# A directory without Velkor.INI.
make_site
rm "$site/Velkor.INI"
make_reply "$accepted"
send 7bit
expect_delivered "no Velkor.INI"
expect_report "no Velkor.INI" "was not installed" "Can not open configuration file"
expect_no_bounce "no Velkor.INI"

# A full file system at msg.reg.
make_site
cp -a "$site" "$scratch/full-copy"
mount -t tmpfs -o size=256k,mode=755 tmpfs "$site"
cp -a "$scratch/full-copy/." "$site/"
touch "$site/autoreg.lck"
chown "$user:$user" "$site" "$site/autoreg.lck"
dd if=/dev/zero of="$site/filler" bs=4k 2>/dev/null || true
make_reply "$accepted"
send 7bit
expect_delivered "full"
expect_report "full" "was not installed" "No space left on device"
expect_no_bounce "full"
umount "$site"

echo "== root hears the warnings"
make_site
chmod 0644 "$site/systems"
make_reply "$accepted"
send 7bit
expect_delivered "readable systems"
expect_installed "readable systems"
expect_report "readable systems" "was installed, with warnings" \
  "can be read by every user and now holds the hub's password"
expect_no_bounce "readable systems"

echo "== the same reply twice: installed once, the backups kept"
make_site
make_reply "$accepted"
send 7bit
expect_delivered "first"
backups=$(cat "$site"/*.bak | sha256sum)
send 7bit
expect_delivered "twice"
expect_installed "twice"
[ "$(cat "$site"/*.bak | sha256sum)" = "$backups" ] || fail "twice: the backups changed"
[ "$(grep -c '^velkor ' "$site/systems")" = 1 ] || fail "twice: systems has two hub lines"
expect_report "twice" "was installed, with warnings" \
  "warning: the reply is installed already; nothing changed"
expect_no_bounce "twice"

echo "== an rmail that fails after the install"
mkdir -p "$scratch/failbin"
printf '#!/bin/sh\necho "rmail: out of order"\nexit 1\n' >"$scratch/failbin/rmail"
chmod 755 "$scratch/failbin" "$scratch/failbin/rmail"
make_site "$scratch/failbin"
make_reply "$accepted"
send 7bit
expect_delivered "failed rmail"
expect_installed "failed rmail" kept
expect_report "failed rmail" "was installed, but root's copy was not delivered" \
  "?Mail to root failed (exit status 1)"
expect_no_bounce "failed rmail"

echo "== a message of 40 MB: refused with its first part"
make_site
make_reply "$accepted"
head -c 40000000 /dev/zero | tr '\0' 'x' | fold -w 76 >>"$scratch/reply"
send 7bit
expect_delivered "40 MB"
expect_report "40 MB" "was not installed" "it is larger than 10485760 bytes" -
expect_not_installed "40 MB"
expect_no_bounce "40 MB"

echo "== BIN at the host's own rmail, which reads only its standard input"
mkdir -p "$scratch/hostbin"
ln -sf /usr/sbin/rmail "$scratch/hostbin/rmail"
make_site "$scratch/hostbin"
make_reply "$accepted"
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
# exim logs the failed address as it routed it, its local part in lower
# case, and adds the address as given in angle brackets only where the two
# differ: whether they do rests on the letters of the scratch directory's
# random name, so the address is compared without regard to case.
second=$(new_log | id=$copy_id to="-i$site/msg.reg@$qualify" awk '
  $3 == ENVIRON["id"] && $4 == "**" {
    sub(/:$/, "", $5)
    if (tolower($5) == tolower(ENVIRON["to"])) print $5
  }')
[ -n "$second" ] || fail "the host's rmail: no second recipient: $(new_log)"
bounces=$(new_log | awk '$4 == "<=" && $5 == "<>" { print $6 }' | sort -u)
[ "$bounces" = "R=$copy_id" ] ||
  fail "the host's rmail: bounces ($bounces) not of the copy $copy_id: $(new_log)"

if [ "$failures" -gt 0 ]; then
  echo "mail through exim4: $failures failures"
  exit 1
fi
echo "mail through exim4: all passed"
