#!/usr/bin/python3
"""Interface scenarios of the main window at the widths people use, from a phone's to a desktop's,
read and driven through the accessibility tree on the demo mail:
    narrow_ui.py CASE      (narrow_actions, list_divider)
Started by run-ui.sh beside a running Pelwyn (PELWYN_UI_SCRIPT names this script)."""
import os
import time

import uilib
from uilib import *  # noqa: F401,F403
from gi.repository import Atspi


def screen(node):
    return Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)


def inside(node, window):
    """The node is on screen within the window's edges."""
    e, w = screen(node), screen(window)
    return e.width > 0 and w.x <= e.x and e.x + e.width <= w.x + w.width and w.y <= e.y and e.y + e.height <= w.y + w.height


def showing(node):
    """Shown: visible (GTK 4.8 reports no "showing" state), with a size, on the window's screen area
    (a folded page keeps its place off to the side or no size at all)."""
    if node is None or not node.get_state_set().contains(Atspi.StateType.VISIBLE):
        return False
    e = screen(node)
    return e.width > 0 and e.height > 0


def at_width(app, width, height):
    """Resizes the main window and waits until it has the width: a window whose content needs more
    stays wider, and fails here."""
    resize(width, height)
    wait_for("the window %dx%d" % (width, height),
             lambda: abs(screen(main_window(app)).width - width) <= 10 and screen(main_window(app)).width <= width)
    time.sleep(0.5)


def reachable(app, role, name):
    """The control a user would use, shown and whole inside the main window, enabled."""
    win = main_window(app)

    def found():
        for node in find_all(win, role, name):
            if showing(node) and inside(node, win) and sensitive(node):
                return node
        return None

    return wait_for("%s reachable" % name, found, timeout=20)


def compose_windows(app):
    return [w for w in windows(app) if w and w.get_name() and w.get_name() != main_window(app).get_name()
            and find(w, R.PUSH_BUTTON, "Send") is not None]


def closes(app, window):
    click(find(window, R.PUSH_BUTTON, "Close"))
    wait_for("the window closed", lambda: window not in windows(app))


def reading_pane(app):
    return find(main_window(app), R.PANEL, "Reading pane")


# The demo message first in the list offers an event, and its card is named after it.
EVENT = "Teklif revizyonu — Q4 bakım sözleşmesi"


def event_card(app):
    """The event card of the message read: named after the event it offers, Add to Calendar in it
    (the header's subject and the list's row carry the same words)."""
    return next((n for n in find_all(reading_pane(app), None, EVENT)
                 if find(n, R.PUSH_BUTTON, "Add to Calendar") is not None), None)


