#!/usr/bin/python3
"""Keyboard commands of the main window after other windows came and went, driven through the
accessibility tree beside a Pelwyn whose account lives on the suite's Dovecot (the seed fills its
inbox with messages of this run's own, "Item NN TOKEN", all unread and unflagged, and sets the
messages to be marked read only by hand, so that any change of a message is a command's):
    window_sequences_ui.py CASE
Each case walks a few sequences of windows: a message window opened by Return, a reply, a forward
and a new message from it or from the main window, the settings window, the calendar in place of
the mail, the contacts popover; each closed by Control+W, Escape or its close button, in different
orders, some right after they open. After each sequence a message is clicked in the main list and
Delete, Control+Alt+A (Archive), Shift+Control+L (flag) and Shift+Control+U (read) are pressed
there: the IMAP server is read after each, and every message but the selected one must be as it
was, the selected one changed as the key says, with no question on the way. The test display has
no window manager: where a closed window leaves the keyboard with no window, the main window is
brought forward by its own command (View's main-window item), as a window manager would.
    message   message windows with a reply or a forward from them (Control+W, Escape, close buttons)
    quick     a message window and a reply closed at once; two message windows and a new message
    others    settings, calendar and contacts mixed with message windows
The seed (before Pelwyn starts):
    window_sequences_ui.py --seed COMPOSE_SEED PEERS_ENV USER CORRESPONDENT"""
import imaplib
import json
import os
import pwd
import shutil
import ssl
import subprocess
import sys
import time

from uilib import *  # noqa: F401,F403
from gi.repository import Atspi

RETURN, ESCAPE, DELETE = 0xff0d, 0xff1b, 0xffff
SHIFT_L_KEYCODE = 50
ITEMS = 16


def subjects(values):
    return ["Item %02d %s" % (i, values["TOKEN"]) for i in range(1, ITEMS + 1)]


def seed(program, peers, user, correspondent):
    """The compose scenarios' account and message, then the items and the settings of this file,
    in a mailbox made new: the user's whole home on the server (messages, folders and Dovecot's
    index of them) goes first, so that a run again against the same peers finds only its own."""
    with open(peers) as f:
        root = next(line.rstrip("\n").partition("=")[2] for line in f if line.startswith("MAILDIR_ROOT="))
    shutil.rmtree(os.path.join(root, user), ignore_errors=True)
    subprocess.run([program, peers, user, correspondent], check=True)
    values = compose_seed()
    maildir = values["MAILDIR"]
    mail = pwd.getpwnam("mail")
    for i, subject in enumerate(subjects(values), 1):
        path = os.path.join(maildir, "new", "pelwyn-item-%02d-%s.mail" % (i, values["TOKEN"]))
        with open(path, "w", newline="") as f:
            f.write("From: Corry Spondent <%s>\r\nTo: <%s>\r\nSubject: %s\r\n"
                    "Date: Tue, 2 Jan 2024 %02d:00:00 +0000\r\nMessage-ID: <pelwyn-item-%02d-%s@example.test>\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n\r\nItem %02d.\r\n"
                    % (correspondent, user, subject, i, i, values["TOKEN"], i))
        os.chown(path, mail.pw_uid, mail.pw_gid)
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")
    with open(path) as f:
        stored = json.load(f)
    # Read only by hand: a message window or the reading pane changes nothing on the server.
    stored["markReadMode"] = "manually"
    with open(path, "w") as f:
        json.dump(stored, f)


# MARK: The server

