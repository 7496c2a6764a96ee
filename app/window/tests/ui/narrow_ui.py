#!/usr/bin/python3
"""Interface scenarios of the windows at the widths people use, from a phone's to a desktop's,
read and driven through the accessibility tree on the demo mail:
    narrow_ui.py CASE      (narrow_actions, list_divider, narrow_message_window, narrow_compose,
                            narrow_settings, narrow_calendar, narrow_contacts, narrow_html)
Started by run-ui.sh beside a running Pelwyn (PELWYN_UI_SCRIPT names this script)."""
import json
import os
import subprocess
import sys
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
    # Each width chooses a mailbox of its own, so that what its click does shows.
    for width, height, mailbox, title in [(800, 600, "Flagged", "Flagged"), (360, 640, "All Drafts", "Drafts")]:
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
        to_sidebar(app)
        choose_mailbox(app, mailbox, title)
        save_scene("narrow-%d-list" % width)
        reachable(app, R.PUSH_BUTTON, "New Message")
        reachable(app, R.PUSH_BUTTON, "Get Mail")
        # The settings, from the main menu (in a folded window behind Back, on the sidebar's page).
        to_sidebar(app)
        save_scene("narrow-%d-menu-side" % width)
        click(open_main_menu(app))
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


def stored_settings():
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")
    if not os.path.exists(path):
        return {}
    try:
        with open(path) as f:
            return json.load(f)
    except ValueError:
        return {}  # being written


def window_border(app):
    """The invisible border of the main window around what the accessibility tree reports: the X
    window (xwininfo) is that much wider on each side, and the pointer's places are the X window's."""
    reported = screen(main_window(app))
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        size = line.split()[-2] if line.strip().endswith("+0+0") else ""
        if "x" in size and "+" in size:
            width = int(size.split("x")[0])
            if reported.width < width < reported.width + 100:
                return (width - reported.width) // 2
    return 0


def drag_divider(app, dx):
    """Drags the divider at the list's right edge sideways by `dx` points with the pointer."""
    e = screen(find(main_window(app), R.PANEL, "Message list"))
    border = window_border(app)
    x, y = border + e.x + e.width + 3, border + e.y + e.height // 2
    drag((x, y), (x + dx, y))
    time.sleep(0.5)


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
    # Dragged by the pointer, the divider takes the list's edge with it, within 240 to 520 points,
    # and the width is kept for the next start.
    for moved, expected in [(100, None), (400, 520), (-600, 240)]:
        before = list_width(app)
        drag_divider(app, moved)
        want = expected if expected is not None else before + moved
        wait_for("the list %d wide" % want, lambda: abs(list_width(app) - want) <= 3, timeout=10)
        wait_for("the width kept", lambda: abs(stored_settings().get("messageListWidth", 0) - list_width(app)) <= 1,
                 timeout=10)
    drag_divider(app, 120)
    wait_for("the list 360 wide", lambda: abs(list_width(app) - 360) <= 3, timeout=10)
    # The width dragged to stays from message to message.
    dragged = list_width(app)
    for index in range(min(3, len(rows))):
        Atspi.Selection.clear_selection(listed)
        Atspi.Selection.select_child(listed, index)
        time.sleep(0.8)
        assert abs(list_width(app) - dragged) <= 1, "the dragged width kept: %d, %d" % (list_width(app), dragged)
    save_scene("list-divider-dragged")
    # The AI panel at 1170 points: the reading pane stays beside the list and the panel.
    at_width(app, 1170, 800)
    click(find(main_window(app), R.CHECK_BOX, "AI"))
    wait_for("the AI panel", lambda: showing(find(main_window(app), None, "AI Assistant")))
    time.sleep(1.0)
    pane = reading_pane(app)
    assert showing(pane) and screen(pane).width >= 280, "the reading pane beside the AI panel: %s" % screen(pane)
    save_scene("list-divider-ai-panel")



# MARK: The other windows at a phone's width

def titled_size(title, width, height):
    """Resizes the application's window of this title as `resize` does the main window."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-titled-window-size",
                    "[<(%s, %d, %d)>]" % (gvariant_text(title), width, height), "{}"],
                   check=True, stdout=subprocess.DEVNULL)


def gvariant_text(text):
    return "'%s'" % text.replace("\\", "\\\\").replace("'", "\\'")


def titled_scene(title, name):
    """Saves the window of this title as it is now under the suite's screenshots folder."""
    folder = os.environ.get("PELWYN_SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    if os.path.exists(path):
        os.remove(path)
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate",
                    "test-titled-window-screenshot", "[<(%s, %s)>]" % (gvariant_text(title), gvariant_text(path)),
                    "{}"], check=True, stdout=subprocess.DEVNULL)
    wait_for("the picture " + path, lambda: os.path.exists(path) and os.path.getsize(path) > 0)


