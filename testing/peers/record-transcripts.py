#!/usr/bin/python3
"""Records IMAP exchanges with the test Dovecot as raw bytes, for parser tests.

Usage: record-transcripts.py PEERS_ENV OUT_DIR

For each step NN-name it writes OUT_DIR/NN-name.client (the bytes sent) and OUT_DIR/NN-name.server
(the bytes the server sent back, unchanged). It uses the pool user test16@example.test, empties its
INBOX first, and talks plain IMAP to 127.0.0.1 (a loopback connection counts as secure to Dovecot,
and the bytes inside TLS are the same)."""
import os, re, socket, sys, time

env = dict(line.rstrip("\n").split("=", 1) for line in open(sys.argv[1]) if "=" in line)
out = sys.argv[2]
os.makedirs(out, exist_ok=True)
HOST, PORT = env["PEERS_HOST"], int(env["IMAP_PORT"])
USER, PASSWORD = env["POOL_USERS"].split(",")[-1], env["POOL_PASSWORD"]

MESSAGES = [
    b"From: Alice Example <alice@example.test>\r\nTo: bob@example.test\r\nSubject: plain text\r\n"
    b"Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <t1@example.test>\r\n\r\nHello Bob.\r\n",
    b"From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.test>\r\nTo: \"Bob\" <bob@example.test>, carol@example.test\r\n"
    b"Cc: undisclosed-recipients:;\r\nSubject: =?UTF-8?B?R3LDvMOfZSBtaXQgQW5oYW5n?=\r\n"
    b"Date: Tue, 02 Jan 2024 11:30:00 +0100\r\nMessage-ID: <t2@example.test>\r\nIn-Reply-To: <t1@example.test>\r\n"
    b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    b"--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
    b"--b2\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe\r\n"
    b"--b2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Gr\xc3\xbc\xc3\x9fe</p>\r\n--b2--\r\n"
    b"--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n"
    b"Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJcOkw7zDtsOfCg==\r\n--b1--\r\n",
    b"From: list@example.test\r\nTo: bob@example.test\r\nSubject: forwarded\r\nDate: Wed, 03 Jan 2024 08:00:00 -0500\r\n"
    b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nsee below\r\n"
    b"--m\r\nContent-Type: message/rfc822\r\n\r\nFrom: x@example.test\r\nSubject: inner\r\n\r\ninner body\r\n--m--\r\n",
]


class Conn:
    def __init__(self):
        self.s = socket.create_connection((HOST, PORT), timeout=10)
        self.buf = b""
        self.tag = 0

    def read_until(self, pattern):
        while not re.search(pattern, self.buf, re.M):
            chunk = self.s.recv(65536)
            if not chunk:
                break
            self.buf += chunk
        m = re.search(pattern, self.buf, re.M)
        end = m.end() if m else len(self.buf)
        data, self.buf = self.buf[:end], self.buf[end:]
        return data

    def command(self, text, literal=None):
        self.tag += 1
        tag = b"a%d" % self.tag
        sent = tag + b" " + text + b"\r\n"
        if literal is not None:
            sent = tag + b" " + text + b" {%d+}\r\n" % len(literal) + literal + b"\r\n"
        self.s.sendall(sent)
        return sent, self.read_until(rb"^" + tag + rb" (OK|NO|BAD)[^\r\n]*\r\n")


def save(step, client, server):
    with open(os.path.join(out, step + ".client"), "wb") as f:
        f.write(client)
    with open(os.path.join(out, step + ".server"), "wb") as f:
        f.write(server)


c = Conn()
save("01-greeting", b"", c.read_until(rb"\r\n"))
save("02-capability", *c.command(b"CAPABILITY"))
save("03-login", *c.command(b"LOGIN " + USER.encode() + b" " + PASSWORD.encode()))
c.command(b"SELECT INBOX")
c.command(b"STORE 1:* +FLAGS.SILENT (\\Deleted)")
c.command(b"EXPUNGE")
c.command(b"UNSELECT")
save("04-enable-qresync", *c.command(b"ENABLE QRESYNC"))
for i, m in enumerate(MESSAGES):
    sent, got = c.command(b"APPEND INBOX (\\Seen) \"0%d-Jan-2024 12:00:00 +0000\"" % (i + 1), m)
    if i == 0:
        save("05-append", sent, got)
save("06-list", *c.command(b'LIST "" "*"'))
save("07-list-special-use-status", *c.command(b'LIST "" "*" RETURN (SPECIAL-USE STATUS (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ))'))
sent, got = c.command(b"SELECT INBOX (CONDSTORE)")
save("08-select-condstore", sent, got)
uidvalidity = re.search(rb"UIDVALIDITY (\d+)", got).group(1)
modseq = re.search(rb"HIGHESTMODSEQ (\d+)", got).group(1)
save("09-uid-fetch-envelope-bodystructure",
     *c.command(b"UID FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE MODSEQ ENVELOPE BODYSTRUCTURE)"))
save("10-uid-fetch-body-sections",
     *c.command(b"UID FETCH 2 (BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)] BODY.PEEK[1.1] BODY.PEEK[2]<0.8>)"))
save("11-uid-store-flags", *c.command(b"UID STORE 1 +FLAGS (\\Flagged $Important)"))
c.command(b"UID STORE 3 +FLAGS.SILENT (\\Deleted)")
save("12-uid-expunge-vanished", *c.command(b"UID EXPUNGE 3"))
c.command(b"UNSELECT")
save("13-select-qresync", *c.command(b"SELECT INBOX (QRESYNC (" + uidvalidity + b" " + modseq + b" 1:3))"))
save("14-search-esearch", *c.command(b"UID SEARCH RETURN (MIN MAX COUNT ALL) SEEN"))
save("15-getquotaroot", *c.command(b"GETQUOTAROOT INBOX"))

# IDLE: a second connection appends while this one idles.
c.tag += 1
idle_tag = b"a%d" % c.tag
c.s.sendall(idle_tag + b" IDLE\r\n")
server = c.read_until(rb"^\+ [^\r\n]*\r\n")
other = Conn()
other.read_until(rb"\r\n")
other.command(b"LOGIN " + USER.encode() + b" " + PASSWORD.encode())
other.command(b"APPEND INBOX", MESSAGES[0])
other.command(b"LOGOUT")
server += c.read_until(rb"^\* \d+ EXISTS\r\n")
time.sleep(0.2)  # let RECENT and flag updates that follow EXISTS arrive before DONE
c.s.sendall(b"DONE\r\n")
server += c.read_until(rb"^" + idle_tag + rb" (OK|NO|BAD)[^\r\n]*\r\n")
save("16-idle", idle_tag + b" IDLE\r\nDONE\r\n", server)
save("17-logout", *c.command(b"LOGOUT"))
print("transcripts written to", out)
