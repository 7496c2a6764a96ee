#!/usr/bin/python3
"""Interface tests of Pelwyn's main window, read and driven through the accessibility tree.

Started by run-ui.sh on a private display and session bus, beside a running Pelwyn:
    ui_test.py CASE        (sidebar, select, collapse, reorder, notice, welcome, signin, notify,
                            whatsnew, toolbar, toolbar_windows, mailbox_menu, account_menu, drag,
                            smart, menus, message_window, calendar_menu)
Each case acts as a user would (buttons pressed through their "click" action, rows chosen
through the list's Selection) and checks what the window shows afterwards."""
import json
import os
import re
import subprocess
import sys
import time

import uilib
from uilib import *  # noqa: F401,F403
from gi.repository import Atspi


def case_sidebar(app):
    dismiss_start_sheets(app)
    win = main_window(app)
    sidebar = find(win, R.LIST, "Sidebar")
    rows = sidebar_rows(sidebar)
    names = [r.get_name() for r in rows]
    for section in ["Favorites", "Calendars", "Contacts", "Smart Mailboxes"]:
        assert section in names, (section, names)
    for row in ["All Inboxes", "Flagged", "All Drafts", "All Sent", "All Junk", "All Trash", "Important", "Unread",
                "Today", "Attachments", "All Calendars", "All Contacts"]:
        assert row in names, (row, names)
    assert names.index("Favorites") < names.index("All Inboxes") < names.index("Calendars") < names.index(
        "Smart Mailboxes") < names.index("Important"), names
    # Two demo accounts: their sections follow the smart mailboxes, and All Inboxes counts the
    # unread mail of both.
    headers = [b.get_name() for b in find_all(sidebar, R.PUSH_BUTTON)]
    assert "İş" in headers and "Kişisel" in headers, headers
    inbox = wait_for("the unread count of All Inboxes",
                     lambda: next((r for r in sidebar_rows(sidebar) if r.get_name() == "All Inboxes" and row_count(r)),
                                  None))
    count_label = find(inbox, R.LABEL, inbox.get_description())
    assert count_label is not None, "the count is shown in the row"
    print("All Inboxes shows", row_count(inbox))
    # Selecting a row marks it selected in the list.
    assert Atspi.Selection.get_n_selected_children(sidebar) == 1


def expanded_header(sidebar, name):
    # The sidebar rebuilds its rows after a click: the header may be missing for a moment.
    node = find(sidebar, R.PUSH_BUTTON, name)
    return node if node and node.get_state_set().contains(Atspi.StateType.EXPANDED) else None


def collapsed_header(sidebar, name):
    node = find(sidebar, R.PUSH_BUTTON, name)
    return node if node and not node.get_state_set().contains(Atspi.StateType.EXPANDED) else None


def expand_account(sidebar, name):
    header = find(sidebar, R.PUSH_BUTTON, name)
    if not header.get_state_set().contains(Atspi.StateType.EXPANDED):
        click(header)
    return wait_for(name + " expanded", lambda: expanded_header(sidebar, name))


def case_select(app):
    dismiss_start_sheets(app)
    win = main_window(app)
    sidebar = find(win, R.LIST, "Sidebar")
    expand_account(sidebar, "İş")
    rows = wait_for("the folders of İş", lambda: [r for r in sidebar_rows(sidebar) if r.get_name() == "Projeler"])
    all_rows = sidebar_rows(sidebar)
    index = [r.get_name() for r in all_rows].index("Projeler")
    Atspi.Selection.select_child(sidebar, index)
    wait_for("the window titled Projeler", lambda: main_window(app).get_name().startswith("Projeler"))
    # The message list shows the folder's own mail: the inbox's rows give way to the empty state of
    # the folder, which holds none.
    wait_for("the empty list of Projeler", lambda: find(main_window(app), R.LABEL, "No Messages"))
    assert not find_all(find(main_window(app), R.LIST, "Message list"), R.LIST_ITEM)
    # Choosing the calendar switches the detail column and the title.
    names = [r.get_name() for r in sidebar_rows(sidebar)]
    Atspi.Selection.select_child(sidebar, names.index("All Calendars"))
    wait_for("the calendar title", lambda: main_window(app).get_name() == "Calendar")
    wait_for("the calendar screen", lambda: find(main_window(app), R.PUSH_BUTTON, "Today")
             or find(main_window(app), R.LABEL, "No Access to Calendars"))
    # The contacts open in a popover beside their row, a moment after the row is chosen; the mail
    # selection stays as it was.
    names = [r.get_name() for r in sidebar_rows(sidebar)]
    Atspi.Selection.select_child(sidebar, names.index("All Contacts"))
    def contacts_page():
        return find(app, R.PUSH_BUTTON, "New Contact") or find(app, R.LABEL, "No Access to Contacts")

    text = wait_for("the contacts popover", contacts_page)
    assert main_window(app).get_name() == "Calendar", main_window(app).get_name()
    shot("contacts-popover")
    # The first ancestor of the text as wide as a page is the popover's (660), not the window; a
    # popover not laid out yet has none.
    def page_width():
        page = text
        while page and page.get_role() != R.APPLICATION:
            if "Component" in page.get_interfaces():  # a stack's page has no extents of its own
                width = Atspi.Component.get_extents(page, Atspi.CoordType.SCREEN).width
                if width >= 600:
                    return width
            page = page.get_parent()
        return None

    width = wait_for("the popover laid out", page_width)
    assert width <= 760, width
    press(0xff1b)  # Escape closes it
    # The contacts stay made for the next time; closed, they are no longer on the screen.
    wait_for("the contacts popover closed",
             lambda: not text.get_state_set().contains(Atspi.StateType.SHOWING))


def case_collapse(app):
    dismiss_start_sheets(app)
    win = main_window(app)
    sidebar = find(win, R.LIST, "Sidebar")
    expand_account(sidebar, "İş")
    wait_for("the folders of İş", lambda: "Projeler" in [r.get_name() for r in sidebar_rows(sidebar)])
    # Opening the other account closes the first: one account section is open at a time.
    expand_account(sidebar, "Kişisel")
    wait_for("İş closed", lambda: "Projeler" not in [r.get_name() for r in sidebar_rows(sidebar)])
    click(find(sidebar, R.PUSH_BUTTON, "Kişisel"))
    wait_for("Kişisel collapsed", lambda: collapsed_header(sidebar, "Kişisel"))
    # The calendars group folds away too, and stays folded in the settings.
    collapse = find(sidebar, R.PUSH_BUTTON, "Collapse All Calendars")
    assert collapse is not None
    click(collapse)
    wait_for("All Calendars collapsed", lambda: find(sidebar, R.PUSH_BUTTON, "Expand All Calendars"))
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")
    with open(settings) as f:
        assert json.load(f).get("sidebarCalendarsExpanded") is False


