#!/usr/bin/python3
"""The AI & API page's scenarios. "api_page": the page in a sheet of the main window; Gemini is
connected (its guided set-up, whose command carries no token), a call with its token is listed in
the activity, Advanced shows the clients, and a permission switched on in a client's sheet stays on
and is stored. "api_connected": with -ScreenshotMode and -PreviewConnected the page opens the
connected sheet of Claude. Pictures go to PELWYN_SHOTS."""
import contextlib
import json
import os
import socket
import sqlite3
import urllib.request

from uilib import *

ESCAPE = 0xff1b


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def seed_api_port():
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump({"apiPort": free_port()}, f)


def api_port():
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")) as f:
        return json.load(f)["apiPort"]


def no_faults(node, scene):
    faults = accessibility_faults(node)
    assert not faults, "%s: %s" % (scene, faults)


def top_window(app, name):
    return wait_for("the window " + name, lambda: window_named(app, name))


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) if node else ""


def clipboard_text():
    """What the desktop's clipboard holds as text, read as another program pastes it."""
    gi.require_version("Gdk", "4.0")
    from gi.repository import Gdk
    clipboard = Gdk.Display.open(os.environ["DISPLAY"]).get_clipboard()
    loop = GLib.MainLoop()
    got = {}

    def done(source, result):
        try:
            got["text"] = source.read_text_finish(result)
        except GLib.Error as e:
            got["error"] = e.message
        loop.quit()
    clipboard.read_text_async(None, done)
    GLib.timeout_add_seconds(10, loop.quit)
    loop.run()
    return got.get("text")


def case_api_page(app):
    dismiss_start_sheets(app)
    app_action("ai-settings")
    page = wait_for("the AI & API sheet", lambda: sheet(app, "AI"))
    wait_for("the switch", lambda: find(page, R.CHECK_BOX, "Allow AI apps to use my mail, calendar and contacts"))
    for title in ("Claude", "ChatGPT", "Gemini", "Perplexity"):
        wait_for("the row of " + title, lambda: find(sheet(app, "AI"), R.PUSH_BUTTON, "Connect " + title))
    wait_for("the empty activity", lambda: find(sheet(app, "AI"), None, "Calls from AI clients appear here."))
    no_faults(main_window(app), "the AI & API page")
    save_scene("ai-api-page")

    # Gemini: a guided set-up; the command names no token (the bridge reads it from its file).
    click(find(sheet(app, "AI"), R.PUSH_BUTTON, "Connect Gemini"))
    setup = top_window(app, "Connect Gemini")
    command = wait_for("the command", lambda: next(
        (n for n in find_all(setup, R.LABEL) if (n.get_name() or "").startswith("gemini mcp add")), None))
    assert "kv_" not in command.get_name() and "Bearer" not in command.get_name(), command.get_name()
    assert find(setup, R.PUSH_BUTTON, "Copy Command"), "the command's copy button"
    # Its only value is on the clipboard as the sheet shows, and its button already says so.
    wait_for("the button reading Copied", lambda: find(setup, R.LABEL, "Copied"))
    assert find(setup, R.LABEL, "Copy") is None, "no other field to copy"
    assert clipboard_text() == command.get_name(), (clipboard_text(), command.get_name())
    shot("ai-setup-sheet")
    click(find(setup, R.PUSH_BUTTON, "Done"))
    wait_for("the set-up closed", lambda: window_named(app, "Connect Gemini") is None)
    tokens = os.path.join(os.environ["XDG_DATA_HOME"], "Pelwyn", "tokens.json")
    with open(tokens) as f:
        token = json.load(f)["Gemini"]
    assert oct(os.stat(tokens).st_mode & 0o777) == "0o600"
    wait_for("Gemini connected", lambda: find(sheet(app, "AI"), R.LABEL, "Connected"))
    wait_for("the API running", lambda: stored_enabled())

    # A call with Gemini's token is listed within the page's next reading.
    def call():
        request = urllib.request.Request("http://127.0.0.1:%d/v1/accounts" % api_port(),
                                         headers={"Authorization": "Bearer " + token})
        try:
            with urllib.request.urlopen(request, timeout=5) as answer:
                return answer.status
        except OSError:
            return None
    wait_for("the server answering", lambda: call() == 200)
    wait_for("the call listed", lambda: find(sheet(app, "AI"), None, "Gemini · GET /v1/accounts"))
    save_scene("ai-activity")

    # Advanced: the status, the address and the clients.
    click(find(sheet(app, "AI"), R.CHECK_BOX, "Advanced"))
    wait_for("the status", lambda: find(sheet(app, "AI"), R.LABEL, "Running"))
    wait_for("the client listed", lambda: find(sheet(app, "AI"), R.PUSH_BUTTON, "Edit Gemini"))
    save_scene("ai-advanced")
    click(find(sheet(app, "AI"), R.PUSH_BUTTON, "Edit Gemini"))
    permissions = top_window(app, "Gemini")
    send = lambda: find(permissions, R.CHECK_BOX, "Send mail (after you confirm)")
    wait_for("the switches", send)
    shot("ai-permissions-sheet")
    # A switch shows its new state at once, and keeps it once the store holds it.
    assert not checked(send())
    click(send())
    wait_for("the switch on", lambda: checked(send()))
    wait_for("the permission stored", lambda: "mail.send" in stored_scopes("Gemini"))
    steady("the switch on once the list is read again", lambda: checked(send()), hold=0.5)
    press(ESCAPE)
    wait_for("the permissions closed", lambda: window_named(app, "Gemini") is None)

    # A new client by hand: its name field, with the focus, shows an example name.
    click(find(sheet(app, "AI"), R.PUSH_BUTTON, "New Client…"))
    top_window(app, "New AI Client")
    shot("ai-new-client-sheet")
    press(ESCAPE)
    wait_for("the new-client sheet closed", lambda: window_named(app, "New AI Client") is None)


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def stored_scopes(name):
    store = os.path.join(os.environ["XDG_DATA_HOME"], "Kestovar", "kestovar.sqlite")
    with contextlib.closing(sqlite3.connect("file:%s?mode=ro" % store, uri=True)) as db:
        row = db.execute("SELECT scopes FROM apiClient WHERE name = ?", (name,)).fetchone()
    return json.loads(row[0]) if row else []


def stored_enabled():
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")) as f:
        return json.load(f).get("apiEnabled") is True


def case_api_connected(app):
    app_action("ai-settings")
    connected = top_window(app, "Claude is connected")
    wait_for("the steps", lambda: find(connected, None, "Start a new chat and ask about your mail, calendar or contacts."))
    assert find(connected, R.PUSH_BUTTON, "Permissions…")
    shot("ai-connected-sheet")
    click(find(connected, R.PUSH_BUTTON, "Done"))
    wait_for("the connected sheet closed", lambda: window_named(app, "Claude is connected") is None)


CASES = {"api_page": case_api_page, "api_connected": case_api_connected}

if __name__ == "__main__":
    if sys.argv[1] == "--seed-api-port":
        seed_api_port()
    else:
        run(CASES)
