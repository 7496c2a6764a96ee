#!/usr/bin/python3
"""Connecting the outside assistants whose settings Pelwyn writes itself, as a new user does, with
nothing handed in: Settings → AI & API, "Connect…", the desktop's own folder chooser. Leaving the
chooser without a folder (Cancel, Escape, closing its window) changes nothing at all. Then Claude
(a JSON file, its folder typed into the chooser's location) and ChatGPT (a TOML file in the .codex
folder of $HOME, where the chooser starts): for each, the MCP SDK's client is started exactly from the command and
environment written, lists the tools and saves a draft, which appears in the account's Drafts on
the suite's Dovecot. The store holds one account of that Dovecot.
"api_connect_without_bridge": Pelwyn started from a folder of its own, with no kestovar-mcp beside
it, in the installation or on PATH: Connect says so in an alert and asks, makes and writes nothing.
   --seed SEED PEERS_ENV USER: what is there before Pelwyn starts (the account, a free API port,
   each assistant's settings folder with settings of its own); --seed-folders: the same without
   the account."""
import imaplib
import json
import os
import shutil
import socket
import ssl
import subprocess
import tomllib
import uuid

from uilib import *

CONTROL_L_KEYCODE = 37
ESCAPE_KEYSYM = 0xff1b
HERE = os.path.dirname(os.path.abspath(__file__))
CLAUDE_OWN = {"mcpServers": {"other": {"command": "/usr/bin/true"}}, "theme": "dark"}
CODEX_OWN = 'model = "o3"\n\n[mcp_servers.other]\ncommand = "/usr/bin/true"\n'


def peers_env():
    values = {}
    with open(os.environ["PELWYN_PEERS_ENV"]) as f:
        for line in f:
            if "=" in line:
                name, value = line.rstrip("\n").split("=", 1)
                values[name] = value
    return values


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def home(*parts):
    return os.path.join(os.environ["HOME"], *parts)


def settings_file():
    return os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")


def seed(program=None, peers=None, user=None):
    if program:
        subprocess.run([program, peers, user, "testpw"], check=True)
    folder = os.path.dirname(settings_file())
    os.makedirs(folder, mode=0o700, exist_ok=True)
    settings = {}
    if os.path.exists(settings_file()):
        with open(settings_file()) as f:
            settings = json.load(f)
    settings["apiPort"] = free_port()
    with open(settings_file(), "w") as f:
        json.dump(settings, f)
    os.makedirs(home(".config", "Claude"))
    with open(home(".config", "Claude", "claude_desktop_config.json"), "w") as f:
        json.dump(CLAUDE_OWN, f)
    os.makedirs(home(".codex"))
    with open(home(".codex", "config.toml"), "w") as f:
        f.write(CODEX_OWN)


def stored_settings():
    with open(settings_file()) as f:
        return json.load(f)


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


def tokens_file():
    return os.path.join(os.environ["XDG_DATA_HOME"], "Pelwyn", "tokens.json")


def page(app):
    return sheet(app, "AI")


def chooser(app, title_start):
    return next((w for w in windows(app) if w and (w.get_name() or "").startswith(title_start)), None)


def button_of(node, label):
    # A dialog's button is named with its label twice over (GTK reads the label in).
    return next((b for b in find_all(node, R.PUSH_BUTTON) if (b.get_name() or "").replace("_", "").split(" ")[0] == label),
                None)


def start_connecting(app, connector):
    """"Connect…" on the row, or "Reconnect…" in its menu once the app has a client."""
    def control():
        # The menu is one toggle (read as a toggle button), its items inside it.
        return find(page(app), R.PUSH_BUTTON, "Connect " + connector) or \
            find(page(app), None, "More for " + connector)
    menu = wait_for("Connect " + connector + " or its menu", control)
    if menu.get_name() == "Connect " + connector:
        click(menu)
        return
    # Its menu closed, nothing else is named after it (a menu button of GTK 4.8 is two).
    named = find_all(page(app), None, "More for " + connector)
    assert len(named) == 1, "one control named More for %s: %s" % (connector, [n.get_role_name() for n in named])
    # The rows are drawn again when a client's last use changes, and an open menu goes with its
    # row: the menu is opened again then.
    for attempt in range(3):
        opener = menu
        click(opener)
        try:
            item = wait_for("the Reconnect… of " + connector,
                            lambda: find(menu, R.MENU_ITEM, "Reconnect…"), timeout=10)
            click(item)
            return
        except AssertionError:
            if attempt == 2:
                raise
            menu = wait_for("the menu of " + connector, control)


def open_chooser(app, connector):
    start = "To connect " + connector + ", click Allow."
    # The page reads the clients every 3 seconds and draws the rows again: a click on a button
    # that was just replaced does nothing, so it is clicked once more.
    for attempt in range(3):
        start_connecting(app, connector)
        try:
            dialog = wait_for("the folder chooser of " + connector, lambda: chooser(app, start), timeout=10)
            break
        except AssertionError:
            if attempt == 2:
                raise
    wait_for("its Allow button", lambda: button_of(chooser(app, start), "Allow"))
    return start, dialog


