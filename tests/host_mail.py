"""Reads root's mailbox for tests/host_mail_alias.sh, and mails as the service.

  where EXIM           the mailbox that `EXIM -bt root` (on standard input)
                       routes root's mail to
  check BOX MARKER REPLY QUALIFY_DOMAIN
                       the one message in BOX that holds MARKER is autoreg's
                       message of REPLY, as a mailbox reader sees it
  send EXIM ENCODING REPLY SENDER RECIPIENT MARK
                       mails REPLY as the registration service would, MARK
                       in its Message-ID (which exim logs), its
                       body 7bit, quoted-printable or base64 (ENCODING), or
                       as the text part, quoted-printable, of a text and
                       HTML message ("alternative"), through an SMTP
                       dialogue with `EXIM -bs -odf`
  report BOX MARKER SUBJECT REPLY TEXT PASSWORD
                       the one message in BOX with a part that holds MARKER
                       is from-mail's report to root with the SUBJECT (after
                       "autoreg: "): its
                       attached reply.txt is the file REPLY ("-": none is
                       attached), its text holds TEXT and not PASSWORD, and
                       its message.txt (or message-start.txt) holds MARKER
  count BOX SUBJECT    how many reports in BOX have the SUBJECT
  commands BOX MARKER SUBJECT
                       the commands that the one such report gives root to
                       type, one a line
"""
import base64
import email.utils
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


def compose(encoding, reply, mark):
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
    "Message-ID: " + email.utils.make_msgid(idstring=mark, domain="velkor.net"),
    "MIME-Version: 1.0",
  ]
  if encoding == "alternative":
    boundary = "=_velkor_%d" % os.getpid()
    head.append('Content-Type: multipart/alternative; boundary="%s"' % boundary)
    parts = [
      b"--" + boundary.encode(),
      b"Content-Type: text/html; charset=us-ascii\n",
      b"<html><body><pre>" + reply.replace(b"<", b"&lt;") + b"</pre></body></html>",
      b"--" + boundary.encode(),
      b"Content-Type: text/plain; charset=us-ascii",
      b"Content-Transfer-Encoding: quoted-printable\n",
      quopri.encodestring(reply),
      b"--" + boundary.encode() + b"--",
    ]
    return ("\n".join(head) + "\n\n").encode() + b"\n".join(parts) + b"\n"
  head.append("Content-Type: text/plain; charset=us-ascii")
  head.append("Content-Transfer-Encoding: " + encoding)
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


def send(exim, encoding, reply_path, sender, recipient, mark):
  with open(reply_path, "rb") as reply:
    message = compose(encoding, reply.read(), mark)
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


REPORT_SUBJECT = "autoreg: "


def parts(message):
  """The decoded parts of MESSAGE: (file name or None, bytes)."""
  return [(part.get_filename(), part.get_payload(decode=True) or b"")
          for part in message.walk() if not part.is_multipart()]


def reports(path, marker, subject):
  """The reports in the mailbox PATH with SUBJECT and a part holding MARKER."""
  box = mailbox.mbox(path, create=False)
  return [box.get_message(key) for key in box.keys()
          if box.get_message(key)["Subject"] == REPORT_SUBJECT + subject and
          any(marker.encode() in payload for _, payload in parts(box.get_message(key)))]


def said(message):
  """The text of MESSAGE: its parts that are no attachment."""
  return b"".join(payload for name, payload in parts(message) if not name)


def report(path, marker, subject, reply_path, text, password):
  mine = reports(path, marker, subject)
  if len(mine) != 1:
    print("%d reports '%s' hold the marker, not 1" % (len(mine), subject))
    return 1
  message = mine[0]
  found = []
  if not re.match(r"^root(@\S+)?$", message["To"] or ""):
    found.append("To: %s" % message["To"])
  named = dict((name, payload) for name, payload in parts(message) if name)
  text_said = said(message)
  if reply_path == "-":
    if "reply.txt" in named:
      found.append("a reply is attached")
  else:
    with open(reply_path, "rb") as reply:
      if named.get("reply.txt") != reply.read():
        found.append("reply.txt is not the reply: %r" % named.get("reply.txt"))
  came = named.get("message.txt", named.get("message-start.txt", b""))
  if marker.encode() not in came:
    found.append("the message as it came is not attached")
  if text.encode() not in text_said:
    found.append("%r is not told in:\n%s" % (text, text_said.decode(errors="replace")))
  if password and password.encode() in text_said:
    found.append("the password is shown")
  for failure in found:
    print(failure)
  return 1 if found else 0


def count(path, subject):
  box = mailbox.mbox(path, create=False)
  print(sum(1 for key in box.keys()
            if box.get_message(key)["Subject"] == REPORT_SUBJECT + subject))
  return 0


def commands(path, marker, subject):
  mine = reports(path, marker, subject)
  if len(mine) != 1:
    sys.exit("%d reports '%s' hold the marker, not 1" % (len(mine), subject))
  # The report sets each command apart on a line of its own, indented.
  for line in said(mine[0]).decode().splitlines():
    if line.startswith("  ") and line.strip():
      print(line.strip())
  return 0


def main(args):
  if args[0] == "where":
    print(where(args[1]))
    return 0
  if args[0] == "check":
    return check(*args[1:5])
  if args[0] == "send":
    return send(*args[1:7])
  if args[0] == "report":
    return report(*args[1:7])
  if args[0] == "count":
    return count(*args[1:3])
  if args[0] == "commands":
    return commands(*args[1:4])
  sys.exit("unknown command: %s" % args[0])


if __name__ == "__main__":
  sys.exit(main(sys.argv[1:]))