def case_notice(app):
    dismiss_start_sheets(app)
    win = main_window(app)
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-notice", "[]", "{}"],
                   check=True, stdout=subprocess.DEVNULL)
    undo = wait_for("the Undo button", lambda: find(main_window(app), R.PUSH_BUTTON, "Undo"))
    assert find(main_window(app), R.LABEL, "Message archived") is not None
    assert find(main_window(app), R.PUSH_BUTTON, "Show Archive") is not None, "the second action"
    click(undo)
    wait_for("the undo's own notice", lambda: find(main_window(app), R.LABEL, "Archive undone"), brief=True)
    wait_for("the first banner gone", lambda: find(main_window(app), R.PUSH_BUTTON, "Undo") is None)
    # A success notice without an action closes itself after its reading time (4 s).
    wait_for("the second banner gone", lambda: find(main_window(app), R.LABEL, "Archive undone") is None, timeout=30)


def case_welcome(app):
    welcome = wait_for("the welcome sheet", lambda: sheet(app, "Welcome to Pelwyn"))
    for text in ["Add your accounts", "Your mail, calendars and contacts, with your own AI."]:
        assert find(welcome, R.LABEL, text), text
    for button in ["Explore with Demo Mail", "Add Multiple Accounts…", "Add Account…"]:
        assert find(welcome, R.PUSH_BUTTON, button), button
    click(find(welcome, R.PUSH_BUTTON, "Add Account…"))
    wait_for("the welcome sheet closed", lambda: sheet(app, "Welcome to Pelwyn") is None)
    # Leaving with a button records it; the add-account sheet follows.
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")
    with open(settings) as f:
        assert json.load(f).get("welcomeShown") is True
    wait_for("the add-account sheet", lambda: sheet(app, "Add Account"))


def header_order(sidebar):
    return [b.get_name() for b in find_all(sidebar, R.PUSH_BUTTON) if b.get_name() in ("İş", "Kişisel")]


def case_reorder(app):
    dismiss_start_sheets(app)
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    assert header_order(sidebar) == ["İş", "Kişisel"], header_order(sidebar)
    # The pointer focuses the first account's header (and opens it); Alt+Down moves its section
    # below the next one.
    mouse_click(find(sidebar, R.PUSH_BUTTON, "İş"))
    wait_for("the header opened by the click", lambda: expanded_header(sidebar, "İş"))
    time.sleep(0.3)
    press(0xff54, ALT_L_KEYCODE)  # Alt+Down
    wait_for("İş below Kişisel", lambda: header_order(sidebar) == ["Kişisel", "İş"])
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")
    with open(settings) as f:
        order = json.load(f).get("sidebarSectionOrder", "").split("\n")
    # The order is stored whole: the four fixed sections and both accounts.
    assert len(order) == 6 and {"favorites", "calendars", "contacts", "smart"} <= set(order), order
    press(0xff52, ALT_L_KEYCODE)  # Alt+Up: back again
    wait_for("İş above Kişisel", lambda: header_order(sidebar) == ["İş", "Kişisel"])


SECTIONS = ("Favorites", "Calendars", "Contacts", "Smart Mailboxes")


def section_names(sidebar):
    return [r.get_name() for r in sidebar_rows(sidebar) if r.get_name() in SECTIONS]


def inbox_children(sidebar):
    """The rows under All Inboxes; none while the sidebar is rebuilding its rows."""
    names = [r.get_name() for r in sidebar_rows(sidebar)]
    if "All Inboxes" not in names or "Flagged" not in names:
        return []
    return names[names.index("All Inboxes") + 1:names.index("Flagged")]


