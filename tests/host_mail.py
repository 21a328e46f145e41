"""Reads root's mailbox on the host for tests/host_mail.sh.

  where EXIM           the mailbox that `EXIM -bt root` (on standard input)
                       routes root's mail to
  check BOX MARKER REPLY QUALIFY_DOMAIN
                       the one message in BOX that holds MARKER is autoreg's
                       message of REPLY, as a mailbox reader sees it
  restore BOX MARKER SIZE
                       cuts BOX back to SIZE bytes ("absent": removes it)
                       when what lies beyond holds only messages with MARKER
"""
import fcntl
import mailbox
import os
import re
import subprocess
import sys


def where(exim):
  lines = sys.stdin.read().splitlines()
  # A file named by an alias: "root@host -> /var/mail/mail".
  first = re.match(r"^\S+ -> (/\S+)$", lines[0]) if lines else None
  if first:
    return first.group(1)
  # A local user: the transport's file, with the user's name in it.
  local = lines[0].split("@")[0]
  transports = [l.split("=", 1)[1].strip() for l in lines if "transport =" in l]
  if not transports:
    sys.exit("no transport in: %s" % lines)
  settings = subprocess.run([exim, "-bP", "transport", transports[0]],
                              capture_output=True, text=True).stdout
  files = re.findall(r"^file = (.*)$", settings, re.M)
  if not files:
    sys.exit("transport %s names no mailbox file" % transports[0])
  return re.sub(r"\$\{?local_part(_data)?\}?", local, files[0])


def failures(box, marker, reply, qualify):
  """What is wrong with the one message holding MARKER, one text each."""
  mine = [key for key in box.keys() if marker.encode() in box.get_bytes(key)]
  if len(mine) != 1:
    return ["%d messages hold the marker, not 1" % len(mine)]
  message = box.get_message(mine[0])
  raw = box.get_bytes(mine[0])
  found = []
  # The separator line: "From SENDER DAY MON DD HH:MM:SS YYYY".
  if not re.match(r"^\S+ \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$", message.get_from()):
    found.append("separator line: From %s" % message.get_from())
  expected = {
    "From": ["AutoRegistration Process <autoreg@velkor.net>"],
    "Subject": ["AutoRegistration Processing Mail"],
    # The server may qualify the bare local name, as it does for local mail.
    "To": ["root", "root@" + qualify],
  }
  for name, allowed in expected.items():
    values = message.get_all(name) or []
    if len(values) != 1 or values[0] not in allowed:
      found.append("%s: %s" % (name, values))
  # The message has two empty lines after its header lines; what follows
  # the first is the body, with each line that begins with "From " quoted.
  quoted = re.sub(rb"(?m)^From ", b">From ", reply)
  body = raw.split(b"\n\n", 1)[1] if b"\n\n" in raw else b""
  if body != b"\n" + quoted:
    found.append("body:\n%r\nexpected:\n%r" % (body, b"\n" + quoted))
  return found


def check(path, marker, reply_path, qualify):
  with open(reply_path, "rb") as reply:
    found = failures(mailbox.mbox(path, create=False), marker, reply.read(), qualify)
  for failure in found:
    print(failure)
  return 1 if found else 0


def restore(path, marker, size):
  start = 0 if size == "absent" else int(size)
  with open(path, "r+b") as box:
    fcntl.lockf(box, fcntl.LOCK_EX)
    box.seek(start)
    added = box.read()
    separators = len(re.findall(rb"(?m)^From ", added))
    if separators != added.count(marker.encode()) or not added.startswith(b"From "):
      print("%s got mail besides the test's: left as it is" % path)
      return 0
    if size == "absent":
      os.unlink(path)
    else:
      box.truncate(start)
  return 0


def main(args):
  if args[0] == "where":
    print(where(args[1]))
    return 0
  if args[0] == "check":
    return check(*args[1:5])
  return restore(*args[1:4])


if __name__ == "__main__":
  sys.exit(main(sys.argv[1:]))
