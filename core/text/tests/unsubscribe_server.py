"""A small HTTPS list server for the one-click unsubscribe tests, on 127.0.0.1 only.

Usage: unsubscribe_server.py CERT KEY LOG
Prints "READY <list port> <target port>" once both servers listen. Every request either
server receives is appended to LOG as one JSON line.
"""
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, log_path = sys.argv[1:4]
log_lock = threading.Lock()
ports = {}


def record(server_name, handler, body):
    entry = {
        "server": server_name,
        "method": handler.command,
        "path": handler.path,
        "contentType": handler.headers.get("Content-Type"),
        "cookie": handler.headers.get("Cookie"),
        "body": body.decode("utf-8", "replace"),
    }
    with log_lock, open(log_path, "a") as log:
        log.write(json.dumps(entry) + "\n")


class ListHandler(BaseHTTPRequestHandler):
    server_name = "list"
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record(self.server_name, self, body)
        if self.server_name == "target":
            return self.answer(200)
        target = ports["target"]
        routes = {
            "/accept": (202, [("Set-Cookie", "session=1; Path=/")]),
            "/missing": (404, []),
            "/to-http": (302, [("Location", f"http://127.0.0.1:{target}/hit")]),
            "/to-loopback": (307, [("Location", f"https://127.0.0.1:{target}/hit")]),
            "/to-localhost": (308, [("Location", f"https://localhost:{target}/hit")]),
            "/to-self": (303, [("Location", "/accept")]),
            "/no-location": (302, []),
        }
        status, headers = routes.get(self.path, (500, []))
        self.answer(status, headers)

    do_GET = do_POST = handle_any


class TargetHandler(ListHandler):
    server_name = "target"


def serve(handler):
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


ports["target"] = serve(TargetHandler)
ports["list"] = serve(ListHandler)
print(f"READY {ports['list']} {ports['target']}", flush=True)
threading.Event().wait()
