#!/usr/bin/python3
"""The add-account sheet's scenario "add_account": from the welcome sheet to the provider list,
the address step, the servers found for the address (by this scenario's own configuration server
on loopback, named by the seed) shown before the password goes to them, a password Dovecot
refuses, then the right one: the sheet closes, the account is in the sidebar and its first sync
brings the message the seed put in its inbox. Pictures of each step go to PELWYN_SHOTS.

"--seed PEERS_ENV USER" (run before Pelwyn starts): puts a message into the user's inbox and
starts the configuration server, which names the suite's Dovecot and SMTP sink for the address
USER-NAME@localhost and ends by itself after a few minutes."""
import http.server
import imaplib
import os
import signal
import ssl
import subprocess
import sys
import threading
import time

from uilib import *

SUBJECT = "Welcome to the loopback account"


def read_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key:
                values[key] = value
    return values


def document(peers, user):
    server = ("<{kind} type=\"{type}\"><hostname>127.0.0.1</hostname><port>{port}</port>"
              "<socketType>SSL</socketType><username>" + user + "</username>"
              "<authentication>password-cleartext</authentication></{kind}>")
    return ("<?xml version=\"1.0\"?><clientConfig version=\"1.1\"><emailProvider id=\"localhost\">"
            "<domain>localhost</domain><displayName>Loopback Mail</displayName>"
            "<displayShortName>Loopback</displayShortName>"
            + server.format(kind="incomingServer", type="imap", port=peers["IMAPS_PORT"])
            + server.format(kind="outgoingServer", type="smtp", port=peers["SMTPS_PORT"])
            + "</emailProvider></clientConfig>")


def serve(peers_env, user, port_file):
    """The configuration server: the document on the well-known path of "localhost", nothing else."""
    peers = read_env(peers_env)
    body = document(peers, user).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            host = (self.headers.get("Host") or "").split(":")[0].lower()
            if host == "localhost" and self.path.startswith("/.well-known/autoconfig/mail/config-v1.1.xml"):
                self.send_response(200)
                self.send_header("Content-Type", "text/xml")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            else:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    certs = os.path.join(peers["PEERS_DIR"], "certs")
    context.load_cert_chain(os.path.join(certs, "server-chain.pem"), os.path.join(certs, "server.key"))
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(httpd.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    threading.Timer(240, lambda: os._exit(0)).start()
    httpd.serve_forever()


def seed(peers_env, user):
    peers = read_env(peers_env)
    context = ssl.create_default_context(cafile=peers["PEERS_CA"])
    with imaplib.IMAP4_SSL("127.0.0.1", int(peers["IMAPS_PORT"]), ssl_context=context) as imap:
        imap.login(user, peers["POOL_PASSWORD"])
        message = ("From: Robin Hale <robin.hale@example.test>\r\nTo: %s\r\nSubject: %s\r\n"
                   "Date: Sat, 19 Dec 2026 09:00:00 +0000\r\nMessage-ID: <add-account-%d@example.test>\r\n\r\n"
                   "Hello.\r\n" % (user, SUBJECT, time.time_ns())).encode()
        # From a person: a sender the rules take for automated mail (postmaster, noreply) is put
        # under Updates, away from the Primary list the window shows after adding.
        imap.append("INBOX", None, None, message)
    cache = os.environ["XDG_CACHE_HOME"]
    port_file = os.path.join(cache, "add-account-config.port")
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", peers_env, user, port_file],
                              start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(cache, "add-account-config.pid"), "w") as f:
        f.write(str(server.pid))
    for _ in range(100):
        if os.path.exists(port_file):
            break
        time.sleep(0.1)
    with open(port_file) as f:
        port = f.read().strip()
    with open(os.path.join(cache, "pelwyn-ui.env"), "w") as f:
        f.write("PELWYN_UI_DISCOVERY=localhost:443:127.0.0.1:%s,autoconfig.localhost:443:127.0.0.1:%s\n"
                "PELWYN_UI_DISCOVERY_CA=%s\n" % (port, port, peers["PEERS_CA"]))


def inbox_subjects(user):
    """What the user's inbox holds on the server (said when the synced message is not shown)."""
    peers = read_env(os.environ["PELWYN_PEERS_ENV"])
    context = ssl.create_default_context(cafile=peers["PEERS_CA"])
    with imaplib.IMAP4_SSL("127.0.0.1", int(peers["IMAPS_PORT"]), ssl_context=context) as imap:
        imap.login(user, peers["POOL_PASSWORD"])
        imap.select("INBOX", readonly=True)
        _, data = imap.fetch("1:*", "(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        return [d for d in data if d != b")"]


def set_text(node, text):
    Atspi.EditableText.set_text_contents(node, text)


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) if node else ""


def no_faults(node, scene):
    faults = accessibility_faults(node)
    assert not faults, "%s: %s" % (scene, faults)


def add_sheet(app):
    return sheet(app, "Add Account")


