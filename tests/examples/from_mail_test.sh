#!/usr/bin/env bash
# The feeder for a mail alias (from-mail), without a mail server: a table of
# messages goes in, and a stand-in autoreg records what it was given, a
# stand-in sendmail what root was mailed, a stand-in logger what was logged.
# Last, the feeder installed under a prefix of the test's own runs the
# autoreg installed beside it.
#
#   from_mail_test.sh FEEDER [BUILD_DIR]
set -eu
feeder=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -x "$feeder" ] || {
  echo "no feeder at $feeder"
  exit 1
}
build=
[ -z "${2:-}" ] || build=$(cd "$2" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
reply=$top/examples/reply.txt

. "$top/tests/support/shell.sh"
test_begin from-mail
scratch_dir autoreg-from-mail-test
site=$scratch/site
mkdir "$site" "$scratch/bin" "$scratch/tmp"
rec=$scratch/rec

cat >"$scratch/autoreg" <<'EOF'
#!/bin/sh
# A command of a report, typed, starts it as a login with none of the
# test's variables.
REC=${REC:-REC_OF_THE_TEST}
printf '%s' "$VELKOR" >"$REC.velkor"
cat >"$REC.stdin"
# Who ran it, and whose the feeder's scratch directory is.
id -u >"$REC.uid"
stat -c %u "$TMPDIR"/autoreg-from-mail.* >"$REC.scratch-owner" 2>/dev/null
# What the feeder keeps in its scratch directory while autoreg runs.
cat "$TMPDIR"/autoreg-from-mail.*/* 2>/dev/null | wc -c >"$REC.scratch"
# What it holds of its caller's: descriptors, variables, a terminal.
ls /proc/$$/fd >"$REC.fds" 2>/dev/null
env >"$REC.env"
pwd -P >"$REC.cwd"
if (: </dev/tty) 2>/dev/null; then echo terminal; fi >"$REC.tty"
: >"$REC.started"
printf '%b' "${AUTOREG_SAYS:-read (one line of the run)\n}"
[ -z "${AUTOREG_SLEEP:-}" ] || sleep "$AUTOREG_SLEEP"
[ "${AUTOREG_KILL:-}" = 1 ] && kill -9 $$
exit "${AUTOREG_STATUS:-0}"
EOF
cat >"$scratch/sendmail" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$REC.args"
cat >"$REC.mail"
# Every mail counted, for what root was told over several feeds.
echo mail >>"$REC.mails"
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
sed -i "s|REC_OF_THE_TEST|$rec|" "$scratch/autoreg"
chmod +x "$scratch/autoreg" "$scratch/sendmail" "$scratch/bin/logger"

# Runs "$@" in the feeder's environment; with exec as its first argument,
# in place of the shell, so that a run in the background has the pid of $!.
feeder_env() {
  local how=
  if [ "$1" = exec ]; then
    how="exec"
    shift
  fi
  $how env PATH="$scratch/bin:$PATH" REC="$rec" AUTOREG="${AUTOREG:-$scratch/autoreg}" \
    SENDMAIL="$scratch/sendmail" TMPDIR="${FEEDER_TMPDIR:-$scratch/tmp}" "$@"
}

# Nothing of the feeder is left in its TMPDIR.
expect_clean_tmp() {
  if [ -n "$(ls -A "$scratch/tmp")" ]; then
    fail "$1: the feeder left $(ls -A "$scratch/tmp") in TMPDIR"
    rm -rf "${scratch:?}"/tmp/*
  fi
}

# Runs the feeder on the message file $1 with the arguments after it; its
# status in $status. The records of the feed before are removed, but not
# the count of mails to root.
feed() {
  local message=$1
  shift
  rm -f "$rec".[!m]* "$rec.mail"
  status=0
  feeder_env "$feeder" "$@" <"$message" >"$scratch/printed" 2>&1 || status=$?
  if [ -s "$scratch/printed" ]; then
    fail "$message: the feeder printed: $(cat "$scratch/printed")"
  fi
  expect_clean_tmp "$message"
}

# The attachment named $1 of the mail to root, decoded.
attached() {
  awk -v name="$1" '
    $0 == "Content-Disposition: attachment; filename=\"" name "\"" { found = 1; next }
    found == 1 && $0 == "" { found = 2; next }
    found == 2 && /^--/ { exit }
    found == 2 { print }
  ' "$rec.mail" 2>/dev/null | base64 -d
}

# Root's mail holds the message $1 as it came and, as the reply, the file $2
# ("none": no reply attached); $3 names the case.
expect_attached() {
  cmp -s "$1" <(attached message.txt) || fail "$3: root did not get the message as it came"
  if [ "$2" = none ]; then
    if grep -qF 'filename="reply.txt"' "$rec.mail" 2>/dev/null; then
      fail "$3: a reply is attached"
    fi
  else
    cmp -s "$2" <(attached reply.txt) ||
      fail "$3: root did not get the reply as autoreg was given it"
  fi
}

# The subject of the mail to root is "autoreg: $1"; $2 names the case.
expect_subject() {
  local subject
  subject=$(sed -n 's/^Subject: //p' "$rec.mail" 2>/dev/null)
  [ "$subject" = "autoreg: $1" ] || fail "$2: the subject is '$subject'"
}

# The last paragraphs of the text of the mail to root, from "What to do:"
# on: the step that fits the outcome.
step_told() {
  awk '/^What to do: / { found = 1 } found && /^--=_autoreg_/ { exit } found' "$rec.mail" 2>/dev/null
}

# The report ends with one step, which holds the text $1; $2 names the case.
expect_step() {
  local told
  told=$(step_told)
  [ "$(grep -c '^What to do: ' "$rec.mail" 2>/dev/null)" = 1 ] ||
    fail "$2: the report gives not one step: $(cat "$rec.mail" 2>/dev/null)"
  grep -qF -- "$1" <<<"$told" || fail "$2: the step is not '$1' but: $told"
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
# not run, and root gets the reason, the message as it came and the reply
# $3 ("none" where it was not decoded). The feeder's arguments follow.
expect_refused() {
  local message=$1 reason=$2 decoded=$3
  shift 3
  feed "$message" "$@"
  [ "$status" = 0 ] || fail "$message: a refusal ends with $status"
  [ ! -e "$rec.stdin" ] || fail "$message: autoreg ran"
  grep -qF -- "$reason" "$rec.mail" 2>/dev/null || fail "$message: root was not told '$reason'"
  grep -qF -- "$reason" "$rec.log" 2>/dev/null || fail "$message: '$reason' was not logged"
  expect_subject "not installed: a registration reply by mail" "$message"
  expect_attached "$message" "$decoded" "$message"
  if [ "$decoded" = none ]; then
    expect_step "save the reply's own lines from the message as reply.txt and feed them as" "$message"
  else
    expect_step "then save reply.txt and feed it again as" "$message"
  fi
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
# Text and HTML, as mail programs send them: the text part is fed, decoded,
# wherever it stands among the parts; the line end before a delimiter is
# the delimiter's.
{
  printf 'From registration@velkor.net Thu Dec 24 10:00:00 2026\n'
  printf 'MIME-Version: 1.0\nContent-Type: multipart/alternative;\n\tboundary="=_b 1"\n\n'
  printf 'A preamble for old readers.\n--=_b 1\nContent-Type: text/html\n\n<p>velkor</p>\n'
  printf -- '--=_b 1  \nContent-Type: text/plain; charset=us-ascii\n'
  printf 'Content-Transfer-Encoding: quoted-printable\n\n'
  head -n 4 "$reply"
  printf 'velkor Any ACU 9600 5559876 ogin: Unewsite ss=\nword: a=3db\n\n'
  printf -- '--=_b 1--\nAn epilogue.\n\n'
} >alternative
{
  printf 'Content-Type: Multipart/Alternative; boundary=b\r\n\r\n'
  printf -- '--b\r\n\r\nfirst line\r\nlast line without end \xe9=\r\n--b\r\n'
  printf 'Content-Type: text/enriched\r\n\r\n<bold>x</bold>\r\n--b--\r\n'
} >alternative-crlf
{
  printf 'Content-Type: multipart/alternative; boundary=b\n\n--b\n'
  printf 'Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n'
  base64 "$reply"
  printf -- '--b--\n'
} >alternative-base64

# A reply with an attachment, a signed one, and either with the text and
# HTML one level down: the one text part that is no attachment is fed.
{
  printf 'MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary="=_m"\n\n'
  printf -- '--=_m\nContent-Type: text/plain; charset=us-ascii\n'
  printf 'Content-Transfer-Encoding: quoted-printable\n\n'
  head -n 4 "$reply"
  printf 'velkor Any ACU 9600 5559876 ogin: Unewsite ss=\nword: a=3db\n\n'
  printf -- '--=_m\nContent-Type: application/pdf; name="x.pdf"\n'
  printf 'Content-Disposition: attachment;\n filename="inv\033[1moice.pdf"\n'
  printf 'Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--=_m--\n'
} >mixed
{
  printf 'Content-Type: multipart/signed; micalg=pgp-sha256;\r\n'
  printf ' protocol="application/pgp-signature"; boundary="s"\r\n\r\n'
  printf -- '--s\r\nContent-Type: text/plain\r\n\r\nfirst line\r\nlast line without end \xe9=\r\n'
  printf -- '--s\r\nContent-Type: application/pgp-signature; name="signature.asc"\r\n\r\n'
  printf -- '-----BEGIN PGP SIGNATURE-----\r\n-----END PGP SIGNATURE-----\r\n--s--\r\n'
} >signed
# The text part as an attachment and an inline text part beside it: the
# attachment is not the reply.
{
  printf 'Content-Type: multipart/mixed; boundary=m\n\n--m\n'
  printf 'Content-Type: multipart/alternative; boundary=a\n\n--a\n'
  printf 'Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n'
  base64 "$reply"
  printf -- '--a\nContent-Type: text/html\n\n<p>velkor</p>\n--a--\n\n--m\n'
  printf 'Content-Type: text/plain\nContent-Disposition: attachment; filename="notes.txt"\n\n'
  printf 'not the reply\n--m--\n'
} >mixed-alternative
{
  printf 'Content-Type: multipart/signed; boundary=s\n\n--s\n'
  printf 'Content-Type: multipart/alternative; boundary=a\n\n--a\n'
  printf 'Content-Type: text/html\n\n<p>x</p>\n--a\nContent-Disposition: inline\n\n'
  cat "$reply"
  printf -- '\n--a--\n--s\nContent-Type: application/pgp-signature\n\nsig\n--s--\n'
} >signed-alternative

for row in "plain $reply" "mbox $reply" "crlf-open crlf-open.body" "typed $reply" \
  "typed-blank blank-reply" "qp qp-reply" \
  "qp-crlf-open qp-open-reply" "base64-open open-reply" "base64-reply $reply" \
  "alternative qp-reply" "alternative-crlf crlf-open.body" "alternative-base64 $reply" \
  "mixed qp-reply" "signed crlf-open.body" "mixed-alternative $reply" "signed-alternative $reply"; do
  read -r message expected <<<"$row"
  expect_reply "$message" "$expected"
done
# The parts not fed are named, in the log and in any report.
while IFS='|' read -r message expected named; do
  AUTOREG_STATUS=1 feed "$message" "$site"
  grep -qF -- "not fed: $named" "$rec.log" || fail "$message: the log does not name '$named'"
  grep -qF -- "Its other parts were not fed: $named." "$rec.mail" ||
    fail "$message: the report does not name '$named'"
  expect_attached "$message" "${expected/REPLY/$reply}" "$message"
done <<'EOF'
mixed|qp-reply|application/pdf (inv^[[1moice.pdf)
signed|crlf-open.body|application/pgp-signature (signature.asc)
mixed-alternative|REPLY|text/html; text/plain (notes.txt)
signed-alternative|REPLY|text/html; application/pgp-signature
EOF

echo "== messages refused"
printf 'Content-Type: multipart/related; boundary="b"\n\n--b\n\nreply\n--b--\n' >multipart
{
  printf 'Content-Type: multipart/mixed; boundary=m\n\n--m\n\nreply\n'
  printf -- '--m\nContent-Type: text/plain; charset=utf-8\nContent-Disposition: inline\n\nmore\n--m--\n'
} >mixed-two-texts
{
  printf 'Content-Type: multipart/signed; boundary=s\n\n--s\nContent-Type: multipart/alternative; boundary=a\n\n'
  printf -- '--a\n\nreply\n--a\n\nreply\n--a--\n--s--\n'
} >signed-two-texts
{
  printf 'Content-Type: multipart/mixed; boundary=m\n\n--m\n'
  printf 'Content-Type: text/plain\nContent-Disposition: attachment; filename=reply.txt\n\nreply\n--m--\n'
} >mixed-attached-only
{
  printf 'Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: multipart/alternative; boundary=a\n\n'
  printf -- '--a\n\nreply\n--m--\n'
} >mixed-open-inside
# Two levels down is deeper than a reply is looked for.
{
  printf 'Content-Type: multipart/signed; boundary=s\n\n--s\nContent-Type: multipart/mixed; boundary=m\n\n'
  printf -- '--m\nContent-Type: multipart/alternative; boundary=a\n\n--a\n\nreply\n--a--\n--m--\n--s--\n'
} >too-deep
printf 'Content-Type:\n\tMultipart/Alternative;\n boundary=b\n\n--b\n\nreply\n' >open-alternative
printf 'Content-Type: multipart/alternative\n\n--b\n\nreply\n--b--\n' >no-boundary
{
  printf 'Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n'
  printf '<p>reply</p>\n--b--\n'
} >html-only
{
  printf 'Content-Type: multipart/alternative; boundary=b\n\n--b\n\nreply\n'
  printf -- '--b\nContent-Type: text/plain; charset=utf-8\n\nreply\n--b--\n'
} >two-texts
printf 'Content-Type: application/octet-stream\n\nreply\n' >binary
printf 'Content-Type: message/rfc822\n\nSubject: reply\n\nreply\n' >forwarded
printf 'Content-Transfer-Encoding: x-uuencode\n\nbegin 644 reply\n' >uuencoded
printf 'Content-Transfer-Encoding: base64\n\nQUJDRA\n' >bad-base64
printf 'Subject: Registration\nthe header never ends\n' >no-body
while read -r message reason; do
  expect_refused "$message" "$reason" none "$site"
done <<'EOF'
multipart several parts (multipart/related)
mixed-two-texts (multipart/mixed) without one text/plain part
signed-two-texts (multipart/signed) without one text/plain part
mixed-attached-only (multipart/mixed) without one text/plain part
mixed-open-inside (multipart/mixed) whose last part never ends
too-deep (multipart/signed) without one text/plain part
open-alternative (multipart/alternative) whose last part never ends
no-boundary (multipart/alternative) without a boundary
html-only (multipart/alternative) without one text/plain part
two-texts (multipart/alternative) without one text/plain part
binary type application/octet-stream, not text
forwarded type message/rfc822, not text
uuencoded encoded as x-uuencode
bad-base64 base64 body does not decode
no-body no empty line after its header
EOF
# No directory, one that is not there, one too many: the reply was decoded.
expect_refused plain "usage: from-mail DIRECTORY" "$reply"
expect_refused plain "usage: from-mail DIRECTORY" "$reply" "$scratch/none"
expect_refused plain "usage: from-mail DIRECTORY" "$reply" "$site" more
# Without an installation the command is one to fill in; root, who runs the
# feeder here, is no owner to name.
expect_step "runuser -l OWNER -s /bin/sh -c 'VELKOR=$site $scratch/autoreg' < reply.txt" "usage"
expect_refused binary "application/octet-stream" none "$site"
expect_step "runuser -l $(id -un) -s /bin/sh -c 'VELKOR=$site $scratch/autoreg' < reply.txt" "binary"

echo "== how autoreg ended, and what root is told"
printf '?Registration refused: the name newsite is taken\n' | cat - "$reply" >refused-reply
printf 'Subject: Registration\n\n' | cat - refused-reply >refused
# Its status, what it printed, the subject of the report ("-": none), a
# text the report holds, and one its step holds (SITE the installation, RUN
# autoreg, ME the owner). A report holds the reply and the message whole.
while IFS='|' read -r name end says subject text step; do
  message=plain
  expected=$reply
  if [ "$name" = "refused" ]; then
    message=refused
    expected=refused-reply
  fi
  says=${says//SITE/$site}
  text=${text//SITE/$site}
  step=${step//SITE/$site}
  step=${step//RUN/$scratch/autoreg}
  step=${step//ME/$(id -un)}
  AUTOREG_STATUS=$end AUTOREG_SAYS=$says feed "$message" "$site"
  [ "$status" = 0 ] || fail "$name: status $status"
  if [ "$subject" = - ]; then
    [ ! -e "$rec.mail" ] || fail "$name: root was mailed: $(cat "$rec.mail")"
    grep -qF "autoreg ended with status 0 (VELKOR=$site)" "$rec.log" ||
      fail "$name: the run is not logged"
    continue
  fi
  [ "$(cat "$rec.args" 2>/dev/null)" = "$(printf -- '-i\n--\nroot')" ] ||
    fail "$name: sendmail was given: $(cat "$rec.args" 2>/dev/null)"
  grep -q "^To: root$" "$rec.mail" || fail "$name: the mail is not to root"
  expect_subject "$subject: a registration reply by mail" "$name"
  grep -qF -- "$text" "$rec.mail" || fail "$name: the report does not say '$text'"
  grep -qF "autoreg ($scratch/autoreg) ended with status $end on" "$rec.mail" ||
    fail "$name: the report does not say how autoreg ended"
  expect_attached "$message" "$expected" "$name"
  expect_step "$step" "$name"
  # Only a reply that is not in is fed again.
  if [ "$subject" != "not installed" ] && grep -qF -- "< reply.txt" <<<"$(step_told)"; then
    fail "$name: the report says to feed the reply again"
  fi
done <<'EOF'
installed|0|read (one line)\nend\n|-||
warned|0|read (one line)\nwarning: systems can be read by every user\nend\n|installed, with warnings|warning: systems can be read by every user|What to do: mend what the warnings say; the reply is installed, do not feed it again.
installed already|0|read (one line)\nwarning: the reply is installed already; nothing changed\n|installed already|The reply was installed before this run|What to do: nothing. Copies of this reply that a run kept in SITE (msg.reg, msg.reg.1, ...) may be removed.
found done|0|read (one line)\nwarning: SITE/perms holds the reply already; left as it is\nend\n|installed, with warnings|warning: SITE/perms holds the reply already|What to do: nothing; the reply is installed, do not feed it again. Copies of this reply that a run kept in SITE (msg.reg, msg.reg.1, ...) may be removed.
found done and more|0|read (one line)\nwarning: SITE/perms holds the reply already; left as it is\nwarning: systems can be read by every user\nend\n|installed, with warnings|warning: systems can be read by every user|What to do: mend what the warnings say; the reply is installed, do not feed it again. Copies of this reply that a run kept in SITE
refused|0|read (one line)\nfailed\n|refused by the service|?Registration refused: the name newsite is taken|What to do: nothing to feed again
lock|1|?Can not lock: autoreg.lck (Permission denied)\n|not installed|?Can not lock: autoreg.lck (Permission denied)|runuser -l ME -s /bin/sh -c 'VELKOR=SITE RUN' < reply.txt
copy lost|1|sending mail\n?Mail to root failed (exit status 1); the reply is kept in SITE/msg.reg\nb4 domain\nend\n|installed, root's copy not delivered|?Mail to root failed (exit status 1)|runuser -l ME -s /bin/sh -c 'VELKOR=SITE RUN < SITE/msg.reg'
copy lost, installed before|1|sending mail\n?Mail to root failed (could not start SITE/bin/rmail: No such file or directory); the reply is kept in SITE/msg.reg\nwarning: the reply is installed already; nothing changed\n|installed, root's copy not delivered|?Mail to root failed (could not start|do not feed the reply again, it is installed
copy and perms|1|?Mail to root failed (exit status 1); the reply is kept in SITE/msg.reg\n?No line of perms holds MACHINE=velkor\nend\n|not installed|?No line of perms holds MACHINE=velkor|runuser -l ME -s /bin/sh -c 'VELKOR=SITE RUN' < reply.txt
copy, cut short|1|?Mail to root failed (exit status 1); the reply is kept in SITE/msg.reg\n?Can not replace: perms\n|not installed|?Can not replace: perms|runuser -l ME -s /bin/sh -c 'VELKOR=SITE RUN' < reply.txt
other status|2|read (one line)\n|not installed|read (one line)|runuser -l ME -s /bin/sh -c 'VELKOR=SITE RUN' < reply.txt
EOF

echo "== the reports' commands run as they are shown"
# An installation whose name a shell must be given quoted, and one named
# from the current directory: the commands name it in full, and do what
# they say when typed.
odd="$scratch/it's a \$site"
mkdir "$odd" "$scratch/saved"
AUTOREG_STATUS=1 feed plain site
expect_step "-c 'VELKOR=$site $scratch/autoreg' < reply.txt" "a relative directory"
if [ "$(id -u)" != 0 ] || ! command -v runuser >/dev/null; then
  echo "== skipped: typing them needs root and runuser"
else
  # The command of the step ($1: its first indented line) typed in
  # $scratch/saved, where root saved reply.txt.
  type_step() {
    local command
    command=$(step_told | sed -n 's/^  //p' | head -n 1)
    attached reply.txt >"$scratch/saved/reply.txt"
    rm -f "$rec".[!m]*
    # Typed in a shell with a variable of root's, which the run must not get.
    (cd "$scratch/saved" && feeder_env env ROOT_SECRET=root-only sh -c "$command") >/dev/null 2>&1 ||
      fail "$1: the step's command failed: $command"
    if grep -q ROOT_SECRET "$rec.env" 2>/dev/null; then
      fail "$1: the command gives the owner's run root's variable ROOT_SECRET: $command"
    fi
    [ "$(cat "$rec.velkor" 2>/dev/null)" = "$odd" ] ||
      fail "$1: the command gave VELKOR=$(cat "$rec.velkor" 2>/dev/null): $command"
  }
  AUTOREG_STATUS=1 AUTOREG_SAYS='?Can not lock: x\n' feed plain "$odd"
  type_step "not installed"
  cmp -s "$reply" "$rec.stdin" || fail "not installed: the command fed autoreg another reply"
  printf 'the kept copy\n' >"$odd/msg.reg"
  AUTOREG_STATUS=1 AUTOREG_SAYS="?Mail to root failed (exit status 1); the reply is kept in $odd/msg.reg\nend\n" \
    feed plain "$odd"
  type_step "copy not delivered"
  [ "$(cat "$rec.stdin" 2>/dev/null)" = "the kept copy" ] ||
    fail "copy not delivered: the command fed autoreg $(cat "$rec.stdin" 2>/dev/null)"
fi

echo "== faults of the host: kept for another try, root told once"
printf '#!/bin/sh\nexit 0\n' >not-executable
# The fault, how it is made, and what the log says of it.
while IFS='|' read -r name how logged; do
  rm -f "$rec.mails" "$site/from-mail.deferred"
  for try in 1 2; do
    case $how in
      75) AUTOREG_STATUS=75 feed plain "$site" ;;
      kill) AUTOREG_KILL=1 feed plain "$site" ;;
      *) AUTOREG=$scratch/$how feed plain "$site" ;;
    esac
    [ "$status" = 75 ] || fail "$name, try $try: status $status"
    grep -qF -- "$logged; the mail system keeps the message and tries again" "$rec.log" ||
      fail "$name, try $try: not logged: $(cat "$rec.log")"
    [ "$try" = 2 ] || expect_subject "kept back: $logged" "$name"
  done
  [ "$(wc -l <"$rec.mails")" = 1 ] || fail "$name: root was told $(wc -l <"$rec.mails") times"
done <<EOF
busy|75|autoreg ended with status 75
killed|kill|autoreg was killed by signal 9
missing|none|autoreg ($scratch/none) was not found (status 127)
not executable|not-executable|autoreg ($scratch/not-executable) can not be run (status 126)
EOF
# The step of a message kept back: exim's queue id, where the pipe gives
# one fit to stand in a command, with the commands that feed it at once or
# drop it; else the mail system's own retries.
while IFS='|' read -r id told; do
  rm -f "$site/from-mail.deferred"
  MESSAGE_ID=$id AUTOREG_STATUS=75 feed plain "$site"
  expect_step "$told" "kept back, queue id '$id'"
  if [ "$told" = "feeds it again by itself." ] && grep -qF "exim4" "$rec.mail"; then
    fail "kept back, queue id '$id': the report gives exim's commands"
  fi
done <<'EOF'
|What to do: mend the cause; the mail system keeps the message and feeds it again by itself.
1vXyZa-000AbC-9q|exim4 -M 1vXyZa-000AbC-9q
1vXyZa-000AbC-9q|exim4 -Mrm 1vXyZa-000AbC-9q
1vXyZa-000AbC-9q|-c 'VELKOR=
1x; touch /tmp/x|feeds it again by itself.
EOF
rm -f "$site/from-mail.deferred"
# Another fault is told again; a run that got through ends the telling.
rm -f "$rec.mails"
AUTOREG_STATUS=75 feed plain "$site"
AUTOREG_KILL=1 feed plain "$site"
AUTOREG_KILL=1 feed plain "$site"
feed plain "$site"
[ ! -e "$site/from-mail.deferred" ] || fail "the mark of a fault outlives a run that got through"
AUTOREG_KILL=1 feed plain "$site"
[ "$(wc -l <"$rec.mails")" = 3 ] || fail "root was told $(wc -l <"$rec.mails") times, not 3"
# A link where the mark goes, to a file that holds the fault's words, is no
# mark: root is told, and the link gives way to a mark of the feeder's own.
printf 'autoreg ended with status 75\n' >planted
rm -f "$rec.mails"
rm -f "$site/from-mail.deferred"
ln -s "$scratch/planted" "$site/from-mail.deferred"
AUTOREG_STATUS=75 feed plain "$site"
[ -s "$rec.mails" ] || fail "a planted link passed for the mark of a fault"
[ ! -L "$site/from-mail.deferred" ] || fail "the planted link is still the mark"
[ "$(cat planted)" = "autoreg ended with status 75" ] || fail "the mark was written through a link"
[ -z "$(find "$site" -name 'from-mail.deferred.*')" ] || fail "a new mark was left beside the mark"
# Root not mailed: told at the next try.
rm -f "$rec.mails" "$site/from-mail.deferred"
SENDMAIL_STATUS=1 AUTOREG_STATUS=75 feed plain "$site"
[ "$status" = 75 ] || fail "busy, root not mailed: status $status"
AUTOREG_STATUS=75 feed plain "$site"
[ "$(wc -l <"$rec.mails")" = 2 ] || fail "a fault root was not told of is not told again"
rm -f "$site/from-mail.deferred"

echo "== what the reports show: escaped header bytes, charsets"
# Bytes a terminal obeys, from the header: CSI and BEL, a C1 CSI in
# UTF-8 and a raw one, bidirectional controls, in a Content-Type and a
# Content-Transfer-Encoding; each shown as autoreg shows them.
printf 'Content-Type: x\033[31mred\007\302\233y\233z\342\200\256w\330\234\342\201\246\n\nreply\n' >controls-type
printf 'Content-Transfer-Encoding: x\033[2J\n\nreply\n' >controls-encoding
while IFS='|' read -r message shown; do
  expect_refused "$message" "$shown" none "$site"
  if LC_ALL=C grep -q $'[\001-\010\016-\037\177\233]\|\xc2\x9b\|\xe2\x80\xae' "$rec.mail" "$rec.log"; then
    fail "$message: a control byte reached root's report or the log"
  fi
done <<'EOF'
controls-type|a message of type x^[[31mred^G\x9by\x9bz\u202Ew\u061C\u2066, not text
controls-encoding|a body encoded as x^[[2j
EOF
# The text part says UTF-8 where it is that; the reply as it was given.
while IFS='|' read -r says charset; do
  AUTOREG_STATUS=1 AUTOREG_SAYS=$says feed plain "$site"
  grep -qx "Content-Type: text/plain; charset=$charset" "$rec.mail" ||
    fail "a report on '$says' is not said to be $charset: $(grep '^Content-Type' "$rec.mail")"
done <<'EOF'
?Can not lock: autoreg.lck\n|utf-8
?Can not read: caf\303\251\n|utf-8
?Can not read: caf\351\n|unknown-8bit
EOF
grep -qF 'Content-Type: text/plain; charset=utf-8; name="reply.txt"' "$rec.mail" ||
  fail "the reply, ASCII, is not said to be UTF-8"
AUTOREG_STATUS=1 feed crlf-open "$site"
grep -qF 'Content-Type: text/plain; charset=unknown-8bit; name="reply.txt"' "$rec.mail" ||
  fail "a reply in Latin-1 is said to be UTF-8"

echo "== root can not be mailed, no scratch directory"
for row in "1 plain" "0 multipart"; do
  read -r end message <<<"$row"
  AUTOREG_STATUS=$end SENDMAIL_STATUS=3 feed "$message" "$site"
  [ "$status" = 75 ] || fail "$message, root not mailed: status $status"
  grep -qF "sendmail says no" "$rec.log" || fail "$message: sendmail's complaint is not logged"
  grep -qF "ended with status 3" "$rec.log" || fail "$message: sendmail's status is not logged"
done
AUTOREG_STATUS=0 AUTOREG_SAYS='warning: x\n' SENDMAIL_STATUS=1 feed plain "$site"
[ "$status" = 75 ] || fail "warnings, root not mailed: status $status"
FEEDER_TMPDIR=$scratch/none feed plain "$site"
[ "$status" = 75 ] || fail "no scratch directory: status $status"
if [ -e "$rec.stdin" ] || [ -e "$rec.mail" ]; then
  fail "no scratch directory: autoreg ran or root was mailed"
fi

echo "== the size of a message"
# A message of 1 MB: one copy of it and one of the reply in TMPDIR.
{
  cat plain
  head -c 700000 /dev/zero | tr '\0' 'x' | fold -w 70
} >large
feed large "$site"
[ "$status" = 0 ] || fail "large: status $status"
kept=$(cat "$rec.scratch")
most=$(($(wc -c <large) + $(wc -c <"$rec.stdin") + 4096))
[ "$kept" -le "$most" ] || fail "large: $kept bytes kept in TMPDIR, more than $most"
# Beyond the limit: not run, root gets the first part; at the limit: run.
head -c 100000 large >over
for row in "100000 run" "99999 refused" "70000 refused"; do
  read -r limit outcome <<<"$row"
  AUTOREG_FEEDER_LIMIT=$limit feed over "$site"
  [ "$status" = 0 ] || fail "limit $limit: status $status"
  if [ "$outcome" = run ]; then
    [ -e "$rec.stdin" ] || fail "limit $limit: a message at the limit is not run"
    continue
  fi
  [ ! -e "$rec.stdin" ] || fail "limit $limit: autoreg ran"
  expect_subject "not installed: a registration reply by mail" "limit $limit"
  grep -qF "it is larger than $limit bytes" "$rec.mail" || fail "limit $limit: no reason given"
  cmp -s <(head -c 65536 over) <(attached message-start.txt) ||
    fail "limit $limit: root did not get the message's first part"
done

echo "== a signal ends the feeder with 75, and nothing of the reply is left"
set -m
for signal in HUP INT TERM; do
  rm -f "$rec".*
  (AUTOREG_SLEEP=1 feeder_env exec "$feeder" "$site" <plain >/dev/null 2>&1) &
  pid=$!
  for _ in $(seq 100); do
    [ ! -e "$rec.started" ] || break
    sleep 0.05
  done
  kill -s "$signal" "$pid" || true
  status=0
  wait "$pid" || status=$?
  [ "$status" = 75 ] || fail "$signal: status $status"
  [ ! -e "$rec.mail" ] || fail "$signal: root was mailed"
  expect_clean_tmp "$signal"
done
set +m

echo "== the feeder as root works as the installation's owner"
if [ "$(id -u)" != 0 ]; then
  echo "== skipped: not run as root"
else
  # A corner of the scratch directory that the owner, nobody, may use; the
  # stand-ins and the feeder are theirs to run.
  chmod 0711 "$scratch"
  chmod 0755 "$scratch/autoreg" "$scratch/sendmail"
  theirs=$scratch/theirs
  mkdir -m 0777 "$theirs" "$theirs/tmp"
  owner_uid=$(id -u nobody)
  mkdir "$theirs/site"
  chown nobody "$theirs/site"
  printf 'root alone reads this\n' >"$scratch/root-only"
  chmod 0600 "$scratch/root-only"
  cp "$scratch/root-only" "$scratch/root-only.was"
  # The owner's feeder keeps nothing of root's environment but what it
  # reads: the stand-ins it runs are told here where to record. Root gives
  # it a descriptor on a file of root's and a variable of its own.
  printf '#!/bin/sh\nREC=%s AUTOREG_STATUS=$(cat %s) exec %s\n' "$theirs/rec" "$theirs/status" \
    "$scratch/autoreg" >"$theirs/autoreg"
  echo 75 >"$theirs/status"
  printf '#!/bin/sh\nREC=%s exec %s "$@"\n' "$theirs/rec" "$scratch/sendmail" >"$theirs/sendmail"
  cat >"$theirs/as-root" <<EOF
#!/bin/sh
exec env PATH="$scratch/bin:\$PATH" REC="$theirs/rec" AUTOREG="$theirs/autoreg" \\
  SENDMAIL="$theirs/sendmail" TMPDIR="$theirs/tmp" ROOT_SECRET=root-only \\
  "$feeder" "\$@" <"$scratch/plain" 3<"$scratch/root-only" >/dev/null 2>&1
EOF
  chmod 0755 "$theirs/autoreg" "$theirs/sendmail" "$theirs/as-root"
  as_root_feed() {
    rm -f "$theirs"/rec.*
    status=0
    "$theirs/as-root" "$@" || status=$?
  }
  # What the owner's run got of root's: variables and a terminal; with
  # "feeder", descriptors and the working directory too.
  expect_nothing_of_roots() {
    if [ "${2:-}" = feeder ] && grep -qx '[3-9]' "$theirs/rec.fds" 2>/dev/null; then
      fail "$1: autoreg holds root's descriptors: $(tr '\n' ' ' <"$theirs/rec.fds")"
    fi
    if [ "${2:-}" = feeder ] && [ "$(cat "$theirs/rec.cwd" 2>/dev/null)" != / ]; then
      fail "$1: autoreg runs in root's directory $(cat "$theirs/rec.cwd" 2>/dev/null)"
    fi
    if grep -q ROOT_SECRET "$theirs/rec.env" 2>/dev/null; then
      fail "$1: autoreg has root's variable ROOT_SECRET"
    fi
    [ ! -s "$theirs/rec.tty" ] || fail "$1: autoreg has root's terminal"
    [ -s "$theirs/rec.env" ] || fail "$1: autoreg did not run"
  }
  # The owner's link where the mark of a fault goes, to a file of root's.
  setpriv --reuid=nobody --regid="$(id -g nobody)" --init-groups \
    ln -s "$scratch/root-only" "$theirs/site/from-mail.deferred"
  as_root_feed "$theirs/site"
  [ "$status" = 75 ] || fail "as root: status $status"
  [ "$(cat "$theirs/rec.uid" 2>/dev/null)" = "$owner_uid" ] ||
    fail "as root: autoreg ran as uid $(cat "$theirs/rec.uid" 2>/dev/null), not the owner's"
  [ "$(cat "$theirs/rec.scratch-owner" 2>/dev/null)" = "$owner_uid" ] ||
    fail "as root: the scratch directory is not the owner's"
  cmp -s "$scratch/root-only" "$scratch/root-only.was" ||
    fail "as root: the owner's link led the mark into root's file: $(cat "$scratch/root-only")"
  marker=$theirs/site/from-mail.deferred
  if [ -L "$marker" ] || [ "$(stat -c %u "$marker" 2>/dev/null)" != "$owner_uid" ]; then
    fail "as root: the mark is not a file of the owner's: $(ls -l "$marker" 2>&1)"
  fi
  [ "$(cat "$marker" 2>/dev/null)" = "autoreg ended with status 75" ] ||
    fail "as root: the mark holds $(cat "$marker" 2>/dev/null)"
  [ -z "$(ls -A "$theirs/tmp")" ] || fail "as root: the feeder left $(ls -A "$theirs/tmp")"
  expect_nothing_of_roots "as root" feeder
  # Root trying it at a terminal: a process of the owner's that had it
  # could type into root's shell.
  if command -v script >/dev/null; then
    rm -f "$marker"
    status=0
    script -qec "$theirs/as-root $theirs/site" /dev/null </dev/null >/dev/null 2>&1 || status=$?
    [ "$status" = 75 ] || fail "as root at a terminal: status $status"
    expect_nothing_of_roots "as root at a terminal" feeder
    # The report's command, typed by root at a terminal for this owner: the
    # owner's run gets no more of root's than the feeder's.
    echo 1 >"$theirs/status"
    as_root_feed "$theirs/site"
    rec=$theirs/rec step_told | sed -n 's/^  //p' | head -n 1 >"$theirs/typed"
    rm -f "$theirs"/rec.*
    mkdir "$theirs/saved"
    cp "$reply" "$theirs/saved/reply.txt"
    # runuser hands on whatever descriptors root's shell holds.
    (cd "$theirs/saved" && ROOT_SECRET=root-only script -qc "sh $theirs/typed" /dev/null) \
      </dev/null >/dev/null 2>&1
    [ "$(cat "$theirs/rec.uid" 2>/dev/null)" = "$owner_uid" ] ||
      fail "typed as root: the command did not run autoreg as the owner: $(cat "$theirs/typed")"
    expect_nothing_of_roots "typed as root"
    # The owner's own feeder at root's terminal, in a delivery root started
    # there: it leaves the terminal all the same.
    echo 75 >"$theirs/status"
    cat >"$theirs/as-owner" <<EOF
#!/bin/sh
exec setpriv --reuid=nobody --regid=$(id -g nobody) --clear-groups \\
  env AUTOREG="$theirs/autoreg" SENDMAIL="$theirs/sendmail" TMPDIR="$theirs/tmp" \\
  "$feeder" "\$@" <"$scratch/plain" >/dev/null 2>&1
EOF
    chmod 0755 "$theirs/as-owner"
    rm -f "$theirs"/rec.*
    status=0
    script -qec "$theirs/as-owner $theirs/site" /dev/null </dev/null >/dev/null 2>&1 || status=$?
    [ "$status" = 75 ] || fail "the owner's at a terminal: status $status"
    expect_nothing_of_roots "the owner's at a terminal"
  fi
  # An owner that is no user: kept, nothing read or run.
  mkdir "$theirs/nobodys"
  chown 54321 "$theirs/nobodys"
  as_root_feed "$theirs/nobodys"
  [ "$status" = 75 ] || fail "as root, no such owner: status $status"
  [ ! -e "$theirs/rec.stdin" ] || fail "as root, no such owner: autoreg ran"
  grep -qF -- "can not become the owner of $theirs/nobodys (no user has uid 54321)" \
    "$theirs/rec.log" 2>/dev/null ||
    fail "as root, no such owner: not logged: $(cat "$theirs/rec.log" 2>/dev/null)"
  chmod 0700 "$scratch"
fi

echo "== the feeder runs the autoreg installed beside it"
if [ -z "$build" ]; then
  echo "== skipped: no build directory given"
else
  prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  installed=$(find "$prefix" -path '*/autoreg/from-mail')
  beside=$(find "$prefix" -path '*bin/autoreg' -type f)
  rm -f "$rec".*
  status=0
  feeder_env env -u AUTOREG "$installed" "$site" <plain >/dev/null 2>&1 || status=$?
  [ "$status" = 0 ] || fail "installed: status $status"
  grep -qF "ended with status 1 on a reply" "$rec.mail" 2>/dev/null ||
    fail "installed: the autoreg beside it did not run: $(cat "$rec.log")"
  ran=$(sed -n 's/^autoreg (\(.*\)) ended with status 1 on a reply.*/\1/p' "$rec.mail")
  [ "$ran" -ef "$beside" ] || fail "installed: it ran $ran, not $beside"
  # By its plain name, in the report's words and its command.
  plain_name=$(cd -P "$(dirname "$beside")" && pwd)/autoreg
  [ "$ran" = "$plain_name" ] || fail "installed: the report names autoreg $ran, not $plain_name"
  grep -qF -- "-c 'VELKOR=$site $plain_name' < reply.txt" "$rec.mail" ||
    fail "installed: the report's command is not spelled plainly: $(step_told)"
  expect_clean_tmp installed
fi

test_end
echo "from-mail: all passed"