def server_state(values):
    """{subject: (folder, seen, flagged)} of the items, as the IMAP server holds them."""
    context = ssl.create_default_context(cafile=os.environ["SSL_CERT_FILE"])
    state = {}
    with imaplib.IMAP4_SSL("127.0.0.1", int(values["IMAP_PORT"]), ssl_context=context) as imap:
        imap.login(values["USER"], "testpw")
        for folder in ["INBOX", "Archive", "Trash", "Junk"]:
            status, count = imap.select(folder, readonly=True)
            if status != "OK" or count[0] in (b"0", None):
                continue
            status, data = imap.fetch("1:*", "(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            if status != "OK":
                continue
            for part in data:
                if not isinstance(part, tuple):
                    continue
                flags = part[0].decode()
                subject = part[1].decode(errors="replace").partition(":")[2].strip()
                if not subject.startswith("Item ") or not subject.endswith(" " + values["TOKEN"]):
                    continue
                # (In two folders for a moment while it moves: read as neither.)
                here = (folder, "\\Seen" in flags, "\\Flagged" in flags)
                state[subject] = ("moving",) if subject in state else here
    return state


def differences(now, expected):
    return {s: (now.get(s), expected[s]) for s in expected if now.get(s) != expected[s]}


def wait_for_server(values, expected, what):
    """The server holding `expected`, or a failure that names every message that differs."""
    end = time.monotonic() + 60
    now = None
    while time.monotonic() < end:
        try:
            now = server_state(values)
        except (imaplib.IMAP4.error, OSError):
            now = None
        if now is not None and not differences(now, expected):
            return
        time.sleep(0.25)
    raise AssertionError("after %s the server differs (subject: (is, expected)): %s"
                         % (what, differences(now or {}, expected)))


# MARK: The windows

def click_row(app, subject):
    """Chooses the row by a click. A click the toolkit dropped (seen under load, rarely, just after
    a popover or another window closed: the row still in sight and not chosen) is given again, twice
    at most."""
    clicked = []

    def click():
        row = wait_for("the row " + subject, lambda: message_row(app, subject), timeout=60)
        e = Atspi.Component.get_extents(row, Atspi.CoordType.WINDOW)
        Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, "b1c")
        clicked[:] = [row]

    click_until(subject + " selected", click, lambda: clicked[0].get_state_set().contains(Atspi.StateType.SELECTED))


def active(window):
    return window is not None and window.get_state_set().contains(Atspi.StateType.ACTIVE)


def message_window(app, subject):
    return next((w for w in windows(app) if w and w.get_name() == subject and is_message_window(w)), None)


def compose_window(app, title):
    return next((w for w in windows(app) if w and w.get_name() == title and find(w, R.PUSH_BUTTON, "Attach")), None)


def control(key):
    press_with([CONTROL_L_KEYCODE], ord(key))


def close_by(app, window, how, what):
    """Closes `window` by Control+W, Escape or its header bar's close button."""
    if how == "ctrl-w":
        control("w")
    elif how == "escape":
        press(ESCAPE)
    else:
        click(wait_for("the close button of " + what, lambda: find(window, R.PUSH_BUTTON, "Close")))
    wait_for(what + " gone", lambda: window not in windows(app), timeout=30)


# MARK: The commands in the main window

class Walk:
    """The items still in the inbox, what the server should hold, and the commands pressed on them."""

    def __init__(self, app, values):
        self.app = app
        self.values = values
        self.items = list(reversed(subjects(values)))
        self.expected = {s: ("INBOX", False, False) for s in self.items}
        self.used = 0

    def take(self):
        """The next message to act on, from the top of the list (newest first)."""
        subject = self.items[self.used]
        self.used += 1
        return subject

    def ahead(self, n=0):
        """A message the next commands leave alone, near the top of the list."""
        return self.items[self.used + 3 + n]

    def act(self, subject, key, change, what):
        click_row(self.app, subject)
        time.sleep(0.3)
        key()
        folder, seen, flagged = self.expected[subject]
        self.expected[subject] = change(folder, seen, flagged)
        wait_for_server(self.values, self.expected, what + " on " + subject)
        question = next((w for w in windows(self.app) if w and find(w, R.LABEL, "Delete this message permanently?")),
                        None)
        assert question is None, "Delete asked about the Trash for " + subject

    def commands(self, after):
        """Delete, Archive, flag and read in the main window, each on a message of its own."""
        # The test display has no window manager to give the main window the keyboard when a
        # window over it closes: it is brought forward by its own command, as one would.
        if not active(main_window(self.app)):
            app_action("show-main-window")
            wait_for("the main window active", lambda: active(main_window(self.app)))
        self.act(self.take(), lambda: press(DELETE), lambda f, s, g: ("Trash", s, g), "Delete after " + after)
        self.act(self.take(), lambda: press_with([CONTROL_L_KEYCODE, ALT_L_KEYCODE], ord("a")),
                 lambda f, s, g: ("Archive", s, g), "Archive after " + after)
        flagged = self.take()
        self.act(flagged, lambda: press_with([SHIFT_L_KEYCODE, CONTROL_L_KEYCODE], ord("L")),
                 lambda f, s, g: (f, s, True), "flag after " + after)
        self.act(flagged, lambda: press_with([SHIFT_L_KEYCODE, CONTROL_L_KEYCODE], ord("U")),
                 lambda f, s, g: (f, True, g), "mark read after " + after)


