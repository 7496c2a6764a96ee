#!/usr/bin/env python3
"""Records what a Dovecot server sends during a fixed IMAP session into dovecot-session.txt.

Not run by the tests: the recording is checked in as test data. Re-record by hand against a
throwaway Dovecot on loopback with a user alice@example.test / alicepw and the special-use
folders Drafts, Sent, Junk, Trash and Archive:

    record_dovecot_session.py PORT OUTPUT
"""
import re
import socket
import sys

PORT = int(sys.argv[1])
OUTPUT = sys.argv[2]

SIMPLE = (b"From: Alice <alice@example.test>\r\nTo: bob@example.test\r\n"
          b"Subject: Hello there\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
          b"Message-ID: <simple@example.test>\r\n\r\nJust text.\r\n")

NESTED = (b"From: =?UTF-8?B?SsO8cmdlbg==?= <j@example.test>\r\n"
          b"To: undisclosed-recipients:;\r\nCc: Team: a@example.test, b@example.test;\r\n"
          b"Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= with parts\r\n"
          b"Date: Tue, 2 Jan 2024 11:30:00 +0100\r\nMessage-ID: <nested@example.test>\r\n"
          b"In-Reply-To: <simple@example.test>\r\nMIME-Version: 1.0\r\n"
          b"Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
          b"--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
          b"--alt\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
          b"Gr=C3=BC=C3=9Fe\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Hi</p>\r\n--alt--\r\n"
          b"--outer\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
          b"Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
          b"Content-Language: en\r\n\r\nJVBERi0xLjQKJcfs\r\n"
          b"--outer\r\nContent-Type: message/rfc822\r\n\r\n" + SIMPLE +
          b"--outer--\r\n")


class Session:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT))
        self.buffer = b""
        self.recorded = b""

    def read_line(self):
        while b"\r\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        self.recorded += line + b"\r\n"
        match = re.search(rb"\{(\d+)\}$", line)
        if match and not line.startswith(b"+") and not re.match(rb"^\S+ (OK|NO|BAD|BYE|PREAUTH)\b", line):
            size = int(match.group(1))
            while len(self.buffer) < size:
                self.buffer += self.sock.recv(65536)
            literal, self.buffer = self.buffer[:size], self.buffer[size:]
            self.recorded += literal
            return line + b"\r\n" + literal + self.read_line()
        return line

    def command(self, tag, *pieces):
        """pieces: bytes to send; a piece None means wait for '+' before the next one."""
        out = []
        for piece in pieces:
            if piece is None:
                while not self.read_line().startswith(b"+"):
                    pass
                continue
            self.sock.sendall(piece)
        while True:
            line = self.read_line()
            out.append(line)
            if line.startswith(tag.encode() + b" "):
                return out


s = Session()
s.read_line()  # greeting
s.command("A001", b"A001 CAPABILITY\r\n")
s.command("A002", b"A002 LOGIN alice@example.test alicepw\r\n")
s.command("A003", b"A003 ID (\"name\" \"kestovar\" \"version\" \"0.1\")\r\n")
s.command("A004", b"A004 ENABLE QRESYNC\r\n")
s.command("A005", b"A005 NAMESPACE\r\n")
s.command("A006", b"A006 LIST \"\" \"*\"\r\n")
s.command("A007", b"A007 LIST \"\" \"*\" RETURN (SPECIAL-USE)\r\n")
s.command("A008", b"A008 APPEND INBOX (\\Seen) {%d}\r\n" % len(SIMPLE), None, SIMPLE + b"\r\n")
s.command("A009", b"A009 APPEND INBOX {%d+}\r\n" % len(NESTED) + NESTED + b"\r\n")
select = s.command("A010", b"A010 SELECT INBOX\r\n")
uidvalidity = next(re.search(rb"UIDVALIDITY (\d+)", l).group(1) for l in select if b"UIDVALIDITY" in l)
s.command("A011", b"A011 STATUS INBOX (MESSAGES RECENT UNSEEN UIDNEXT UIDVALIDITY HIGHESTMODSEQ)\r\n")
s.command("A012", b"A012 GETQUOTAROOT INBOX\r\n")
s.command("A013", b"A013 UID FETCH 1:* (UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE BODYSTRUCTURE "
                  b"BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)] MODSEQ)\r\n")
s.command("A014", b"A014 UID FETCH 2 (BODY.PEEK[1.1] BODY.PEEK[2.MIME] BODY.PEEK[3]<0.10> BODY)\r\n")
s.command("A015", b"A015 UID SEARCH RETURN (COUNT MIN MAX ALL) ALL\r\n")
s.command("A016", b"A016 UID SORT (REVERSE DATE) UTF-8 ALL\r\n")
s.command("A017", b"A017 UID STORE 1 +FLAGS (\\Deleted)\r\n")
s.command("A018", b"A018 UID EXPUNGE 1\r\n")
s.command("A019", b"A019 UID COPY 2 Archive\r\n")
s.command("A020", b"A020 SELECT INBOX (QRESYNC (" + uidvalidity + b" 1 1:10))\r\n")
s.command("A021", b"A021 IDLE\r\n", None, b"DONE\r\n")
s.command("A022", b"A022 SEARCH UNSEEN\r\n")
s.command("A023", b"A023 FETCH 1 (BODY[TEXT])\r\n")
s.command("A024", b"A024 LOGOUT\r\n")

with open(OUTPUT, "wb") as f:
    f.write(s.recorded)