def window_at_width(window, title, width, height):
    """Resizes the window and waits until it has the width (a window that cannot be that narrow
    stays wider, and fails here)."""
    titled_size(title, width, height)
    try:
        wait_for("%s %dx%d" % (title, width, height),
                 lambda: abs(screen(window).width - width) <= 10 and screen(window).width <= width, timeout=20)
    except AssertionError:
        titled_scene(title, "failed-%s-%d" % (title.replace(" ", "-"), width))
        raise
    time.sleep(0.5)


def reachable_in(window, role, name, enabled=True):
    """The control, shown and whole inside the window, enabled (unless not asked for)."""
    def found():
        for node in find_all(window, role, name):
            if showing(node) and inside(node, window) and (sensitive(node) or not enabled):
                return node
        return None

    return wait_for("%s reachable" % name, found, timeout=20)


def shown_in(window, role, name):
    return next((n for n in find_all(window, role, name) if showing(n) and inside(n, window)), None)


WIDTHS = [(360, 640), (800, 600), (1280, 800)]


def open_message_window(app):
    dismiss_start_sheets(app)
    app_action("test-select-first")
    wait_for("a message read", lambda: showing(reading_pane(app)) and showing(event_card(app)))
    listed = find(main_window(app), R.LIST, "Message list")
    row = wait_for("the first row", lambda: next(iter(find_all(listed, R.LIST_ITEM)), None))
    e = screen(row)
    Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, "b1d")
    return wait_for("the message window", lambda: next((w for w in windows(app) if is_message_window(w)), None))


def case_narrow_message_window(app):
    """The message window at a phone's width, a laptop's and a desktop's: every button of its
    toolbar whole inside it (in a narrow window some stand at its foot) and the message read."""
    window = open_message_window(app)
    title = window.get_name()
    for width, height in WIDTHS:
        window_at_width(window, title, width, height)
        for name in ("Archive", "Delete", "Junk", "Reply", "Reply All", "Forward", "Smaller", "Bigger", "Print",
                     "Flag", "Flag Colour", "Move", "Message Menu"):
            reachable_in(window, None, name)
        pane = wait_for("the message", lambda: find(window, R.PANEL, "Reading pane"))
        assert showing(pane) and inside(pane, window), "the message inside the window at %d" % width
        wait_for("the event's card", lambda: shown_in(window, R.PUSH_BUTTON, "Add to Calendar"))
        titled_scene(title, "narrow-message-window-%d" % width)
        if width == 360:
            # The buttons at the foot work as they do in the header: Reply opens its window, the
            # menus open.
            before = len(compose_windows(app))
            click(reachable_in(window, R.PUSH_BUTTON, "Reply"))
            reply = wait_for("the reply's window", lambda: len(compose_windows(app)) > before and compose_windows(app)[-1])
            closes(app, reply)
            click(reachable_in(window, None, "Move"))
            wait_for("the Move menu", lambda: find(app, R.MENU_ITEM, "Inbox") or find(app, R.MENU_ITEM, "Archive"))
            press(ESCAPE)
    closes(app, window)


ESCAPE = 0xff1b
RETURN = 0xff0d


def case_narrow_compose(app):
    """A new message at a phone's width, a laptop's and a desktop's: the address fields, the subject,
    From and Signature, the body and every button of the window whole inside it."""
    dismiss_start_sheets(app)
    click(reachable(app, R.PUSH_BUTTON, "New Message"))
    title = "New Message"
    window = wait_for("a compose window", lambda: window_named(app, title))
    for width, height in WIDTHS:
        window_at_width(window, title, width, height)
        # Send waits for an account that can send (the demo accounts cannot).
        reachable_in(window, R.PUSH_BUTTON, "Send", enabled=False)
        for role, name in ((None, "Format"), (R.PUSH_BUTTON, "Emoji"),
                           (None, "Header Fields"), (R.PUSH_BUTTON, "Attach"), (None, "From"), (None, "Signature")):
            reachable_in(window, role, name)
        for name in ("To", "Subject"):
            wait_for("the %s field" % name, lambda: next((f for f in find_all(window, None, name)
                                                          if f.get_role() in (R.ENTRY, R.TEXT) and showing(f)
                                                          and inside(f, window)), None))
        body = wait_for("the body", lambda: shown_in(window, None, "Message body"))
        assert screen(body).height >= 120, "room to write at %d: %s" % (width, screen(body))
        titled_scene(title, "narrow-compose-%d" % width)
        if width == 360:
            # Header Fields at the foot opens its menu.
            click(reachable_in(window, None, "Header Fields"))
            wait_for("the Header Fields menu", lambda: find(app, None, "Bcc Address Field"))
            press(ESCAPE)
            time.sleep(0.5)
    closes(app, window)


