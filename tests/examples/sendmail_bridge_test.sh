#!/usr/bin/env bash
# The rmail for hosts with a mail server (examples/sendmail/rmail), against a
# sendmail that records what it is given: the arguments it hands on, the
# ones it refuses before sendmail runs, and the statuses it ends with, which
# tell autoreg whether to keep its message file.
#
#   sendmail_bridge_test.sh
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
bridge=$top/examples/sendmail/rmail
. "$top/tests/support/shell.sh"
test_begin "sendmail bridge"
scratch_dir autoreg-bridge

cat >"$scratch/sendmail" <<'EOS'
#!/bin/sh
printf '%s\n' "$@" >"$RECORD.args"
cat >"$RECORD.msg"
exit "${RECORD_STATUS:-0}"
EOS
chmod +x "$scratch/sendmail"
printf 'To: root\n\nbody\n.\n..\nFrom here on\nlast line without end' >"$scratch/msg"
msg=$scratch/msg

# Runs the bridge with the recording sendmail; its output in $out, status in $status.
bridge() {
  rm -f "$scratch/rec.args" "$scratch/rec.msg"
  status=0
  out=$(SENDMAIL=${SENDMAIL:-$scratch/sendmail} RECORD=$scratch/rec "$bridge" "$@" 2>&1) ||
    status=$?
}

echo "== what it hands to sendmail"
bridge root "-i$msg"
[ "$status" = 0 ] || fail "a plain delivery ends with status $status: $out"
[ "$(cat "$scratch/rec.args")" = "$(printf -- '-i\n--\nroot')" ] ||
  fail "sendmail was given: $(cat "$scratch/rec.args")"
cmp -s "$msg" "$scratch/rec.msg" || fail "sendmail was not given the message whole"
cp "$msg" "$scratch/-t x"
bridge root "-i$scratch/-t x"
cmp -s "$msg" "$scratch/rec.msg" || fail "a file named like an option is not read"

echo "== the message from its standard input only where that is the file named"
# Past the first line, so that what sendmail gets tells where it was read.
tail -n +2 "$msg" >"$scratch/rest"
{
  read -r _
  bridge root "-i$msg"
} <"$msg"
cmp -s "$scratch/rest" "$scratch/rec.msg" || fail "the standard input, the file named, was not read"
cp "$msg" "$scratch/copy"
{
  read -r _
  bridge root "-i$msg"
} <"$scratch/copy"
cmp -s "$msg" "$scratch/rec.msg" || fail "a standard input of another file was read"

echo "== its status is sendmail's"
for end in 0 1 67 75; do
  RECORD_STATUS=$end bridge root "-i$msg"
  [ "$status" = "$end" ] || fail "sendmail's status $end became $status"
done
SENDMAIL=$scratch/none bridge root "-i$msg"
[ "$status" != 0 ] || fail "a sendmail that is not there: status 0"

echo "== refused before sendmail runs, with a message"
# The case, the status, the arguments.
while IFS=';' read -r name end user file more; do
  if [ -n "$more" ]; then
    bridge "$user" "$file" "$more"
  elif [ "$file" = - ]; then
    bridge "$user"
  else
    bridge "$user" "$file"
  fi
  if [ "$status" != "$end" ] || [ -e "$scratch/rec.args" ] || [ -z "$out" ]; then
    fail "$name: status $status, output '$out'"
  fi
done <<EOS
an option;2;-t;-i$msg;
an option with a path;2;-oQ/tmp;-i$msg;
a list;2;root,postmaster;-i$msg;
a blank;2;root postmaster;-i$msg;
a path;2;../root;-i$msg;
a backslash;2;a\\b;-i$msg;
an include;2;:include:/etc/passwd;-i$msg;
a program;2;|cat;-i$msg;
a dot first;2;.root;-i$msg;
an empty user;2;;-i$msg;
a non-ASCII name;2;r$(printf '\303\251');-i$msg;
a missing file;1;root;-i$scratch/none;
a directory for a file;1;root;-i$scratch;
no file;2;root;-i;
a file option missing;2;root;$msg;
one argument;2;root;-;
three arguments;2;root;-i$msg;more
EOS
bridge "$(printf 'root\nx')" "-i$msg"
if [ "$status" != 2 ] || [ -e "$scratch/rec.args" ]; then
  fail "a line end: status $status"
fi

test_end
echo "sendmail bridge: all passed"
