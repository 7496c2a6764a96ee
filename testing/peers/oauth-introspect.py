#!/usr/bin/python3
"""Tiny RFC 7662-style token introspection endpoint for Dovecot's oauth2 passdb (loopback only).
Usage: oauth-introspect.py PORT USERS_FILE
USERS_FILE holds "user@domain:password" lines; the token "tok-" + local part is valid for that user
(tok-alice -> alice@example.test). Every other token is inactive."""
import json, sys, urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

with open(sys.argv[2]) as f:
    USERS = [line.split(":", 1)[0] for line in f if ":" in line]
TOKENS = {"tok-" + u.split("@", 1)[0]: u for u in USERS}


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0))).decode()
        tok = urllib.parse.parse_qs(body).get("token", [""])[0]
        if not tok:  # some introspection modes send "Authorization: Bearer"
            tok = self.headers.get("Authorization", "").removeprefix("Bearer ").strip()
        user = TOKENS.get(tok)
        out = {"active": True, "username": user} if user else {"active": False}
        data = json.dumps(out).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST

    def log_message(self, fmt, *a):
        sys.stderr.write("introspect: " + (fmt % a) + "\n")


HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