def case_favorites_order(app):
    """The favourites are put in order by dragging: a per-account row of All Inboxes onto the
    other's moves its account, and the Favorites header moves its section, by pointer and by keys."""
    dismiss_start_sheets(app)
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    click(find(sidebar, R.PUSH_BUTTON, "Expand All Inboxes"))
    wait_for("the accounts under All Inboxes", lambda: inbox_children(sidebar) == ["İş", "Kişisel"])
    source = scrolled_into_view(app, "Kişisel")  # the first row of that name is All Inboxes' child
    target = scrolled_into_view(app, "İş")
    drag((source.x + source.width // 2, source.y + source.height // 2),
         (target.x + target.width // 2, target.y + target.height // 3))
    wait_for("Kişisel first under All Inboxes and among the sections",
             lambda: inbox_children(sidebar) == ["Kişisel", "İş"] and header_order(sidebar) == ["Kişisel", "İş"])
    shot("favorites-after-account-drag")

    # The Favorites header dragged down onto Smart Mailboxes lands after it.
    source = scrolled_into_view(app, "Favorites")
    target = scrolled_into_view(app, "Smart Mailboxes")
    drag((source.x + source.width // 2, source.y + source.height // 2),
         (target.x + target.width // 2, target.y + target.height // 2))
    wait_for("Favorites after Smart Mailboxes",
             lambda: section_names(sidebar) == ["Calendars", "Contacts", "Smart Mailboxes", "Favorites"])
    # Alt+Up on the focused header moves it back one place.
    mouse_click(next(r for r in sidebar_rows(sidebar) if r.get_name() == "Favorites"))
    time.sleep(0.3)
    press(0xff52, ALT_L_KEYCODE)
    wait_for("Favorites before Smart Mailboxes",
             lambda: section_names(sidebar) == ["Calendars", "Contacts", "Favorites", "Smart Mailboxes"])


def case_signin(app):
    """An account whose password Dovecot refuses: the bar above the list names it; the sheet shows
    the server's refusal of a wrong password, keeps the issue, and closes on the right one."""
    user = os.environ["PELWYN_TEST_USER"]
    bar_text = "Can't sign in to %s." % user
    win = wait_for("the main window", lambda: main_window(app))
    wait_for("the issue bar", lambda: find(win, R.LABEL, bar_text))
    save_scene("account-issue-bar")

    def open_sheet():
        click(find(win, R.PUSH_BUTTON, "Sign In…"))
        return wait_for("the sign-in sheet", lambda: sheet(app, "Sign in to Dovecot"))

    # "Not Now" closes the sheet and leaves the issue.
    sign_in = open_sheet()
    assert find(sign_in, R.LABEL, user), "the account's address"
    assert find(sign_in, R.LABEL, "The server no longer accepts the saved password. If you changed it or created "
                "a new app password, enter it here."), "the explanation for a refused password"
    assert not sensitive(find(sign_in, R.PUSH_BUTTON, "Sign In")), "Sign In waits for a password"
    # The account is filed as Yandex's: the app-password help and its link sit under the field.
    assert find(sign_in, R.LABEL, "Yandex needs an app password."), "the provider's password help"
    assert find(sign_in, None, "Create app password"), "the link to the provider's page"
    click(find(sign_in, R.PUSH_BUTTON, "Not Now"))
    wait_for("the sheet closed", lambda: sheet(app, "Sign in to Dovecot") is None)
    assert find(win, R.LABEL, bar_text), "the issue stays"

    # A wrong password: Dovecot refuses it and the sheet says so, with the password kept.
    sign_in = open_sheet()
    field = wait_for("the password field", lambda: find(sign_in, R.PASSWORD_TEXT) or find(sign_in, None, "Password"))
    mouse_click(field)
    time.sleep(0.3)
    type_text("wrong")
    wait_for("Sign In enabled", lambda: sensitive(find(sign_in, R.PUSH_BUTTON, "Sign In")))
    press(0xff0d)  # Return in the field
    refusal = "The incoming (IMAP) server rejected the user name or password."
    wait_for("the refusal", lambda: find(sheet(app, "Sign in to Dovecot"), R.LABEL, refusal))
    assert find(win, R.LABEL, bar_text), "the issue stays after a failure"
    save_scene("sign-in-again-refused")

    # The right password: the sheet closes and the issue bar goes away.
    mouse_click(field)
    for _ in "wrong":
        press(0xff08)  # BackSpace
    type_text("testpw")
    time.sleep(0.2)
    click(find(sheet(app, "Sign in to Dovecot"), R.PUSH_BUTTON, "Sign In"))
    wait_for("the sheet closed after signing in", lambda: sheet(app, "Sign in to Dovecot") is None)
    wait_for("the issue bar gone", lambda: find(win, R.LABEL, bar_text) is None)


NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""


def serving_bus(what, predicate, timeout=45.0):
    """Waits for `predicate` while answering the calls our stand-ins on the session bus get."""
    from gi.repository import GLib
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        while GLib.MainContext.default().iteration(False):
            pass
        result = predicate()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class NotificationServer:
    """Stands in for the desktop's notification server on the private session bus: it keeps
    what it is asked to show, and presses a notification's buttons as the user would."""

    def __init__(self):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.shown = []
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        self.bus.register_object("/org/freedesktop/Notifications", info, self.call, None, None)
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)),
                                   None, Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack()[0] == 1, "the notification server's name"

    def call(self, connection, sender, path, interface, method, params, invocation):
        GLib = self.GLib
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            self.shown.append({"id": len(self.shown) + 1, "summary": summary, "body": body,
                               "actions": dict(zip(actions[1::2], actions[0::2]))})
            invocation.return_value(GLib.Variant("(u)", (len(self.shown),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "test", "1", "1.2")))
        else:
            invocation.return_value(None)

    def wait(self, what, predicate, timeout=45.0):
        return serving_bus(what, predicate, timeout)

    def press(self, notification, label):
        self.bus.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                             "ActionInvoked", self.GLib.Variant("(us)", (notification["id"], notification["actions"][label])))


WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
</interface></node>"""


class TrayWatcher:
    """Stands in for the panel's tray on the private session bus: it takes the items that
    register, and clicks an item of their menus as the user would."""

    def __init__(self):
        from gi.repository import Gio, GLib
        self.GLib, self.Gio = GLib, Gio
        self.items = []
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self.call, None, None)
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                                   None, Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack()[0] == 1, "the tray's name"

    def call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append(sender)
        invocation.return_value(None)

    def wait_for_item(self):
        return serving_bus("an item registered with the tray", lambda: self.items and self.items[0])

    def click(self, item, menu_id):
        self.bus.call_sync(item, "/StatusNotifierItem/Menu", "com.canonical.dbusmenu", "Event",
                           self.GLib.Variant("(isvu)", (menu_id, "clicked", self.GLib.Variant("i", 0), 0)),
                           None, self.Gio.DBusCallFlags.NONE, -1, None)


def case_status_item(app):
    """The tray item's New Message opens a compose window and nothing else: a main window that was
    closed (a message window keeping Pelwyn running) stays closed."""
    tray = TrayWatcher()
    dismiss_start_sheets(app)
    item = tray.wait_for_item()
    app_action("test-select-first")
    wait_for("Reply enabled", lambda: is_enabled(find(main_window(app), R.PUSH_BUTTON, "Reply")))
    mouse_click(find(main_window(app), None, "More"))
    click(wait_for("the menu's open item", lambda: find(app, None, "Open in New Window")))
    wait_for("the message window", lambda: next((w for w in windows(app) if is_message_window(w)), None))
    click(wait_for("the main window's close button", lambda: find(main_window(app), R.PUSH_BUTTON, "Close")))
    wait_for("the main window closed", lambda: main_window(app) is None)
    new_message = 6  # the menu's item ids: unread and pending lines, a separator, Open, Get Mail, New Message
    tray.click(item, new_message)
    wait_for("a compose window", lambda: window_named(app, "New Message"))
    time.sleep(1.5)
    assert main_window(app) is None, "the main window came back with the new message"


def post_new_mail(count):
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-new-mail",
                    "[<int32 %d>]" % count, "{}"], check=True, stdout=subprocess.DEVNULL)


def case_notify(app):
    """New mail reaches the desktop's notification server: one notification per message with its
    buttons, a summary for four or more; "Mark as Read" pressed there marks the message read."""
    server = NotificationServer()
    dismiss_start_sheets(app)
    sidebar = find(main_window(app), R.LIST, "Sidebar")

    def inbox_count():
        row = next((r for r in sidebar_rows(sidebar) if r.get_name() == "All Inboxes"), None)
        return row_count(row) if row else 0

    before = steady("unread count of All Inboxes", inbox_count)
    post_new_mail(2)
    server.wait("two notifications", lambda: len(server.shown) == 2)
    first = server.shown[0]
    assert set(first["actions"]) >= {"Mark as Read", "Delete"}, first
    assert first["summary"] and "\nDemo" in first["body"], first
    server.press(first, "Mark as Read")
    server.wait("one unread message fewer", lambda: inbox_count() == before - 1)

    # "Reply" opens a quick reply window (a notification takes no text here); Send waits for
    # text, then hands it to the model's quick reply, whose outcome the main window's banner
    # shows. The demo account has no password, so the send stops before any connection and the
    # reply is kept rather than lost.
    second = server.shown[1]
    assert [label for label in second["actions"] if label] == ["Reply", "Mark as Read", "Delete"], second
    server.press(second, "Reply")

    def reply_window():
        return next((w for w in windows(app) if w and (w.get_name() or "").startswith("Reply to ")), None)

    reply = wait_for("the quick reply window", reply_window)
    send = wait_for("its Send button", lambda: find(reply, R.PUSH_BUTTON, "Send"))
    assert not sensitive(send), "Send waits for text"
    mouse_click(find(reply, None, "Reply"))
    time.sleep(0.3)
    type_text("On my way")
    wait_for("Send enabled", lambda: sensitive(send))
    click(send)
    wait_for("the quick reply window closed", lambda: reply_window() is None)
    wait_for("the reply's outcome in the banner",
             lambda: find(main_window(app), R.LABEL, "Couldn’t send the reply"))

    post_new_mail(5)
    server.wait("the summary", lambda: len(server.shown) >= 3)
    time.sleep(0.5)
    server.wait("", lambda: True)
    assert len(server.shown) == 3, server.shown
    summary = server.shown[2]
    assert summary["summary"] == "5 new messages", summary
    assert len(summary["body"].split("\n")) == 3, summary
    assert "Mark as Read" not in summary["actions"], "the summary names no message"


def bus_actions(path):
    """The actions another program sees at `path` on the session bus (org.gtk.Actions.List)."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path", path,
                          "--method", "org.gtk.Actions.List"], check=True, capture_output=True, text=True).stdout
    return set(re.findall(r"'([^']*)'", out))


def bus_call(path, action, target):
    """Another program activating an action of Pelwyn's over the session bus: it may be refused."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path", path,
                    "--method", "org.gtk.Actions.Activate", action, target, "{}"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def window_paths():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("com.brennacott.kestovar", "/com/brennacott/kestovar/window",
                          "org.freedesktop.DBus.Introspectable", "Introspect", None, GLib.VariantType("(s)"),
                          Gio.DBusCallFlags.NONE, -1, None)
    nodes = Gio.DBusNodeInfo.new_for_xml(reply.unpack()[0]).nodes
    return ["/com/brennacott/kestovar/window/" + node.path for node in nodes]


def case_bus(app):
    """Another program on the session bus cannot change mail through Pelwyn's actions: the mail
    commands and the list's row commands are not on the bus, and a notification's buttons act
    only with the token of a notification Pelwyn posted (the message ids are small numbers)."""
    server = NotificationServer()
    dismiss_start_sheets(app)
    app_action("test-select-first")
    wait_for("Reply enabled", lambda: is_enabled(find(main_window(app), R.PUSH_BUTTON, "Reply")))
    before = steady("listed total", lambda: listed_total(app))
    post_new_mail(1)
    server.wait("the notification", lambda: len(server.shown) == 1)

    changing = {"delete", "archive", "junk", "block-sender", "toggle-read", "toggle-flag", "apply-rules", "erase",
                "quit", "row-delete", "row-archive", "row-junk", "row-block-sender", "row-categorize-sender"}
    windows_on_bus = window_paths()
    assert windows_on_bus, "the main window's actions are on the bus"
    for path in ["/com/brennacott/kestovar"] + windows_on_bus:
        shown = bus_actions(path)
        assert not shown & changing, (path, sorted(shown & changing))

    app_path = "/com/brennacott/kestovar"
    for action in ["delete", "archive", "junk", "block-sender"]:
        bus_call(app_path, action, "[]")
    for message_id in range(1, 41):
        bus_call(app_path, "notification-delete", "[<int64 %d>]" % message_id)
        bus_call(app_path, "notification-delete", "[<'%d'>]" % message_id)
        for path in windows_on_bus:
            bus_call(path, "row-delete", "[<(int64 %d, int64 0, '')>]" % message_id)
    bus_call(app_path, "notification-mark-read", "[<''>]")

    # The notification's own button still acts, with its token.
    server.press(server.shown[0], "Delete")
    wait_for("the message deleted from the notification", lambda: listed_total(app) == before - 1)
    assert steady("listed total", lambda: listed_total(app)) == before - 1, "only the notification's message went"


def case_whatsnew(app):
    """The What's New command shows the newest release notes in a sheet; Continue closes it."""
    dismiss_start_sheets(app)
    app_action("whats-new")
    notes = wait_for("the What's New sheet", lambda: sheet(app, "What’s New in Pelwyn"))
    assert find(notes, R.LABEL, "Version 0.1 (1)"), "the newest release's version and build"
    assert find(notes, R.LABEL, "New mail notifications"), "an item's title"
    save_scene("whats-new")
    click(find(notes, R.PUSH_BUTTON, "Continue"))
    wait_for("the sheet closed", lambda: sheet(app, "What’s New in Pelwyn") is None)
    # The same command is in the primary menu, beside About, whose version carries a build number.
    assert find(main_window(app), R.TOGGLE_BUTTON, "Main Menu") or find(main_window(app), R.PUSH_BUTTON, "Main Menu")
    app_action("about")
    about = wait_for("the About window", lambda: window_named(app, "About Pelwyn") or window_named(app, "About"))
    version = wait_for("the version", lambda: next((l.get_name() for l in find_all(about, R.LABEL)
                                                    if l.get_name().startswith("0.1 (")), None))
    assert version[len("0.1 ("):-1].isdigit(), "a build number, not " + version


def case_toolbar(app):
    dismiss_start_sheets(app)
    win = main_window(app)
    buttons = ["New Message", "Get Mail", "Reply", "Reply All", "Forward", "Archive", "Delete", "Junk"]
    for name in buttons:
        assert find(win, R.PUSH_BUTTON, name), name
    # Nothing selected: every control that acts on messages is disabled.
    for name in buttons[2:]:
        assert not is_enabled(find(win, R.PUSH_BUTTON, name)), name
    assert is_enabled(find(win, R.PUSH_BUTTON, "Get Mail"))

    # With a message selected they come alive; Junk moves it out of the inbox list.
    before = steady("listed total", lambda: listed_total(app))
    app_action("test-select-first")
    wait_for("Reply enabled", lambda: is_enabled(find(main_window(app), R.PUSH_BUTTON, "Reply")))
    for name in buttons[2:]:
        assert is_enabled(find(main_window(app), R.PUSH_BUTTON, name)), name
    shot("toolbar-with-selection")

    # A colour of the flag's menu sets it, and choosing the same colour again leaves it set.
    listed = find(main_window(app), R.LIST, "Message list")

    def selected_name():
        for row in find_all(listed, R.LIST_ITEM):
            if row.get_state_set().contains(Atspi.StateType.SELECTED):
                return row.get_name()
        return ""

    for attempt in range(2):
        mouse_click(find(main_window(app), None, "Flag Colour"))
        click(wait_for("the flag's menu", lambda: find(app, R.MENU_ITEM, "Purple")))
        wait_for("the row flagged purple", lambda: "flagged Purple" in selected_name())
    steady("the row's flag", selected_name)
    assert "flagged Purple" in selected_name(), selected_name()
    click(find(main_window(app), R.PUSH_BUTTON, "Junk"))
    wait_for("one message fewer listed", lambda: listed_total(app) == before - 1)

    # The assistant button and its shortcut show and hide the panel.
    # (GTK leaves hidden widgets out of the accessibility tree: shown means found.)
    # A toggle is read as a check box, with its state (GTK 4.8 has no toggle role of its own).
    assistant = find(main_window(app), R.CHECK_BOX, "AI")
    click(assistant)
    wait_for("the assistant panel", lambda: find(main_window(app), None, "New chat"))
    assert assistant.get_state_set().contains(Atspi.StateType.CHECKED)
    # The reading pane, narrower beside the panel, still reads its way to the AI settings whole.
    app_action("test-select-first")
    wait_for("the way to the AI settings", lambda: find(main_window(app), R.PUSH_BUTTON, "AI Settings…"))
    time.sleep(0.5)
    shot("toolbar-assistant-panel")
    assert "AI Settings…" not in cut_texts(), cut_texts()
    Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.PRESS)
    press(ord("i"), ALT_L_KEYCODE)
    Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.RELEASE)
    wait_for("the assistant panel hidden", lambda: find(main_window(app), None, "New chat") is None)