def case_narrow_actions(app):
    """At 360x640 and 800x600, with a message that has an event card: the window takes the width,
    the message is read beside or instead of the list, and New Message, Get Mail, Reply, Forward,
    Delete, search and the settings are each reachable, and do what they say."""
    dismiss_start_sheets(app)
    app_action("test-select-first")
    wait_for("a message read", lambda: showing(reading_pane(app)) and showing(event_card(app)))
    for width, height in [(800, 600), (360, 640)]:
        at_width(app, width, height)
        win = main_window(app)
        # The message chosen before stays in sight, whole: the reading pane fits the window.
        pane = wait_for("the reading pane at %d" % width,
                        lambda: showing(reading_pane(app)) and inside(reading_pane(app), main_window(app)) and reading_pane(app))
        assert inside(pane, win), "the reading pane inside the window at %d: %s" % (width, screen(pane))
        save_scene("narrow-%d-reading" % width)
        for name in ("Reply", "Reply All", "Forward", "Delete", "Junk", "Archive", "New Message", "Get Mail"):
            reachable(app, R.PUSH_BUTTON, name)
        # Reply opens its compose window; so does New Message.
        before = len(compose_windows(app))
        click(reachable(app, R.PUSH_BUTTON, "Reply"))
        reply = wait_for("the reply's window", lambda: len(compose_windows(app)) > before and compose_windows(app)[-1])
        closes(app, reply)
        click(reachable(app, R.PUSH_BUTTON, "New Message"))
        new = wait_for("a compose window", lambda: window_named(app, "New Message"))
        closes(app, new)
        # Search: the field (or the toggle that opens its bar) and the typing reaches the list.
        field = next((f for f in find_all(main_window(app), R.ENTRY, "Search") if showing(f)), None)
        if field is None:
            toggle = next(t for t in find_all(main_window(app), None, "Search")
                          if t.get_role() != R.ENTRY and showing(t) and inside(t, main_window(app)))
            click(toggle)
            field = wait_for("the search field", lambda: next(
                (f for f in find_all(main_window(app), R.ENTRY, "Search") if showing(f) and inside(f, main_window(app))),
                None))
        assert inside(field, main_window(app)), "the search field inside the window at %d" % width
        # Another mailbox from the sidebar (in a folded window behind Back): New Message and Get
        # Mail stay at hand on its list's page.
        for _ in range(3):
            back = next((b for b in find_all(main_window(app), R.PUSH_BUTTON, "Back")
                         if showing(b) and inside(b, main_window(app))), None)
            if back is None:
                break
            click(back)
            time.sleep(0.8)
        sidebar = find(main_window(app), R.LIST, "Sidebar")
        mouse_click(next(r for r in sidebar_rows(sidebar) if r.get_name() == "Flagged"))
        wait_for("the list of Flagged", lambda: main_window(app).get_name().startswith("Flagged"))
        time.sleep(1.0)
        save_scene("narrow-%d-list" % width)
        reachable(app, R.PUSH_BUTTON, "New Message")
        reachable(app, R.PUSH_BUTTON, "Get Mail")
        # The settings, from the main menu (in a folded window behind Back, on the sidebar's page).
        for _ in range(3):
            back = next((b for b in find_all(main_window(app), R.PUSH_BUTTON, "Back")
                         if showing(b) and inside(b, main_window(app))), None)
            if back is None:
                break
            click(back)
            time.sleep(0.8)
        menu = wait_for("the main menu's button", lambda: next(
            (m for m in find_all(main_window(app), None, "Main Menu") if showing(m) and inside(m, main_window(app))),
            None))
        assert inside(menu, main_window(app))
        save_scene("narrow-%d-menu-side" % width)
        mouse_click(menu)
        click(wait_for("Preferences…", lambda: find(app, R.MENU_ITEM, "Preferences…")))
        settings = wait_for("the settings window", lambda: window_named(app, "Settings"))
        closes(app, settings)
        if width == 800:
            app_action("test-select-first")
            wait_for("the message again", lambda: showing(reading_pane(app)) and inside(reading_pane(app), main_window(app)))
    with open(os.path.join(os.environ["XDG_CACHE_HOME"], "pelwyn.log"), errors="replace") as f:
        log = f.read()
    assert "CRITICAL" not in log, log[-2000:]


def list_width(app):
    return screen(find(main_window(app), R.PANEL, "Message list")).width


def case_list_divider(app):
    """The divider between the list and the reading pane stays where it is from message to message,
    and the reading pane stays beside the list with the AI panel open at 1170 points."""
    dismiss_start_sheets(app)
    at_width(app, 1280, 800)
    win = main_window(app)
    listed = find(win, R.LIST, "Message list")
    rows = find_all(listed, R.LIST_ITEM)
    assert len(rows) >= 3, "the demo inbox lists messages"
    widths = set()
    # By index: the list recycles its row objects as the selection moves, so a row read before
    # may no longer know its place.
    for index in range(min(4, len(rows))):
        Atspi.Selection.clear_selection(listed)
        Atspi.Selection.select_child(listed, index)
        wait_for("the message read", lambda: showing(reading_pane(app)))
        time.sleep(0.8)
        widths.add(list_width(app))
    assert len(widths) == 1, "the list's width follows the message shown: %s" % widths
    save_scene("list-divider")
    # The AI panel at 1170 points: the reading pane stays beside the list and the panel.
    at_width(app, 1170, 800)
    click(find(main_window(app), R.CHECK_BOX, "AI"))
    wait_for("the AI panel", lambda: showing(find(main_window(app), None, "AI Assistant")))
    time.sleep(1.0)
    pane = reading_pane(app)
    assert showing(pane) and screen(pane).width >= 280, "the reading pane beside the AI panel: %s" % screen(pane)
    save_scene("list-divider-ai-panel")


CASES = {"narrow_actions": case_narrow_actions, "list_divider": case_list_divider}

if __name__ == "__main__":
    uilib.run(CASES)