def assert_closed_by_request(start):
    assert close_by_window_manager(start), "no X window titled " + start


def closed(app, start):
    wait_for("the chooser closed", lambda: chooser(app, start) is None)


def drafts_with(subject):
    """The messages of the account's Drafts on Dovecot whose subject is `subject`."""
    peers = peers_env()
    context = ssl.create_default_context(cafile=os.environ["SSL_CERT_FILE"])
    with imaplib.IMAP4_SSL(peers.get("PEERS_HOST") or "127.0.0.1", int(peers["IMAPS_PORT"]),
                           ssl_context=context) as imap:
        imap.login(os.environ["PELWYN_TEST_USER"], peers["POOL_PASSWORD"])
        status, boxes = imap.list()
        drafts = [line.decode() for line in boxes if b"\\Drafts" in line or line.endswith(b' "Drafts"')]
        found = 0
        for line in drafts:
            name = line.rsplit(' ', 1)[-1]
            imap.select(name, readonly=True)
            status, hits = imap.search(None, "SUBJECT", '"%s"' % subject)
            found += len(hits[0].split()) if hits and hits[0] else 0
        return found


def run_assistant(launch, subject):
    """The SDK's client started from `launch` as the assistant would start it."""
    assert os.path.isabs(launch["command"]) and os.access(launch["command"], os.X_OK), launch
    node = shutil.which("node")
    assert node, "node is not installed"
    done = subprocess.run([node, os.path.join(HERE, "assistant_client.mjs"), os.environ["KESTOVAR_SDK_DIR"],
                           json.dumps(launch), subject], capture_output=True, text=True, timeout=90)
    lines = done.stdout.strip().splitlines()
    assert lines, (done.stdout, done.stderr)
    report = json.loads(lines[-1])
    assert "error" not in report, report
    assert "create_draft" in report["tools"] and "search_emails" in report["tools"], report
    assert not report["draft"].get("isError"), report
    return report


def connect_claude(app, port):
    """Claude connected on the open AI & API page, its folder typed into the chooser's location;
    its entry as written, once the API it turned on listens."""
    start, dialog = open_chooser(app, "Claude")
    shot("connect-claude-chooser")
    press_with([CONTROL_L_KEYCODE], ord("l"))
    location = wait_for("the location entry", lambda: next(
        (n for n in find_all(chooser(app, start), R.TEXT, "GtkFileChooserEntry")
         if n.get_state_set().contains(Atspi.StateType.FOCUSED)), None))
    Atspi.EditableText.set_text_contents(location, home(".config", "Claude") + "/")
    click(button_of(chooser(app, start), "Allow"))
    closed(app, start)
    connected = wait_for("Claude is connected", lambda: window_named(app, "Claude is connected"))
    click(find(connected, R.PUSH_BUTTON, "Done"))
    wait_for("the connected sheet closed", lambda: window_named(app, "Claude is connected") is None)
    with open(home(".config", "Claude", "claude_desktop_config.json")) as f:
        written = json.load(f)
    assert written["theme"] == "dark" and written["mcpServers"]["other"] == CLAUDE_OWN["mcpServers"]["other"], written
    entry = written["mcpServers"]["pelwyn"]
    assert os.path.basename(entry["command"]) == "kestovar-mcp", entry
    wait_for("the API running", lambda: listening(port))
    return entry


def case_bridge_connect(app):
    """For bridge_start.py: Claude connected on a new user's Pelwyn, its entry left beside the
    test's files, then Pelwyn quits."""
    dismiss_start_sheets(app)
    port = stored_settings()["apiPort"]
    app_action("ai-settings")
    wait_for("the AI & API sheet", lambda: page(app))
    entry = connect_claude(app, port)
    assert stored_settings().get("apiEnabled") is True, stored_settings()
    with open(os.path.join(os.environ["XDG_CACHE_HOME"], "claude-entry.json"), "w") as f:
        json.dump(entry, f)
    app_action("quit")