def open_settings(app):
    click(open_main_menu(app))
    return wait_for("the settings window", lambda: window_named(app, "Settings"))


def case_narrow_settings(app):
    """The settings at a phone's width: the page shown alone with Back to the list of pages, a page
    chosen there in its place; side by side from a laptop's width."""
    dismiss_start_sheets(app)
    window = open_settings(app)
    for width, height in WIDTHS:
        window_at_width(window, "Settings", width, height)
        pages = find(window, R.LIST, "Settings Pages")
        page_control = lambda: shown_in(window, None, "Show in system tray")
        wait_for("the General page", page_control)
        if width == 360:
            assert not showing(pages), "the list of pages gives its place to the page"
            titled_scene("Settings", "narrow-settings-%d-page" % width)
            click(reachable_in(window, R.PUSH_BUTTON, "Back"))
            wait_for("the list of pages", lambda: showing(find(window, R.LIST, "Settings Pages")))
            assert page_control() is None, "the page gives its place to the list"
            rows = find_all(find(window, R.LIST, "Settings Pages"), R.LIST_ITEM)
            names = [r.get_name() for r in rows]
            for row in rows:
                assert showing(row) and inside(row, window), "the page %s in the list" % row.get_name()
            titled_scene("Settings", "narrow-settings-%d-list" % width)
            # Composing, chosen by keyboard from the page Back left it on: Down to it, Return.
            for _ in range(names.index("Composing") - names.index("General")):
                press(0xff54)  # Down
                time.sleep(0.2)
            press(RETURN)
            wait_for("the Composing page", lambda: not showing(find(window, R.LIST, "Settings Pages"))
                     and reachable_in(window, R.PUSH_BUTTON, "Back"))
            titled_scene("Settings", "narrow-settings-%d-composing" % width)
            click(reachable_in(window, R.PUSH_BUTTON, "Back"))
            wait_for("the list again", lambda: showing(find(window, R.LIST, "Settings Pages")))
            # General again, by a click on its row.
            mouse_click(find_all(find(window, R.LIST, "Settings Pages"), R.LIST_ITEM)[names.index("General")])
            wait_for("the General page again", page_control)
        else:
            assert showing(pages) and inside(pages, window), "the list of pages beside the page at %d" % width
            assert shown_in(window, R.PUSH_BUTTON, "Back") is None, "no Back beside the list at %d" % width
            titled_scene("Settings", "narrow-settings-%d" % width)
    closes(app, window)


def to_sidebar(app):
    """In a folded window, Back until the sidebar's page shows, at rest: a sidebar off screen
    chooses no mailbox, and a click while its page still slides in can miss. Each Back waits for
    its effect rather than a pause: under load the tree can still show the Back button a moment
    after the page it led from has gone, and a second Back there leaves another page."""
    def back_in_sight():
        return next((b for b in find_all(main_window(app), R.PUSH_BUTTON, "Back")
                     if showing(b) and inside(b, main_window(app))), None)

    def pages_in_sight():
        # Back leaves the reading pane for the list, or the list for the sidebar: either the
        # reading pane or the Back button (with the page it is on) slides out of the window.
        pane = reading_pane(app)
        return (back_in_sight() is not None, pane is not None and showing(pane) and inside(pane, main_window(app)))

    for _ in range(3):
        back = back_in_sight()
        if back is None:
            break
        before = pages_in_sight()
        click(back)
        wait_for("the page behind Back", lambda: pages_in_sight() != before)
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    at_rest(lambda: sidebar, "the sidebar")