def case_toolbar_windows(app):
    """The toolbar's windows, apart from the toolbar case so that each stays short on a busy
    machine: a message in a window of its own, compose windows, the toolbar in the calendar."""
    dismiss_start_sheets(app)
    win = main_window(app)
    # "Open in New Window" opens the selected message in a window of its own.
    app_action("test-select-first")
    wait_for("Reply enabled", lambda: is_enabled(find(main_window(app), R.PUSH_BUTTON, "Reply")))
    mouse_click(find(win, None, "More"))
    click(wait_for("the menu's open item", lambda: find(app, None, "Open in New Window")))
    wait_for("the message window", lambda: next(
        (w for w in windows(app) if is_message_window(w)), None))

    # Each New Message opens a window of its own.
    # (One click at a time: a busy machine may take a while to show each window.)
    def compose_windows():
        return len([w for w in windows(app) if w and w.get_name() == "New Message"])
    click(find(main_window(app), R.PUSH_BUTTON, "New Message"))
    wait_for("a compose window", lambda: compose_windows() == 1)
    click(find(main_window(app), R.PUSH_BUTTON, "New Message"))
    wait_for("two compose windows", lambda: compose_windows() == 2)

    # In the calendar the mail controls go away; the assistant stays.
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    names = [r.get_name() for r in sidebar_rows(sidebar)]
    Atspi.Selection.select_child(sidebar, names.index("All Calendars"))
    wait_for("the mail controls hidden", lambda: find(main_window(app), R.PUSH_BUTTON, "Reply") is None)
    assert find(main_window(app), R.PUSH_BUTTON, "New Message") is None
    assert find(main_window(app), R.CHECK_BOX, "AI") is not None