def case_add_account(app):
    user = os.environ["PELWYN_TEST_USER"]
    address = user.split("@")[0] + "@localhost"
    welcome = wait_for("the welcome sheet", lambda: sheet(app, "Welcome to Pelwyn"))
    click(find(welcome, R.PUSH_BUTTON, "Add Account…"))
    wait_for("the add-account sheet", lambda: add_sheet(app))
    wait_for("the provider list", lambda: find(add_sheet(app), R.LABEL, "Choose a Mail account provider…"))
    for title in ("iCloud", "Google", "Yahoo!", "AOL.", "Other Mail Account…"):
        assert find(add_sheet(app), R.PUSH_BUTTON, title), title
    assert find(add_sheet(app), R.PUSH_BUTTON, "Microsoft Exchange") is None, "no Microsoft sign-in in this build"
    assert find(add_sheet(app), R.PUSH_BUTTON, "Add Multiple Accounts…")
    no_faults(add_sheet(app), "add-account-providers")
    save_scene("add-account-providers")

    # The address step: nothing to sign in with until the address has an at sign and a password.
    click(find(add_sheet(app), R.PUSH_BUTTON, "Other Mail Account…"))
    wait_for("the address step", lambda: find(add_sheet(app), R.LABEL, "Add a Mail Account"))
    sign_in = find(add_sheet(app), R.PUSH_BUTTON, "Sign In")
    assert not sensitive(sign_in), "Sign In waits for an address and a password"
    set_text(find(add_sheet(app), R.TEXT, "Name"), "Robin Quill")
    set_text(find(add_sheet(app), R.TEXT, "Email Address"), address)
    assert not sensitive(find(add_sheet(app), R.PUSH_BUTTON, "Sign In")), "still no password"
    field = wait_for("the password field",
                     lambda: find(add_sheet(app), R.PASSWORD_TEXT) or find(add_sheet(app), None, "Password"))
    mouse_click(field)
    time.sleep(0.3)
    type_text("wrong")
    wait_for("Sign In enabled", lambda: sensitive(find(add_sheet(app), R.PUSH_BUTTON, "Sign In")))
    no_faults(add_sheet(app), "add-account-address")
    save_scene("add-account-address")

    # The lookup finds the suite's servers on 127.0.0.1, not at localhost: the sheet shows them
    # and sends nothing until the user signs in here.
    press(0xff0d)  # Return in the password field
    note = "These servers are not at localhost. Check that they belong to your mail provider before you sign in."
    try:
        wait_for("the servers shown", lambda: find(add_sheet(app), R.LABEL, note))
    except AssertionError:
        print("shown:", [l.get_name() for l in find_all(add_sheet(app), R.LABEL)])
        save_scene("add-account-debug")
        raise
    assert find(add_sheet(app), R.LABEL, "Settings found for Loopback.")
    assert find(add_sheet(app), R.LABEL, "Found via provider (alternate).") or \
        find(add_sheet(app), R.LABEL, "Found via provider."), "where the settings came from"
    server = find(add_sheet(app), R.TEXT, "Incoming (IMAP) Server")
    assert text_of(server) == "127.0.0.1", text_of(server)
    assert find(add_sheet(app), R.PUSH_BUTTON, "Back")
    no_faults(add_sheet(app), "add-account-servers")
    save_scene("add-account-servers")

    # The wrong password: Dovecot refuses it, the sheet says so and keeps everything.
    click(find(add_sheet(app), R.PUSH_BUTTON, "Sign In"))
    refusal = "The incoming (IMAP) server rejected the user name or password."
    wait_for("the refusal", lambda: find(add_sheet(app), R.LABEL, refusal))
    assert find(add_sheet(app), R.LABEL, note), "the servers stay shown"
    save_scene("add-account-refused")

    # The right one: the account is added, the sheet closes and the first sync brings the inbox.
    field = find(add_sheet(app), R.PASSWORD_TEXT) or find(add_sheet(app), None, "Password")
    mouse_click(field)
    time.sleep(0.2)
    for _ in "wrong":
        press(0xff08)  # BackSpace
    type_text("testpw")
    time.sleep(0.2)
    click(find(add_sheet(app), R.PUSH_BUTTON, "Sign In"))
    wait_for("the sheet closed after adding", lambda: add_sheet(app) is None)
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    wait_for("the account in the sidebar", lambda: find(sidebar, R.PUSH_BUTTON, "Loopback"))
    try:
        # A message row is one accessible item whose name holds its sender, subject and date.
        wait_for("the synced message",
                 lambda: any(SUBJECT in (i.get_name() or "") for i in find_all(main_window(app), R.LIST_ITEM)))
    except AssertionError:
        print("selected:", [r.get_name() for r in find_all(sidebar, R.PUSH_BUTTON)])
        print("shown:", [l.get_name() for l in find_all(main_window(app), R.LABEL, showing_only=True)][:80])
        print("on the server:", inbox_subjects(os.environ["PELWYN_TEST_USER"]))
        save_scene("add-account-debug")
        raise
    save_scene("add-account-added")


def stop_configuration_server():
    """The scenario ends its configuration server (which would otherwise end by itself later)."""
    try:
        with open(os.path.join(os.environ["XDG_CACHE_HOME"], "add-account-config.pid")) as f:
            os.kill(int(f.read().strip()), signal.SIGTERM)
    except (OSError, ValueError):
        pass


def case_add_account_then_stop(app):
    try:
        case_add_account(app)
    finally:
        stop_configuration_server()


CASES = {"add_account": case_add_account_then_stop}

if __name__ == "__main__":
    if sys.argv[1] == "--seed":
        seed(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "--serve":
        serve(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        run(CASES)