def open_message(app, subject, settle=True):
    """Return on the row opens its message window; with `settle` the window has the keyboard and
    shows the message, else it is taken as soon as it is there."""
    click_row(app, subject)
    time.sleep(0.3)
    press(RETURN)
    window = wait_for("the message window of " + subject, lambda: message_window(app, subject), timeout=30)
    if settle:
        wait_for("the message window active", lambda: active(window))
        wait_for("the message in its window", lambda: sensitive(find(window, R.PUSH_BUTTON, "Print")))
    return window


def close_compose(app, window, how, title):
    """Closes a compose window; a question (a body the editor had not reported yet) is answered
    Don't Save."""
    if how == "ctrl-w":
        control("w")
    elif how == "escape":
        press(ESCAPE)
    else:
        click(wait_for("the close button of " + title, lambda: find(window, R.PUSH_BUTTON, "Close")))
    end = time.monotonic() + 30
    while window in windows(app):
        question = next((w for w in windows(app) if w and find(w, R.LABEL, "Do you want to save this message as a draft?")),
                        None)
        if question:
            click(next(b for b in find_all(question, R.PUSH_BUTTON, "Don't Save")))
        assert time.monotonic() < end, title + " still open"
        time.sleep(0.1)


def answer(app, key, title, settle=True):
    """An answer (or a new message) opened by its key in the window that has the keyboard."""
    key()
    window = wait_for("the window " + title, lambda: compose_window(app, title), timeout=30)
    if settle:
        wait_for(title + " active", lambda: active(window))
        wait_for("the editor of " + title, lambda: find(window, None, "Message body"))
    return window


def settings_window(app):
    return window_named(app, "Settings")


def open_settings(app, settle=True):
    press_with([CONTROL_L_KEYCODE], ord(","))
    window = wait_for("the settings window", lambda: settings_window(app), timeout=30)
    if settle:
        wait_for("the settings window active", lambda: active(window))
    return window


def select_sidebar(app, name):
    sidebar = wait_for("the sidebar", lambda: find(main_window(app), R.LIST, "Sidebar"))
    names = [r.get_name() or "" for r in sidebar_rows(sidebar)]
    index = next((i for i, n in enumerate(names) if n == name or n.startswith(name + ",") or n.startswith(name + " ")),
                 None)
    assert index is not None, names
    Atspi.Selection.select_child(sidebar, index)


def case_message(app):
    """Message windows with answers from them, closed in different orders and ways."""
    values = compose_seed()
    walk = Walk(app, values)
    wait_for("the items in the inbox", lambda: all(message_row(app, s) for s in walk.items[:3]), timeout=90)

    # A reply from a message window, both closed by Control+W.
    a = walk.ahead()
    window = open_message(app, a)
    reply = answer(app, lambda: control("r"), "Re: " + a)
    close_compose(app, reply, "ctrl-w", "the reply")
    wait_for("the message window active again", lambda: active(window))
    close_by(app, window, "ctrl-w", "the message window")
    walk.commands("a reply from a message window")

    # A forward closed by Escape, then the message window by its close button.
    a = walk.ahead()
    window = open_message(app, a)
    forward = answer(app, lambda: press_with([SHIFT_L_KEYCODE, CONTROL_L_KEYCODE], ord("F")), "Fwd: " + a)
    close_compose(app, forward, "escape", "the forward")
    wait_for("the message window active again", lambda: active(window))
    close_by(app, window, "button", "the message window")
    walk.commands("a forward from a message window")

    # The message window closed while its reply is still open, the reply closed after.
    a = walk.ahead()
    window = open_message(app, a)
    reply = answer(app, lambda: control("r"), "Re: " + a)
    click(wait_for("the message window's close button", lambda: find(window, R.PUSH_BUTTON, "Close")))
    wait_for("the message window gone", lambda: window not in windows(app), timeout=30)
    close_compose(app, reply, "button", "the reply")
    walk.commands("a message window closed under its reply")