def case_mailbox_menu(app):
    dismiss_start_sheets(app)
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    expand_account(sidebar, "İş")
    wait_for("the folders of İş", lambda: "Projeler" in [r.get_name() for r in sidebar_rows(sidebar)])

    # A folder of the user's own can be renamed: the sheet starts with its name, and Rename
    # waits for a different one.
    open_row_menu(app, "Projeler", "Rename Mailbox…")
    click(wait_for("the menu's rename item", lambda: menu_item(app, "Rename Mailbox…")))
    rename = wait_for("the rename sheet", lambda: sheet(app, "Rename Mailbox"))
    field = find(rename, R.TEXT, "Name")
    text = Atspi.Text.get_text(field, 0, Atspi.Text.get_character_count(field))
    assert text == "Projeler", text
    button = find(rename, R.PUSH_BUTTON, "Rename")
    assert not is_enabled(button)
    Atspi.EditableText.set_text_contents(field, "Projeler 2024")
    wait_for("Rename enabled", lambda: is_enabled(find(sheet(app, "Rename Mailbox"), R.PUSH_BUTTON, "Rename")))
    shot("rename-mailbox-sheet")
    Atspi.EditableText.set_text_contents(field, "   ")
    wait_for("Rename disabled for blanks",
             lambda: not is_enabled(find(sheet(app, "Rename Mailbox"), R.PUSH_BUTTON, "Rename")))
    click(find(rename, R.PUSH_BUTTON, "Cancel"))
    wait_for("the rename sheet closed", lambda: sheet(app, "Rename Mailbox") is None)

    # Deleting asks first, naming the folder.
    open_row_menu(app, "Projeler", "Delete Mailbox…")
    click(wait_for("the menu's delete item", lambda: menu_item(app, "Delete Mailbox…")))
    alert = wait_for("the delete confirmation",
                     lambda: next((w for w in windows(app) if w and find(w, R.LABEL, "Delete the mailbox “Projeler”?")),
                                  None))
    # libadwaita 1.2 names each response button twice over ("Cancel Cancel").
    responses = [b for b in find_all(alert, R.PUSH_BUTTON) if b.get_name()]
    assert any(b.get_name().startswith("Delete") for b in responses), [b.get_name() for b in responses]
    time.sleep(0.3)
    shot("delete-mailbox-alert")
    click(next(b for b in responses if b.get_name().startswith("Cancel")))
    wait_for("the confirmation closed",
             lambda: not any(w and find(w, R.LABEL, "Delete the mailbox “Projeler”?") for w in windows(app)))

    # The favourites toggle adds the folder to the favourites.
    open_row_menu(app, "Projeler", "Add to Favourites")
    click(wait_for("the menu's favourite item", lambda: menu_item(app, "Add to Favourites")))
    wait_for("the folder among the favourites",
             lambda: "Projeler — İş" in [r.get_name() for r in sidebar_rows(sidebar)])

    # With only the demo accounts, a cross-account row offers no account work.
    open_row_menu(app, "All Inboxes", "New Mailbox…")
    item = wait_for("the menu's new-mailbox item", lambda: menu_item(app, "New Mailbox…"))
    assert not is_enabled(item)
    assert menu_item(app, "Rename Mailbox…") is None
    press(0xff1b)  # Escape closes the menu
    wait_for("the menu closed", lambda: menu_item(app, "New Mailbox…") is None)


