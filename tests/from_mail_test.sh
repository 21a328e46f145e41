#!/usr/bin/env bash
# The feeder for a mail alias (from-mail), without a mail server: a table of
# messages goes in, and a stand-in autoreg records what it was given, a
# stand-in sendmail what root was mailed, a stand-in logger what was logged.
#
#   from_mail_test.sh FEEDER
set -eu
feeder=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -x "$feeder" ] || {
  echo "no feeder at $feeder"
  exit 1
}
top=$(cd "$(dirname "$0")/.." && pwd)
reply=$top/examples/reply.txt

scratch=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-from-mail-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
site=$scratch/site
mkdir "$site" "$scratch/bin"
rec=$scratch/rec

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cat >"$scratch/autoreg" <<'EOF'
#!/bin/sh
printf '%s' "$VELKOR" >"$REC.velkor"
cat >"$REC.stdin"
echo "read (one line of the run)"
[ "${AUTOREG_KILL:-}" = 1 ] && kill -9 $$
exit "${AUTOREG_STATUS:-0}"
EOF
cat >"$scratch/sendmail" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$REC.args"
cat >"$REC.mail"
echo "sendmail says no"
exit "${SENDMAIL_STATUS:-0}"
EOF
cat >"$scratch/bin/logger" <<'EOF'
#!/bin/sh
# logger -t TAG -p PRIORITY [-- MESSAGE]: a message, else each line read;
# it complains as a logger does where no system log listens.
echo "logger: socket /dev/log: No such file or directory" >&2
shift 4
if [ "$#" -gt 0 ]; then
  shift
  printf '%s\n' "$*"
else
  cat
fi >>"$REC.log"
EOF
chmod +x "$scratch/autoreg" "$scratch/sendmail" "$scratch/bin/logger"

# Runs the feeder on the message file $1 with the arguments after it; its
# status in $status.
feed() {
  local message=$1
  shift
  rm -f "$rec".*
  status=0
  PATH=$scratch/bin:$PATH REC=$rec AUTOREG=$scratch/autoreg SENDMAIL=$scratch/sendmail \
    "$feeder" "$@" <"$message" >"$scratch/printed" 2>&1 || status=$?
  if [ -s "$scratch/printed" ]; then
    fail "$message: the feeder printed: $(cat "$scratch/printed")"
  fi
}

# The message $1 hands autoreg exactly the bytes of the file $2.
expect_reply() {
  feed "$1" "$site"
  [ "$status" = 0 ] || fail "$1: status $status"
  [ "$(cat "$rec.velkor" 2>/dev/null)" = "$site" ] || fail "$1: VELKOR is not $site"
  cmp -s "$2" "$rec.stdin" ||
    fail "$1: autoreg was given $(od -c "$rec.stdin" 2>&1 | head -5)"
  [ ! -e "$rec.mail" ] || fail "$1: root was mailed: $(cat "$rec.mail")"
}

# The message $1 is refused for a reason holding the text $2: autoreg does
# not run, and root gets the reason and the message as it came. The
# feeder's arguments follow.
expect_refused() {
  local message=$1 reason=$2
  shift 2
  feed "$message" "$@"
  [ "$status" = 0 ] || fail "$message: a refusal ends with $status"
  [ ! -e "$rec.stdin" ] || fail "$message: autoreg ran"
  grep -qF -- "$reason" "$rec.mail" 2>/dev/null || fail "$message: root was not told '$reason'"
  grep -qF -- "$reason" "$rec.log" 2>/dev/null || fail "$message: '$reason' was not logged"
  cmp -s "$message" <(sed '1,/^$/d' "$rec.mail" 2>/dev/null | sed '1,/^$/d') ||
    fail "$message: root did not get the message as it came"
}

cd "$scratch"
printf 'first line\nlast line without end \xe9=' >open-reply
printf 'velkor Any ACU 9600 5559876 ogin: Unewsite ssword: a=b\n' >equals-reply

echo "== bodies as they come, and decoded"
{
  printf 'From registration@velkor.net Thu Dec 24 10:00:00 2026\n'
  printf 'Received: from hub.velkor.net\n\tby this host; Thu, 24 Dec 2026 10:00:00 +0000\n'
  printf 'Subject: Registration\n\n'
  cat "$reply"
} >plain
# As exim4 pipes it: in the mailbox form, which ends with an empty line.
cat plain - <<<"" >mbox
{
  printf 'Subject: Registration\r\nContent-Type: text/plain;\r\n charset="us-ascii"\r\n\r\n'
  printf 'first line\r\nlast line without end \xe9='
} >crlf-open
printf 'first line\r\nlast line without end \xe9=' >crlf-open.body
printf 'content-type: TEXT/Plain (the reply)\nCONTENT-TRANSFER-ENCODING: 7bit (as sent)\n\n' |
  cat - "$reply" >typed
