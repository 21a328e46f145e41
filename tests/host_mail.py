"""Reads root's mailbox on the host for tests/host_mail.sh.

  where EXIM           the mailbox that `EXIM -bt root` (on standard input)
                       routes root's mail to
  check BOX MARKER REPLY QUALIFY_DOMAIN
                       the one message in BOX that holds MARKER is autoreg's
                       message of REPLY, as a mailbox reader sees it
  restore BOX MARKER SIZE
                       cuts BOX back to SIZE bytes ("absent": removes it)
                       when what lies beyond holds only messages with MARKER
  send EXIM ENCODING REPLY SENDER RECIPIENT
                       mails REPLY as the registration service would, its
                       body 7bit, quoted-printable or base64 (ENCODING),
                       through an SMTP dialogue with `EXIM -bs -odf`
  report BOX MARKER TEXT PASSWORD
                       the one message in BOX that holds MARKER is from-mail's
                       report to root of a failed run: it holds TEXT and not
                       PASSWORD
"""
import base64
import email.utils
import fcntl
import mailbox
import os
import quopri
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


COPY_SUBJECT = "AutoRegistration Processing Mail"


def holding(box, marker, subject_fits):
  """The keys of the messages in BOX that hold MARKER, by their subject."""
  return [key for key in box.keys() if marker.encode() in box.get_bytes(key)
          and subject_fits(box.get_message(key)["Subject"] or "")]


def failures(box, marker, reply, qualify):
  """What is wrong with the one copy holding MARKER, one text each."""
  mine = holding(box, marker, lambda subject: subject == COPY_SUBJECT)
  if len(mine) != 1:
    return ["%d copies hold the marker, not 1" % len(mine)]
  message = box.get_message(mine[0])
  raw = box.get_bytes(mine[0])
  found = []
  # The separator line: "From SENDER DAY MON DD HH:MM:SS YYYY".
  if not re.match(r"^\S+ \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$", message.get_from()):
    found.append("separator line: From %s" % message.get_from())
  expected = {
    "From": ["AutoRegistration Process <autoreg@velkor.net>"],
    "Subject": [COPY_SUBJECT],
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


def compose(encoding, reply):
  bodies = {
    "7bit": lambda: reply,
    "quoted-printable": lambda: quopri.encodestring(reply),
    "base64": lambda: base64.encodebytes(reply),
  }
  head = [
    "From: AutoRegistration Service <registration@velkor.net>",
    "To: autoreg",
    "Subject: Registration 20261224-0042",
    "Date: " + email.utils.formatdate(),
    "Message-ID: " + email.utils.make_msgid(domain="velkor.net"),
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=us-ascii",
    "Content-Transfer-Encoding: " + encoding,
  ]
  return ("\n".join(head) + "\n\n").encode() + bodies[encoding]()


def answer(server, command):
  """Sends COMMAND (unless None) and reads the server's answer: its code."""
  if command is not None:
    server.stdin.write(command + b"\r\n")
    server.stdin.flush()
  while True:
    line = server.stdout.readline()
    if not line:
      sys.exit("the server hung up after %r" % command)
    if line[3:4] != b"-":
      return int(line[:3])


def send(exim, encoding, reply_path, sender, recipient):
  with open(reply_path, "rb") as reply:
    message = compose(encoding, reply.read())
  server = subprocess.Popen([exim, "-bs", "-odf"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
  steps = [(None, 220), (b"EHLO hub.velkor.net", 250),
           (b"MAIL FROM:<%s>" % sender.encode(), 250),
           (b"RCPT TO:<%s>" % recipient.encode(), 250), (b"DATA", 354)]
  # On the wire every line ends in CR LF, and a line that begins with "."
  # gets another in front.
  lines = [b"." + l if l.startswith(b".") else l for l in message.splitlines()]
  steps.append((b"\r\n".join(lines) + b"\r\n.", 250))
  steps.append((b"QUIT", 221))
  for command, wanted in steps:
    code = answer(server, command)
    if code != wanted:
      sys.exit("the server answered %d to %r" % (code, command))
  server.stdin.close()
  return server.wait()


REPORT_SUBJECT = "autoreg: a registration reply by mail was not installed"


def report(path, marker, text, password):
  box = mailbox.mbox(path, create=False)
  mine = holding(box, marker, lambda subject: subject == REPORT_SUBJECT)
  if len(mine) != 1:
    print("%d reports hold the marker, not 1" % len(mine))
    return 1
  message = box.get_message(mine[0])
  found = []
  if not re.match(r"^root(@\S+)?$", message["To"] or ""):
    found.append("To: %s" % message["To"])
  if text.encode() not in box.get_bytes(mine[0]):
    found.append("%r is not told" % text)
  if password.encode() in box.get_bytes(mine[0]):
    found.append("the password is shown")
  for failure in found:
    print(failure)
  return 1 if found else 0


def main(args):
  if args[0] == "where":
    print(where(args[1]))
    return 0
  if args[0] == "check":
    return check(*args[1:5])
  if args[0] == "send":
    return send(*args[1:6])
  if args[0] == "report":
    return report(*args[1:5])
  return restore(*args[1:4])


if __name__ == "__main__":
  sys.exit(main(sys.argv[1:]))