def case_account_menu(app):
    dismiss_start_sheets(app)
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    expand_account(sidebar, "İş")
    wait_for("the folders of İş", lambda: "Projeler" in [r.get_name() for r in sidebar_rows(sidebar)])

    # Marking a whole mailbox read empties its unread count.
    def inbox_count():
        return row_count(next(r for r in sidebar_rows(sidebar) if r.get_name() == "All Inboxes"))

    assert inbox_count() > 0
    open_row_menu(app, "All Inboxes", "Mark All Messages as Read")
    click(wait_for("the menu's mark-read item", lambda: menu_item(app, "Mark All Messages as Read")))
    wait_for("All Inboxes read", lambda: inbox_count() == 0)

    # An account's details: a new description names its section.
    open_row_menu(app, "Projeler", "Get Account Info")
    click(wait_for("the menu's account item", lambda: menu_item(app, "Get Account Info")))
    details = wait_for("the account sheet", lambda: sheet(app, "Account Info"))
    Atspi.EditableText.set_text_contents(find(details, R.TEXT, "Description"), "Work Mail")
    click(find(details, R.PUSH_BUTTON, "Done"))
    wait_for("the account sheet closed", lambda: sheet(app, "Account Info") is None)
    wait_for("the section renamed", lambda: find(sidebar, R.PUSH_BUTTON, "Work Mail"))
    # An account's inbox has no rename; its New Mailbox makes a folder in that account.
    open_row_menu(app, "Inbox", "Synchronise Account")
    assert wait_for("the menu", lambda: menu_item(app, "Synchronise Account")) and menu_item(app, "Rename Mailbox…") is None
    click(menu_item(app, "New Mailbox…"))
    new = wait_for("the new-mailbox sheet", lambda: sheet(app, "New Mailbox"))
    ok = find(new, R.PUSH_BUTTON, "OK")
    assert not is_enabled(ok)
    Atspi.EditableText.set_text_contents(find(new, R.TEXT, "Name:"), "Invoices")
    wait_for("OK enabled", lambda: is_enabled(find(sheet(app, "New Mailbox"), R.PUSH_BUTTON, "OK")))
    shot("new-mailbox-sheet")
    press(0xff1b)  # Escape cancels
    wait_for("the new-mailbox sheet closed", lambda: sheet(app, "New Mailbox") is None)


def folder_names(sidebar):
    return [r.get_name() for r in sidebar_rows(sidebar) if r.get_name() in ("Projeler", "Müşteriler")]