# Without the envelope line an empty line at the end is the reply's.
cat typed - <<<"" >typed-blank
cat "$reply" - <<<"" >blank-reply
# Soft line breaks, escapes in either case, blanks added in transit, an
# escaped "=" and a lone one, CR LF line ends, no line end at the end.
{
  printf 'MIME-Version: 1.0\nContent-Transfer-Encoding: Quoted-Printable\n\n'
  head -n 4 "$reply"
  printf 'velkor Any ACU 9600 5559876 ogin: Unewsite ss=\nword: a=3db   \n'
} >qp
head -n 4 "$reply" | cat - equals-reply >qp-reply
{
  printf 'Content-Transfer-Encoding:\r\n quoted-printable\r\n\r\n'
  printf 'first line \t\r\nlast line with=\r\nout end =E9'
} >qp-crlf-open
printf 'first line\nlast line without end \xe9' >qp-open-reply
{
  printf 'Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: BASE64\n\n'
  base64 -w 20 open-reply | sed 's/$/\r/'
} >base64-open
{
  printf 'Content-Transfer-Encoding: base64\n\n'
  base64 "$reply"
} >base64-reply

for row in "plain $reply" "mbox $reply" "crlf-open crlf-open.body" "typed $reply" \
  "typed-blank blank-reply" "qp qp-reply" \
  "qp-crlf-open qp-open-reply" "base64-open open-reply" "base64-reply $reply"; do
  read -r message expected <<<"$row"
  expect_reply "$message" "$expected"
done

echo "== messages refused"
printf 'Content-Type: multipart/mixed; boundary="b"\n\n--b\n\nreply\n--b--\n' >multipart
printf 'Content-Type:\n\tMultipart/Alternative;\n boundary=b\n\n--b\n' >folded-multipart
printf 'Content-Type: application/octet-stream\n\nreply\n' >binary
printf 'Content-Type: message/rfc822\n\nSubject: reply\n\nreply\n' >forwarded
printf 'Content-Transfer-Encoding: x-uuencode\n\nbegin 644 reply\n' >uuencoded
printf 'Content-Transfer-Encoding: base64\n\nQUJDRA\n' >bad-base64
printf 'Subject: Registration\nthe header never ends\n' >no-body
expect_refused multipart "several parts (multipart/mixed)" "$site"
expect_refused folded-multipart "several parts (multipart/alternative)" "$site"
expect_refused binary "type application/octet-stream, not text" "$site"
expect_refused forwarded "type message/rfc822, not text" "$site"
expect_refused uuencoded "encoded as x-uuencode" "$site"
expect_refused bad-base64 "base64 body does not decode" "$site"
expect_refused no-body "no empty line after its header" "$site"
# No directory, one that is not there, one too many.
expect_refused plain "usage: from-mail DIRECTORY"
expect_refused plain "usage: from-mail DIRECTORY" "$scratch/none"
expect_refused plain "usage: from-mail DIRECTORY" "$site" more

echo "== autoreg's status, and what goes to root"
feed plain "$site"
grep -qF "autoreg ended with status 0 (VELKOR=$site)" "$rec.log" ||
  fail "a run that ended with 0 is not logged"
AUTOREG_STATUS=75 feed plain "$site"
[ "$status" = 75 ] || fail "autoreg's 75 became $status"
[ ! -e "$rec.mail" ] || fail "75: root was mailed"
grep -qF "read (one line of the run)" "$rec.log" || fail "75: the run's output is not logged"
for row in "1 ended with status 1" "2 ended with status 2" "kill was killed by signal 9"; do
  read -r end ended <<<"$row"
  if [ "$end" = kill ]; then
    AUTOREG_KILL=1 feed plain "$site"
  else
    AUTOREG_STATUS=$end feed plain "$site"
  fi
  [ "$status" = 0 ] || fail "autoreg's $end: status $status"
  [ "$(cat "$rec.args" 2>/dev/null)" = "$(printf -- '-i\n--\nroot')" ] ||
    fail "autoreg's $end: sendmail was given: $(cat "$rec.args" 2>/dev/null)"
  grep -q "^To: root$" "$rec.mail" || fail "autoreg's $end: the mail is not to root"
  grep -qF "autoreg ($scratch/autoreg) $ended on" "$rec.mail" ||
    fail "autoreg's $end: the mail does not say how it ended"
  grep -qF "read (one line of the run)" "$rec.mail" ||
    fail "autoreg's $end: the run's output is not in the mail"
done
AUTOREG_STATUS=1 SENDMAIL_STATUS=3 feed plain "$site"
[ "$status" = 75 ] || fail "root not mailed after a failed run: status $status"
grep -qF "sendmail says no" "$rec.log" || fail "sendmail's complaint is not logged"
grep -qF "ended with status 3" "$rec.log" || fail "sendmail's status is not logged"
SENDMAIL_STATUS=1 feed multipart "$site"
[ "$status" = 75 ] || fail "root not mailed after a refusal: status $status"
TMPDIR=$scratch/none feed plain "$site"
[ "$status" = 75 ] || fail "no scratch directory: status $status"
if [ -e "$rec.stdin" ] || [ -e "$rec.mail" ]; then
  fail "no scratch directory: autoreg ran or root was mailed"
fi

if [ "$failures" -gt 0 ]; then
  echo "from-mail: $failures failures"
  exit 1
fi
echo "from-mail: all passed"