def choose_mailbox(app, name, title):
    """A click on the sidebar's row of this mailbox (one not chosen yet), and its own effect
    waited for: the window's title starting with `title`, its list shown inside the window (in a
    folded window in the sidebar's place). A click the toolkit dropped (the title as it was, the row still in
    sight) is given again, twice at most; one that changed something else fails at once."""
    before = main_window(app).get_name()
    assert not before.startswith(title), "%s chosen already (%s): its click would show nothing" % (name, before)

    def row():
        sidebar = find(main_window(app), R.LIST, "Sidebar")
        return next((r for r in sidebar_rows(sidebar) if r.get_name() == name and showing(r)
                     and inside(r, main_window(app))), None)

    def chosen():
        listed = find(main_window(app), R.PANEL, "Message list")
        return main_window(app).get_name().startswith(title) and listed is not None and showing(listed) \
            and inside(listed, main_window(app))

    for attempt in range(3):
        mouse_click(wait_for("the row of " + name, row, timeout=20))
        try:
            wait_for("the list of " + name, chosen, timeout=10)
            break
        except AssertionError:
            now = main_window(app).get_name()
            assert now == before and row() is not None, \
                "a click on %s: the window is %r (was %r), its list not shown" % (name, now, before)
            if attempt == 2:
                raise
            sys.stderr.write("the click on %s did not choose it: clicked again\n" % name)
    at_rest(lambda: find(main_window(app), R.PANEL, "Message list"), "the list of " + name)


def at_rest(node, what="the page"):
    """Waits until `node()` keeps its place on screen for a few looks in a row (a page that slides
    in moves until its transition ends)."""
    places = []

    def still():
        e = screen(node())
        places.append((e.x, e.y, e.width, e.height))
        return len(places) >= 3 and len(set(places[-3:])) == 1

    wait_for(what + " at rest", lambda: still() or time.sleep(0.1))


def open_main_menu(app):
    """The main menu from its button, once the button is still; a first click the toolkit dropped
    (seen under load, rarely) is given again."""
    menu = wait_for("the main menu's button", lambda: next(
        (m for m in find_all(main_window(app), None, "Main Menu") if showing(m) and inside(m, main_window(app))),
        None))
    at_rest(lambda: menu, "the main menu's button")
    for attempt in range(2):
        mouse_click(menu)
        try:
            return wait_for("Preferences…", lambda: find(app, R.MENU_ITEM, "Preferences…"),
                            timeout=10 if attempt == 0 else 45)
        except AssertionError:
            if attempt:
                raise
            sys.stderr.write("the main menu did not open at the first click: clicked again\n")


def select_sidebar_row(app, name):
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    names = [r.get_name() for r in sidebar_rows(sidebar)]
    Atspi.Selection.select_child(sidebar, names.index(name))


def case_narrow_calendar(app):
    """The calendar in the main window at a phone's width, a laptop's and a desktop's: its views,
    its way through the days and New Event whole inside the window."""
    dismiss_start_sheets(app)
    for width, height in WIDTHS:
        at_width(app, width, height)
        to_sidebar(app)
        select_sidebar_row(app, "All Calendars")
        win = main_window(app)
        for role, name in ((None, "Day"), (None, "Week"), (None, "Month"), (R.PUSH_BUTTON, "Previous"),
                           (R.PUSH_BUTTON, "Today"), (R.PUSH_BUTTON, "Next"), (R.PUSH_BUTTON, "New Event")):
            reachable(app, role, name)
        click(reachable(app, None, "Week"))
        time.sleep(1.0)
        save_scene("narrow-calendar-%d-week" % width)
        click(reachable(app, None, "Month"))
        time.sleep(1.0)
        save_scene("narrow-calendar-%d-month" % width)
        click(reachable(app, R.PUSH_BUTTON, "New Event"))
        wait_for("the new event's popover", lambda: next((b for b in find_all(app, R.PUSH_BUTTON, "Reminder")
                                                           if showing(b)), None))
        press(ESCAPE)
        wait_for("the popover closed", lambda: not any(showing(b) for b in find_all(app, R.PUSH_BUTTON, "Reminder")))
        assert screen(win).width <= width, "the calendar fits the window at %d" % width
        select_sidebar_row(app, "All Inboxes")
        time.sleep(0.8)