def case_quick(app):
    """Windows closed as soon as they are there, and two message windows at once."""
    values = compose_seed()
    walk = Walk(app, values)
    wait_for("the items in the inbox", lambda: all(message_row(app, s) for s in walk.items[:3]), timeout=90)

    # A message window and a reply closed as soon as they are there; a new message from a second
    # message window, each closed by Control+W.
    a, b = walk.ahead(), walk.ahead(1)
    window = open_message(app, a, settle=False)
    close_by(app, window, "button", "the message window closed at once")
    window = open_message(app, a)
    reply = answer(app, lambda: control("r"), "Re: " + a, settle=False)
    close_compose(app, reply, "button", "the reply closed at once")
    close_by(app, window, "button", "the message window")
    if not active(main_window(app)):
        app_action("show-main-window")
        wait_for("the main window active", lambda: active(main_window(app)))
    first = open_message(app, a)
    app_action("show-main-window")
    second = open_message(app, b)
    made = answer(app, lambda: control("n"), "New Message")
    close_compose(app, made, "ctrl-w", "the new message")
    wait_for("the second message window active again", lambda: active(second))
    close_by(app, second, "ctrl-w", "the second message window")
    close_by(app, first, "button", "the first message window")
    walk.commands("two message windows and a new message")


def case_others(app):
    """The settings window, the calendar and the contacts popover among message windows."""
    values = compose_seed()
    walk = Walk(app, values)
    wait_for("the items in the inbox", lambda: all(message_row(app, s) for s in walk.items[:3]), timeout=90)

    # The settings window closed by Escape, then a message window with it opened from there.
    settings = open_settings(app)
    close_by(app, settings, "escape", "the settings window")
    a = walk.ahead()
    window = open_message(app, a)
    settings = open_settings(app)
    close_by(app, settings, "ctrl-w", "the settings window")
    # (Without a window manager the keyboard goes back to no window: the close button then.)
    close_by(app, window, "ctrl-w" if active(window) else "button", "the message window")
    walk.commands("the settings window")

    # The calendar in place of the mail, and the contacts popover closed by Escape.
    select_sidebar(app, "All Calendars")
    wait_for("the calendar", lambda: find(main_window(app), R.PUSH_BUTTON, "Today"), timeout=30)
    select_sidebar(app, "All Contacts")
    wait_for("the contacts popover", lambda: find(app, R.LIST, "Contacts"), timeout=30)
    press(ESCAPE)
    wait_for("the contacts popover closed", lambda: find(app, R.LIST, "Contacts") is None)
    select_sidebar(app, "All Inboxes")
    wait_for("the inbox again", lambda: message_row(app, walk.items[walk.used]), timeout=30)
    walk.commands("the calendar and the contacts")

    # A message window and a reply, the settings window over them closed at once by its button,
    # the contacts opened and closed again.
    a = walk.ahead()
    window = open_message(app, a)
    reply = answer(app, lambda: control("r"), "Re: " + a)
    settings = open_settings(app, settle=False)
    close_by(app, settings, "button", "the settings window closed at once")
    close_compose(app, reply, "button", "the reply")
    # The reply gives the keyboard back to the message window it was written from.
    wait_for("the message window active again", lambda: active(window))
    close_by(app, window, "ctrl-w", "the message window")
    app_action("show-main-window")
    select_sidebar(app, "All Contacts")
    wait_for("the contacts popover", lambda: find(app, R.LIST, "Contacts"), timeout=30)
    press(ESCAPE)
    wait_for("the contacts popover closed", lambda: find(app, R.LIST, "Contacts") is None)
    walk.commands("settings over a reply, and the contacts")


CASES = {"message": case_message, "quick": case_quick, "others": case_others}

if __name__ == "__main__":
    if sys.argv[1] == "--seed":
        seed(*sys.argv[2:6])
    else:
        run(CASES)