def case_drag(app):
    dismiss_start_sheets(app)
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    expand_account(sidebar, "İş")
    wait_for("the folders of İş", lambda: len(folder_names(sidebar)) == 2)
    assert folder_names(sidebar) == ["Müşteriler", "Projeler"], folder_names(sidebar)
    scrolled_into_view(app, "Projeler")
    source = scrolled_into_view(app, "Projeler")
    target = scrolled_into_view(app, "Müşteriler")
    # Projeler dragged onto its sibling above takes that place.
    drag((source.x + source.width // 2, source.y + source.height // 2),
         (target.x + target.width // 2, target.y + target.height // 3))
    wait_for("Projeler above Müşteriler", lambda: folder_names(sidebar) == ["Projeler", "Müşteriler"])
    shot("sidebar-after-folder-drag")
    # A folder dropped on a row that is no folder (All Inboxes) changes nothing.
    expand_account(sidebar, "Kişisel")
    wait_for("İş closed", lambda: not folder_names(sidebar))
    expand_account(sidebar, "İş")
    wait_for("the folders of İş again", lambda: folder_names(sidebar) == ["Projeler", "Müşteriler"])
    inbox = scrolled_into_view(app, "All Inboxes")
    source = scrolled_into_view(app, "Müşteriler")
    drag((source.x + source.width // 2, source.y + source.height // 2),
         (inbox.x + inbox.width // 2, inbox.y + inbox.height // 2))
    time.sleep(0.5)
    assert folder_names(sidebar) == ["Projeler", "Müşteriler"], folder_names(sidebar)


def case_smart(app):
    dismiss_start_sheets(app)
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    names = lambda: [r.get_name() for r in sidebar_rows(sidebar)]
    open_row_menu(app, "Important", "New Smart Mailbox…")
    click(wait_for("the menu's new item", lambda: menu_item(app, "New Smart Mailbox…")))
    editor = wait_for("the editor", lambda: sheet(app, "New Smart Mailbox"))
    assert not is_enabled(find(editor, R.PUSH_BUTTON, "OK"))
    assert len(find_all(editor, R.PUSH_BUTTON, "Remove condition")) == 1, "a fresh mailbox has one condition"
    click(find(editor, R.PUSH_BUTTON, "Add Condition"))
    wait_for("a second condition", lambda: len(find_all(sheet(app, "New Smart Mailbox"), R.PUSH_BUTTON,
                                                         "Remove condition")) == 2)
    Atspi.EditableText.set_text_contents(find(editor, R.TEXT, "Smart Mailbox Name:"), "   ")
    time.sleep(0.2)
    assert not is_enabled(find(sheet(app, "New Smart Mailbox"), R.PUSH_BUTTON, "OK")), "blanks are no name"
    Atspi.EditableText.set_text_contents(find(editor, R.TEXT, "Smart Mailbox Name:"), "Invoices")
    wait_for("OK enabled", lambda: is_enabled(find(sheet(app, "New Smart Mailbox"), R.PUSH_BUTTON, "OK")))
    shot("smart-mailbox-editor")
    click(find(sheet(app, "New Smart Mailbox"), R.PUSH_BUTTON, "OK"))
    wait_for("the editor closed", lambda: sheet(app, "New Smart Mailbox") is None)
    wait_for("the new smart mailbox in the sidebar", lambda: "Invoices" in names())
    wait_for("the new smart mailbox selected", lambda: main_window(app).get_name().startswith("Invoices"))

    # Deleting asks first; the row goes once confirmed.
    open_row_menu(app, "Invoices", "Delete Mailbox…")
    click(wait_for("the menu's delete item", lambda: menu_item(app, "Delete Mailbox…")))
    alert = wait_for("the delete confirmation", lambda: next(
        (w for w in windows(app) if w and find(w, R.LABEL, "Delete the smart mailbox “Invoices”?")), None))
    click(next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith("Delete")))
    wait_for("the smart mailbox gone", lambda: "Invoices" not in names())

    # A built-in row hides itself.
    open_row_menu(app, "Today", "Hide Mailbox")
    click(wait_for("the menu's hide item", lambda: menu_item(app, "Hide Mailbox")))
    wait_for("Today hidden", lambda: "Today" not in names())


def calendar_rows(sidebar):
    """The rows of the calendars section below All Calendars, as (name, row)."""
    rows = sidebar_rows(sidebar)
    names = [r.get_name() for r in rows]
    if "All Calendars" not in names or "Contacts" not in names:
        return []  # the sidebar is rebuilding its rows
    start, end = names.index("All Calendars") + 1, names.index("Contacts")
    return list(zip(names[start:end], rows[start:end]))


def case_calendar_menu(app):
    """A calendar leaves the sidebar through its menu, unticked, and comes back ticked through
    All Calendars → Show in Sidebar."""
    dismiss_start_sheets(app)
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    # The calendar store opens after the window: its accounts follow.
    account, _ = wait_for("a calendar account", lambda: next(iter(calendar_rows(sidebar)), None))
    click(find(sidebar, R.PUSH_BUTTON, "Expand " + account))
    # A calendar row holds the checkbox of its events, ticked while they are shown.
    calendar, row = wait_for("a calendar of " + account, lambda: next(
        ((n, r) for n, r in calendar_rows(sidebar) if find(r, R.CHECK_BOX)), None))
    checked = lambda r: find(r, R.CHECK_BOX).get_state_set().contains(Atspi.StateType.CHECKED)
    assert checked(row)

    open_row_menu(app, calendar, "Hide from Sidebar")
    hide = wait_for("the menu's hide item", lambda: menu_item(app, "Hide from Sidebar"))
    # The menu is built afresh for each row: its items are this row's.
    items = [m.get_name() for m in find_all(app, R.MENU_ITEM)]
    assert "Hide Events" in items and "Add Calendar Account…" in items, items
    assert "Show in Sidebar" not in items and "Show All Calendars" not in items, items
    click(hide)
    wait_for(calendar + " out of the sidebar", lambda: calendar not in [n for n, _ in calendar_rows(sidebar)])

    # Its events went with it: All Calendars offers them back, and the row.
    open_row_menu(app, "All Calendars", "Show in Sidebar")
    submenu = wait_for("the Show in Sidebar submenu", lambda: find(app, R.MENU_ITEM, "Show in Sidebar"))
    assert menu_item(app, "Show All Calendars") is not None
    click(submenu)
    entry = "%s (%s)" % (calendar, account)
    click(wait_for("the entry " + entry, lambda: find(app, R.MENU_ITEM, entry)))
    back = lambda: next((r for n, r in calendar_rows(sidebar) if n == calendar), None)
    wait_for(calendar + " back with its events shown", lambda: back() and checked(back()))
    save_scene("calendars-section")


def calendar_accounts(sidebar):
    """The names of the calendar account rows (calendar rows hold a checkbox), in sidebar order."""
    return [n for n, r in calendar_rows(sidebar) if not find(r, R.CHECK_BOX)]


def case_calendar_drag(app):
    """Calendar accounts take the order they are dragged into: listed so at once, and stored."""
    dismiss_start_sheets(app)
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    first, second = wait_for("two calendar accounts", lambda: calendar_accounts(sidebar)[:2]
                             if len(calendar_accounts(sidebar)) >= 2 else None)

    def drag_onto(name, onto):
        source = scrolled_into_view(app, name)
        target = scrolled_into_view(app, onto)
        drag((source.x + source.width // 2, source.y + source.height // 2),
             (target.x + target.width // 2, target.y + target.height // 2))

    # Dragged up onto the first, the second account takes its place, just before it.
    drag_onto(second, first)
    wait_for(second + " above " + first, lambda: calendar_accounts(sidebar)[:2] == [second, first])
    shot("sidebar-after-calendar-account-drag")
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")
    with open(settings) as f:
        stored = json.load(f).get("sidebarCalendarAccountOrder", "").split("\n")
    assert len(stored) == len(calendar_accounts(sidebar)), stored
    # Dropped on a section header, it changes nothing; dragged down onto the next, it lands after it.
    drag_onto(second, "Contacts")
    time.sleep(0.5)
    assert calendar_accounts(sidebar)[:2] == [second, first], calendar_accounts(sidebar)
    drag_onto(second, first)
    wait_for(second + " below " + first, lambda: calendar_accounts(sidebar)[:2] == [first, second])


def case_calendar_access(app):
    """The question before the sign-in that grants an account's calendars; Not Now only closes it,
    and the question comes again when the model asks again."""
    dismiss_start_sheets(app)
    main_window(app)

    def alert():
        return next((w for w in windows(app) if w and find(w, R.LABEL, "Show Outlook Calendars?")), None)

    for _ in range(2):
        # The calendar side attaches after the window; the request waits for it.
        wait_for("the calendar access question", lambda: app_action("test-calendar-access") or alert())
        question = alert()
        assert find(question, R.LABEL, "To show the calendars of ana@example.org, Microsoft asks you to allow "
                    "Pelwyn to use them. Your mail keeps working either way."), "the message"
        # An alert's button is named with its label twice over (the label is read into the name).
        names = [(b.get_name() or "") for b in find_all(question, R.PUSH_BUTTON)]
        button = lambda title: next(b for b in find_all(question, R.PUSH_BUTTON) if (b.get_name() or "").startswith(title))
        assert any(n.startswith("Continue to Microsoft") for n in names), names
        shot("calendar-access-question")
        click(button("Not Now"))
        wait_for("the question closed", lambda: alert() is None)


def case_quit(app):
    """Quit with nothing waiting to be sent ends the program at once (run-ui.sh checks its exit),
    closing the store."""
    dismiss_start_sheets(app)
    app_action("quit")
    wait_for("Pelwyn gone from the accessibility bus", lambda: application() is None)
    # The model goes at the quit, and the store with it: closed, it folds its write-ahead log in.
    store = os.path.join(os.environ["XDG_DATA_HOME"], "Kestovar", "kestovar.sqlite")
    wait_for("the store closed", lambda: not os.path.exists(store + "-wal"))


def case_menus(app):
    """A message command by its key, and the primary menu's Keyboard Shortcuts window."""
    dismiss_start_sheets(app)
    before = steady("listed total", lambda: listed_total(app))
    app_action("test-select-first")
    wait_for("Reply enabled", lambda: is_enabled(find(main_window(app), R.PUSH_BUTTON, "Reply")))
    # Shift+Control+J: Mark as Junk moves the selected message out of the inbox list.
    Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.PRESS)
    press(ord("j"), SHIFT_L_KEYCODE)
    Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.RELEASE)
    wait_for("one message fewer listed", lambda: listed_total(app) == before - 1)

    # Shift+Control+D and Shift+Control+I lead nowhere near GTK's inspector.
    count = len(windows(app))
    for key in ("d", "i"):
        Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.PRESS)
        press(ord(key), SHIFT_L_KEYCODE)
        Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.RELEASE)
    time.sleep(1.5)
    assert len(windows(app)) == count, "a window opened: %s" % [w.get_name() for w in windows(app) if w]
    assert find(app, None, "Do you want to use GTK Inspector?") is None

    menu = find(main_window(app), R.TOGGLE_BUTTON, "Main Menu") or find(main_window(app), R.PUSH_BUTTON, "Main Menu")
    mouse_click(menu)
    item = wait_for("the Keyboard Shortcuts item", lambda: find(app, R.MENU_ITEM, "Keyboard Shortcuts"))
    items = {m.get_name() for m in find_all(app, R.MENU_ITEM)}
    assert {"New Message", "Save As…", "View", "Mailbox", "Message"} <= items, items
    shot("primary-menu")
    click(item)
    shortcuts = wait_for("the shortcuts window", lambda: window_named(app, "Keyboard Shortcuts"))
    wait_for("a listed shortcut", lambda: find(shortcuts, None, "Actual Size"))
    shot("shortcuts-window")
    # Drawn without a complaint of the toolkit (a label measured below zero).
    with open(os.path.join(os.environ["XDG_CACHE_HOME"], "pelwyn.log"), errors="replace") as f:
        log = f.read()
    assert "reported min width" not in log and "Gtk-CRITICAL" not in log, log[-3000:]
    # The other sections' keys, found by the window's search: the message list's, the compose
    # window's and the calendar's.
    for title in ("Mark as Junk or Not Junk", "Save Draft", "New Event on the Focused Day"):
        press_with([CONTROL_L_KEYCODE], ord("a"))
        type_text(title)
        wait_for("the listed " + title, lambda: find(shortcuts, None, title))
    shot("shortcuts-window-search")
    # Escape closes the search, then the window; the menu opens it again (a window made anew once
    # the first has gone).
    for _ in range(3):
        if window_named(app, "Keyboard Shortcuts") is None:
            break
        press(0xff1b)  # Escape
        time.sleep(0.5)
    wait_for("the shortcuts window gone", lambda: window_named(app, "Keyboard Shortcuts") is None)
    mouse_click(find(main_window(app), R.TOGGLE_BUTTON, "Main Menu") or find(main_window(app), R.PUSH_BUTTON, "Main Menu"))
    click(wait_for("the Keyboard Shortcuts item", lambda: find(app, R.MENU_ITEM, "Keyboard Shortcuts")))
    wait_for("the shortcuts window again", lambda: window_named(app, "Keyboard Shortcuts"))


def case_message_window(app):
    """The message window's own menu acts on its message: titles follow it, Flag and its key
    flag and unflag it, and Archive moves it and closes the window."""
    dismiss_start_sheets(app)
    before = steady("listed total", lambda: listed_total(app))
    app_action("test-select-first")
    wait_for("Reply enabled", lambda: is_enabled(find(main_window(app), R.PUSH_BUTTON, "Reply")))
    mouse_click(find(main_window(app), None, "More"))
    click(wait_for("the menu's open item", lambda: find(app, None, "Open in New Window")))
    reader = wait_for("the message window", lambda: next(
        (w for w in windows(app) if is_message_window(w)), None))
    title = reader.get_name()

    def open_menu():
        mouse_click(wait_for("the menu button", lambda: find(reader, None, "Message Menu")))
        return wait_for("the menu", lambda: find(reader, R.MENU_ITEM, "Archive"))

    def close_menu():
        press(0xff1b)  # Escape
        wait_for("the menu closed", lambda: find(reader, R.MENU_ITEM, "Archive") is None)

    def item(name):
        return find(reader, R.MENU_ITEM, name)

    # Shown means read; the form has no importance or rules items.
    open_menu()
    wait_for("Mark as Unread", lambda: item("Mark as Unread"))
    for name in ["Reply", "Reply All", "Forward", "Send Again", "Flag Colour", "Mark as Junk", "Delete",
                 "Block Sender"]:
        assert item(name) and is_enabled(item(name)), name
    assert item("Mark as Important") is None and item("Apply Rules") is None
    shot("message-window-menu")
    # The item follows the message's flag: it turns into its opposite once chosen.
    flag, opposite = ("Flag", "Unflag") if item("Flag") else ("Unflag", "Flag")
    assert is_enabled(item(flag)), flag
    click(item(flag))
    wait_for("the menu closed", lambda: item("Archive") is None)
    open_menu()
    wait_for(opposite, lambda: item(opposite))
    close_menu()

    # Its key acts on the window's message too.
    Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.PRESS)
    press(ord("l"), SHIFT_L_KEYCODE)
    Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.RELEASE)
    time.sleep(0.3)
    open_menu()
    wait_for(flag + " again", lambda: item(flag))

    # Archive moves the message out of the inbox list and closes the window.
    click(item("Archive"))
    wait_for("the message window closed", lambda: not any(w and w.get_name() == title and is_message_window(w) for w in windows(app)))
    wait_for("one message fewer listed", lambda: listed_total(app) == before - 1)

CASES = {"status_item": case_status_item, "quit": case_quit, "favorites_order": case_favorites_order, "calendar_menu": case_calendar_menu, "calendar_access": case_calendar_access, "calendar_drag": case_calendar_drag, "menus": case_menus, "message_window": case_message_window, "signin": case_signin, "whatsnew": case_whatsnew, "notify": case_notify, "bus": case_bus, "smart": case_smart, "drag": case_drag, "mailbox_menu": case_mailbox_menu, "account_menu": case_account_menu, "toolbar": case_toolbar, "toolbar_windows": case_toolbar_windows, "reorder": case_reorder, "sidebar": case_sidebar, "select": case_select, "collapse": case_collapse, "notice": case_notice,
         "welcome": case_welcome}

if __name__ == "__main__":
    uilib.run(CASES)