def case_narrow_contacts(app):
    """The contacts at a phone's width, a laptop's and a desktop's: no wider than the window, the
    list or a card at a time in a narrow one."""
    dismiss_start_sheets(app)
    for width, height in WIDTHS:
        at_width(app, width, height)
        # From the sidebar (in a folded window on the sidebar's page, behind Back).
        to_sidebar(app)
        select_sidebar_row(app, "All Contacts")
        view = wait_for("the contacts", lambda: next((p for p in find_all(app, R.PANEL, "Contacts") if showing(p)), None))
        time.sleep(0.8)
        shot("narrow-contacts-%d" % width)
        assert screen(view).width <= min(width, 700) - 20, "the contacts within the window at %d: %s" % (width, screen(view))
        listed = find(view, R.LIST, "Contacts")
        new_contact = wait_for("New Contact", lambda: next((b for b in find_all(view, R.PUSH_BUTTON, "New Contact")
                                                            if showing(b) and sensitive(b)), None))
        click(new_contact)
        first = wait_for("the new contact's first name", lambda: next((t for t in find_all(view, R.TEXT, "First")
                                                                      if showing(t)), None))
        assert screen(first).width > 0
        time.sleep(0.5)
        shot("narrow-contacts-%d-new" % width)
        # (A popover's places are its own, not the screen's: they are compared with each other.
        # A column hidden keeps the place it had, so the card's place tells which is shown.)
        offset = screen(first).x - screen(view).x
        if width == 360:
            # The card in the list's place; Back to the list, the keyboard in it.
            assert offset < 280, "the card in place of the list: %d" % offset
            click(wait_for("Back", lambda: next((b for b in find_all(view, R.PUSH_BUTTON, "Back") if showing(b)), None)))
            wait_for("the list again, with the keyboard", lambda: focused(view) is not None
                     and is_inside(focused(view), listed))
        else:
            assert offset >= 280, "the card beside the list at %d: %d" % (width, offset)
        press(ESCAPE)
        time.sleep(0.5)
        press(ESCAPE)
        wait_for("the contacts closed", lambda: not any(showing(p) for p in find_all(app, R.PANEL, "Contacts")))
        select_sidebar_row(app, "All Inboxes")
        time.sleep(0.8)


def label_starting(node, text):
    return next((l for l in find_all(node, R.LABEL) if (l.get_name() or "").startswith(text)), None)


def case_narrow_html(app):
    """An HTML message read at a phone's width, a laptop's and a desktop's: the header above the
    page (sender, subject, recipients, date) whole inside the window, the remote-content bar's
    button and the message's actions at hand, and room left for the page itself."""
    dismiss_start_sheets(app)
    steady("listed total", lambda: listed_total(app))
    for width, height in reversed(WIDTHS):
        at_width(app, width, height)
        # The message chosen in its mailbox at this width (in a folded window the message takes the
        # list's place).
        if main_window(app).get_name() != "All Inboxes":
            select_sidebar_row(app, "All Inboxes")
            wait_for("All Inboxes", lambda: main_window(app).get_name() == "All Inboxes")
        subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                        "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-select-subject",
                        "[<'Spring photos'>]", "{}"], check=True, stdout=subprocess.DEVNULL)
        win = main_window(app)
        pane = wait_for("the reading pane", lambda: showing(reading_pane(app)) and inside(reading_pane(app), win)
                        and reading_pane(app))
        for text in ("Ayla Demir", "Spring photos", "To: "):
            label = wait_for("the header's " + text, lambda: label_starting(reading_pane(app), text))
            wait_for(text + " inside the window", lambda: showing(label) and inside(label, win))
        page = wait_for("the page", lambda: next((n for n in find_all(pane, None, "Message")
                                                  if showing(n) and n.get_role() != R.LABEL), None))
        wait_for("the page's text", lambda: "Here are the photos from our trip." in (page.get_description() or ""))
        reachable(app, R.PUSH_BUTTON, "Load Remote Content")
        for name in ("Reply", "Reply All", "Forward", "Delete", "Archive"):
            reachable(app, R.PUSH_BUTTON, name)
        # The header stands above the page, which scrolls by itself: where the reading pane has
        # the window's width (a phone's) or room beside the list (a desktop's), the page keeps a
        # good part of the window's height to be read in.
        e = screen(page)
        save_scene("narrow-html-%d" % width)
        assert inside(page, win), "the page inside the window at %d" % width
        if width != 800:
            assert e.height >= height // 3, "room for the page at %d: %d points high at %d" % (width, e.height, e.y)


CASES = {"narrow_actions": case_narrow_actions, "list_divider": case_list_divider,
         "narrow_message_window": case_narrow_message_window, "narrow_compose": case_narrow_compose,
         "narrow_settings": case_narrow_settings, "narrow_calendar": case_narrow_calendar,
         "narrow_contacts": case_narrow_contacts, "narrow_html": case_narrow_html}

if __name__ == "__main__":
    uilib.run(CASES)