def case_api_connect_assistants(app):
    wait_for("the main window", lambda: main_window(app))
    port = stored_settings()["apiPort"]
    app_action("ai-settings")
    wait_for("the AI & API sheet", lambda: page(app))
    switch = wait_for("the switch", lambda: find(page(app), R.CHECK_BOX,
                                                "Allow AI apps to use my mail, calendar and contacts"))
    assert not switch.get_state_set().contains(Atspi.StateType.CHECKED), "the API is off at first"

    # Every way out of the chooser without a folder (its Cancel, Escape, closing its window)
    # leaves everything as it was: no sheet, no client or token, the API off, the rows offering
    # Connect… still, the assistants' settings untouched.
    ways_out = {
        "Cancel": lambda dialog, start: click(button_of(dialog, "Cancel")),
        "Escape": lambda dialog, start: press(ESCAPE_KEYSYM),
        "closing its window": lambda dialog, start: assert_closed_by_request(start),
    }
    for connector, manual in (("Claude", "Token for Claude"), ("ChatGPT", "Connect ChatGPT")):
        for way, leave in ways_out.items():
            start, dialog = open_chooser(app, connector)
            leave(dialog, start)
            closed(app, start)
            button = wait_for("Connect " + connector + " after " + way,
                              lambda: find(page(app), R.PUSH_BUTTON, "Connect " + connector))
            assert window_named(app, manual) is None, "the sheet " + manual + " after " + way
            assert not find_all(page(app), R.LABEL, "Connected"), "a row connected after " + way
    shot("connect-left-unchanged")
    with open(home(".config", "Claude", "claude_desktop_config.json")) as f:
        assert json.load(f) == CLAUDE_OWN, "Claude's settings as they were"
    with open(home(".codex", "config.toml")) as f:
        assert f.read() == CODEX_OWN, "ChatGPT's settings as they were"
    assert not os.path.exists(tokens_file()), "no token for the bridge"
    assert stored_settings().get("apiEnabled") is not True, stored_settings()
    assert not listening(port), "the API still off"
    assert not switch.get_state_set().contains(Atspi.StateType.CHECKED), "the switch still off"

    entry = connect_claude(app, port)
    # Until Claude first calls, its row says how to finish (in orange, the name as it was).
    wait_for("the awaiting hint", lambda: find(page(app), R.LABEL, "Quit and reopen Claude to finish connecting"))
    shot("connect-claude-awaiting")
    subject = "Drafted by Claude " + uuid.uuid4().hex[:8]
    run_assistant({"command": entry["command"], "args": entry.get("args", []), "env": entry.get("env", {})}, subject)
    wait_for("the draft on the server", lambda: drafts_with(subject) == 1, timeout=60)

    # ChatGPT: the chooser starts in the .codex folder of $HOME, which it says it adds to.
    start, dialog = open_chooser(app, "ChatGPT")
    assert "in this folder and changes nothing else" in dialog.get_name(), dialog.get_name()
    click(button_of(dialog, "Allow"))
    closed(app, start)
    connected = wait_for("ChatGPT is connected", lambda: window_named(app, "ChatGPT is connected"))
    click(find(connected, R.PUSH_BUTTON, "Done"))
    with open(home(".codex", "config.toml"), "rb") as f:
        config = tomllib.load(f)
    assert config["model"] == "o3" and config["mcp_servers"]["other"]["command"] == "/usr/bin/true", config
    server = config["mcp_servers"]["pelwyn"]
    subject = "Drafted by ChatGPT " + uuid.uuid4().hex[:8]
    run_assistant({"command": server["command"], "args": server.get("args", []), "env": server.get("env", {})},
                  subject)
    wait_for("the draft on the server", lambda: drafts_with(subject) == 1, timeout=60)
    save_scene("ai-connected-assistants")
    # The chooser opened, answered and went four times without a complaint from GTK.
    with open(os.path.join(os.environ["XDG_CACHE_HOME"], "pelwyn.log"), errors="replace") as f:
        complaints = [line for line in f if "CRITICAL" in line]
    assert not complaints, complaints


def alert_with(app, title):
    return next((w for w in windows(app) if w and find(w, R.LABEL, title)), None)


def case_api_connect_without_bridge(app):
    assert not shutil.which("kestovar-mcp") and not os.path.exists("/usr/local/bin/kestovar-mcp"), \
        "this case needs a machine without an installed kestovar-mcp"
    dismiss_start_sheets(app)
    port = stored_settings()["apiPort"]
    with open(home(".config", "Claude", "claude_desktop_config.json")) as f:
        before = f.read()
    app_action("ai-settings")
    wait_for("the AI & API sheet", lambda: page(app))
    for connector, title in (("Claude", "Couldn’t update Claude’s settings"), ("Gemini", "Couldn’t connect Gemini")):
        click(wait_for("Connect " + connector, lambda: find(page(app), R.PUSH_BUTTON, "Connect " + connector)))
        alert = wait_for("the alert " + title, lambda: alert_with(app, title))
        said = " ".join(n.get_name() or "" for n in find_all(alert, R.LABEL))
        assert "kestovar-mcp" in said and "nothing was changed" in said, said
        assert chooser(app, "To connect") is None, "no folder asked for"
        shot("connect-without-bridge-" + connector.lower())
        click(button_of(alert, "OK"))
        wait_for("the alert closed", lambda: alert_with(app, title) is None)
        assert find(page(app), R.PUSH_BUTTON, "Connect " + connector), "the row still offers Connect…"
    assert stored_settings().get("apiEnabled") is not True, stored_settings()
    assert not os.path.exists(tokens_file()), "no token written"
    assert not listening(port), "the API still off"
    with open(home(".config", "Claude", "claude_desktop_config.json")) as f:
        assert f.read() == before, "Claude's settings as they were"


CASES = {"api_connect_assistants": case_api_connect_assistants,
         "bridge_connect": case_bridge_connect,
         "api_connect_without_bridge": case_api_connect_without_bridge}

if __name__ == "__main__":
    if sys.argv[1] == "--seed":
        seed(*sys.argv[2:5])
    elif sys.argv[1] == "--seed-folders":
        seed()
    else:
        run(CASES)
