#!/usr/bin/python3
"""Interface scenarios of every window made 360 points wide the way a user makes it so, through
the window manager (run-ui.sh with PELWYN_UI_WM=metacity): the window's width read back from X,
then every control of what it shows whole inside it, and nothing a user presses cut short.
    wm_widths_ui.py CASE   (wm_main_window, wm_sheets, wm_duplicates, wm_windows, wm_api_windows, wm_start_sheets,
                            wm_sign_in, wm_connected_note, wm_compose_new, wm_compose_reply,
                            wm_compose_forward)
wm_main_window: the main window on the demo mail (the list, a message read, the event editor
from its card, the AI panel, the AI & API sheet, Add Account, the calendar, the contacts);
wm_sheets: its sheets Add Favourite Mailbox, Add a Calendar Account and Duplicate Messages;
wm_duplicates: Duplicate Messages listing a set of copies;
wm_windows: a message window, a new message, Settings on the demo mail; wm_api_windows: the
AI & API settings' own windows (a connector's steps, a new client, its token, its details);
wm_start_sheets: the welcome sheet (its buttons by the keyboard and the pointer in a phone's
short window) and What's New; wm_sign_in: the bar and the sheet of an account whose password the
suite's Dovecot refuses; wm_connected_note: the note of Claude connected through the real folder
chooser; wm_compose_*: a new message, a reply and a
forward on an account of the suite's Dovecot, each also walked through by Tab and Shift+Tab (the
format bar and the body reached both ways)."""
import os
import time

import uilib
from uilib import *  # noqa: F401,F403
from gi.repository import Atspi

NARROW = (360, 640)
WIDE = (1280, 760)
TAB = 0xff09
ISO_LEFT_TAB = 0xfe20  # Shift+Tab's key symbol

def extents(node):
    return Atspi.Component.get_extents(node, Atspi.CoordType.WINDOW)


def expect(holds, fault):
    assert holds, fault


def check_fits(window, title, scene, height=NARROW[1]):
    """The window of this title made 360 by `height` through the window manager: X gives it that
    size, its controls lie whole across it and down it (or inside something that scrolls down)
    and none of their texts is cut short."""
    got = wm_resize(title, NARROW[0], height)
    shot("wm-%s-360" % scene)
    expect(got == NARROW[0], "%s: the window manager left it %s wide when asked for %d; held by:\n%s" % (
        scene, got, NARROW[0], minimum_widths() if got != NARROW[0] else ""))
    # (A window that asks to be taller than that is kept taller, and shows everything.)
    tall = x_geometry(managed_window(title))[3]
    expect(tall == height, "%s: the window manager left it %s high when asked for %d" % (scene, tall, height))
    time.sleep(0.5)
    cut = cut_controls()
    expect(not cut, "%s at 360: controls not whole: %s" % (scene, cut))


def check_wide(window, title, scene):
    """The same window back at a desktop's width: the wide layout, nothing cut."""
    got = wm_resize(title, *WIDE)
    shot("wm-%s-1280" % scene)
    assert got == WIDE[0], "%s: %s wide when asked for %d" % (scene, got, WIDE[0])
    time.sleep(0.5)
    cut = cut_controls()
    assert not cut, "%s at 1280: controls not whole: %s" % (scene, cut)


# MARK: The main window

def reading_pane(app):
    return find(main_window(app), R.PANEL, "Reading pane")


def shown(node):
    if node is None or not node.get_state_set().contains(Atspi.StateType.VISIBLE):
        return False
    e = extents(node)
    return e.width > 0 and e.height > 0


def shown_named(window, role, name):
    width = extents(window).width
    for node in find_all(window, role, name):
        if shown(node):
            e = extents(node)
            if e.x >= 0 and e.x + e.width <= width:
                return node
    return None


def back_to_sidebar(app):
    for _ in range(3):
        back = shown_named(main_window(app), R.PUSH_BUTTON, "Back")
        if back is None:
            break
        click(back)
        time.sleep(1.0)


def choose_sidebar_row(app, name):
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    names = [r.get_name() for r in sidebar_rows(sidebar)]
    Atspi.Selection.select_child(sidebar, names.index(name))
    time.sleep(1.0)


def main_title(app):
    return main_window(app).get_name()


def case_wm_main_window(app):
    dismiss_start_sheets(app)
    win = main_window(app)
    # The list, then a message read in its place.
    check_fits(win, main_title(app), "main-list")
    app_action("test-select-first")
    wait_for("the message read", lambda: shown(reading_pane(app)))
    time.sleep(1.0)
    check_fits(main_window(app), main_title(app), "main-reading")
    for name in ("Reply", "Reply All", "Forward", "Delete", "Archive"):
        wait_for(name + " at hand", lambda: shown_named(main_window(app), R.PUSH_BUTTON, name))
    # The event editor from the message's event card.
    edit = wait_for("the card's Edit…", lambda: shown_named(main_window(app), R.PUSH_BUTTON, "Edit…"))
    click(edit)
    editor = wait_for("the event editor", lambda: window_named(app, "New Event"))
    check_fits(editor, "New Event", "event-editor")
    for name in ("Cancel", "Add"):
        wait_for(name + " in the editor", lambda: shown_named(editor, R.PUSH_BUTTON, name))
    press(0xff1b)  # Escape
    wait_for("the editor closed", lambda: window_named(app, "New Event") is None)
    # The AI panel beside (or over) the message.
    toggle = wait_for("the AI toggle", lambda: shown_named(main_window(app), R.CHECK_BOX, "AI")
                      or shown_named(main_window(app), R.TOGGLE_BUTTON, "AI"))
    click(toggle)
    wait_for("the AI panel", lambda: shown(find(main_window(app), None, "AI Assistant")))
    time.sleep(1.0)
    check_fits(main_window(app), main_title(app), "ai-panel")
    # At a phone's width the panel takes the window's place, whole inside it, its question field
    # at hand; not left past the window's edge behind the message.
    panel = wait_for("the AI panel inside the window",
                     lambda: shown_named(main_window(app), None, "AI Assistant"), timeout=3)
    expect(extents(panel).width >= extents(main_window(app)).width - 2,
           "ai-panel at 360: the panel is %d of the window's %d" % (
               extents(panel).width, extents(main_window(app)).width))
    click(wait_for("the AI toggle", lambda: shown_named(main_window(app), R.CHECK_BOX, "AI")
                   or shown_named(main_window(app), R.TOGGLE_BUTTON, "AI")))
    time.sleep(1.0)
    # The AI & API settings' sheet, and Add Account's.
    for action, title, scene in (("ai-settings", "AI", "api-settings"), ("add-account", "Add Account", "add-account")):
        app_action(action)
        wait_for("the %s sheet" % title, lambda: sheet(app, title))
        time.sleep(1.0)
        check_fits(main_window(app), main_title(app), scene)
        press(0xff1b)
        wait_for("the sheet closed", lambda: sheet(app, title) is None)
    # The calendar and the contacts, from the sidebar.
    back_to_sidebar(app)
    choose_sidebar_row(app, "All Calendars")
    wait_for("New Event", lambda: find(main_window(app), R.PUSH_BUTTON, "New Event"))
    check_fits(main_window(app), main_title(app), "calendar")
    back_to_sidebar(app)
    choose_sidebar_row(app, "All Contacts")
    wait_for("the contacts", lambda: next((p for p in find_all(app, R.PANEL, "Contacts") if shown(p)), None))
    check_fits(main_window(app), main_title(app), "contacts")
    back_to_sidebar(app)
    choose_sidebar_row(app, "All Inboxes")
    app_action("test-select-first")
    wait_for("the message read", lambda: shown(reading_pane(app)))
    check_wide(main_window(app), main_title(app), "main-reading")


# MARK: The other windows

def open_message_window(app):
    app_action("test-select-first")
    wait_for("a message read", lambda: shown(reading_pane(app)))
    listed = find(main_window(app), R.LIST, "Message list")
    row = wait_for("the first row", lambda: next(iter(find_all(listed, R.LIST_ITEM)), None))
    e = Atspi.Component.get_extents(row, Atspi.CoordType.WINDOW)
    w = x_geometry(managed_window(main_title(app)))
    # The pointer's places are the screen's: the window's own place from X.
    Atspi.generate_mouse_event(w[0] + e.x + e.width // 3, w[1] + e.y + e.height // 2, "b1d")
    return wait_for("the message window", lambda: next((x for x in windows(app) if is_message_window(x)), None))


def open_settings(app):
    app_action("preferences")
    return wait_for("the settings window", lambda: window_named(app, "Settings"))


def compose_window(app, title=None):
    for w in windows(app):
        if w is not None and (title is None or w.get_name() == title) and find(w, R.PUSH_BUTTON, "Attach"):
            return w
    return None


def close_window(app, window, title):
    """Control+W, and Don't Save when the window asks about a draft."""
    press_with([CONTROL_L_KEYCODE], ord("w"))

    def gone_or_asking():
        if window_named(app, title) is None:
            return "gone"
        return next((w for w in windows(app) if w and find(w, R.LABEL, "Do you want to save this message as a draft?")),
                    None)

    alert = wait_for(title + " closing", gone_or_asking)
    if alert != "gone":
        click(next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith("Don")))
    wait_for(title + " closed", lambda: window_named(app, title) is None)


def case_wm_windows(app):
    dismiss_start_sheets(app)
    window = open_message_window(app)
    title = window.get_name()
    check_fits(window, title, "message-window")
    for name in ("Reply", "Forward", "Delete", "Print", "Message Menu"):
        wait_for(name, lambda: shown_named(window, None, name))
    check_wide(window, title, "message-window")
    close_window(app, window, title)
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new message", lambda: compose_window(app, "New Message"))
    check_fits(window, "New Message", "compose-demo")
    close_window(app, window, "New Message")
    window = open_settings(app)
    check_fits(window, "Settings", "settings")
    check_wide(window, "Settings", "settings")
    close_window(app, window, "Settings")


# MARK: Compose on a real account


def tab_walk(window, key, stops=14):
    """Presses `key` (Tab or Shift+Tab) from where the keyboard is, up to `stops` times or until
    the walk comes round to where it began: the names of the controls it passed through, the
    format bar as "bar" (one stop) and the body as "body"."""
    bar = wait_for("the format bar", lambda: find(window, None, "Formatting"))
    body = wait_for("the body", lambda: find(window, None, "Message body"))
    start = focused(window)
    walk = []
    for _ in range(stops):
        before = focused(window)
        if key == ISO_LEFT_TAB:
            press_with([SHIFT_L_KEYCODE], TAB)
        else:
            press(TAB)
        try:
            now = wait_for("the focus to move on", lambda: (lambda n: n if n is not None and n != before else None)(
                focused(window)), timeout=10)
        except AssertionError:
            now = focused(window)
            walk.append("(stays at %s)" % (now.get_name() or now.get_role_name() if now else "nothing"))
            break
        if is_inside(now, bar):
            walk.append("bar")
        elif now == body or is_inside(now, body):
            walk.append("body")
        else:
            walk.append(now.get_name() or now.get_role_name())
        # In the body Tab is the editor's own (it indents); Shift+Tab leaves it.
        if now == start or (walk[-1] == "body" and key == TAB):
            break
    return walk


def click_in(title, node):
    """A click in the middle of the node of the window of this title: the window manager placed
    the window, so the pointer's place is the window's place on the screen (from X) and the
    node's within it."""
    place = x_geometry(managed_window(title))
    e = extents(node)
    Atspi.generate_mouse_event(place[0] + e.x + e.width // 2, place[1] + e.y + e.height // 2, "b1c")


def into_subject(window, title):
    subject = wait_for("the Subject field", lambda: find(window, R.TEXT, "Subject"))
    for _ in range(3):
        if focused(subject):
            return
        click_in(title, subject)
        try:
            wait_for("the keyboard in the subject", lambda: focused(subject), timeout=10)
        except AssertionError:
            continue
    assert focused(subject), "the keyboard in the subject"


def check_tabs(app, window, title, scene):
    """Tab and Shift+Tab from the subject each reach the format bar and the body, in the window's
    order, and come back round."""
    into_subject(window, title)
    forward = tab_walk(window, TAB)
    print(scene, "Tab from Subject:", forward)
    assert "bar" in forward and "body" in forward, "%s: Tab from the subject passes %s" % (scene, forward)
    assert forward.index("bar") < forward.index("body"), "%s: the bar before the body: %s" % (scene, forward)
    into_subject(window, title)
    back = tab_walk(window, ISO_LEFT_TAB)
    print(scene, "Shift+Tab from Subject:", back)
    assert "bar" in back and "body" in back, "%s: Shift+Tab from the subject passes %s" % (scene, back)
    assert back.index("body") < back.index("bar"), "%s: back from the top, the body before the bar: %s" % (scene, back)


def answer(app, subject, button):
    row = wait_for("the message in the inbox", lambda: message_row(app, subject), timeout=90)
    Atspi.Selection.select_child(row.get_parent(), row.get_index_in_parent())
    pressed = wait_for(button, lambda: next((b for b in find_all(main_window(app), R.PUSH_BUTTON, button)
                                              if sensitive(b)), None))
    click(pressed)


def compose_case(kind):
    """A new message, a reply or a forward of the seeded message: Tab and Shift+Tab at its opening
    width, the window made 360 wide, Tab and Shift+Tab again there, then back at 1280."""
    def case(app):
        subject = compose_seed()["SUBJECT"]
        wait_for("the message in the inbox", lambda: message_row(app, subject), timeout=90)
        if kind == "new":
            title = "New Message"
            press_with([CONTROL_L_KEYCODE], ord("n"))
        else:
            title = ("Re: " if kind == "reply" else "Fwd: ") + subject
            answer(app, subject, "Reply" if kind == "reply" else "Forward")
        window = wait_for("the window " + title, lambda: compose_window(app, title), timeout=30)
        wait_for("the editor ready", lambda: find(window, None, "Message body"))
        time.sleep(1.0)
        scene = "compose-" + kind
        check_tabs(app, window, title, scene + " (960 wide)")
        check_fits(window, title, scene)
        check_tabs(app, window, title, scene + " (360 wide)")
        check_wide(window, title, scene)
        close_window(app, window, title)
    return case


# MARK: The AI & API settings' own windows

def api_window(app, title, scene):
    """The window of this title, opened from the AI & API settings, made 360 wide: it fits."""
    window = wait_for(title, lambda: window_named(app, title))
    time.sleep(0.5)
    check_fits(window, title, scene)
    return window


def shown_button(app, name):
    return wait_for(name, lambda: next((b for b in find_all(app, R.PUSH_BUTTON)
                                        if (b.get_name() or "").startswith(name) and shown(b)), None))


def case_wm_api_windows(app):
    dismiss_start_sheets(app)
    app_action("ai-settings")
    wait_for("the AI & API sheet", lambda: sheet(app, "AI"))
    time.sleep(1.0)
    # A connector set up by hand: its steps in a window of their own.
    connect = wait_for("a connector set up by hand", lambda: next(
        (b for b in find_all(main_window(app), R.PUSH_BUTTON) if (b.get_name() or "").startswith("Connect ")
         and not any(w in b.get_name() for w in ("Claude", "ChatGPT")) and shown(b)), None))
    title = connect.get_name()
    click(connect)
    window = api_window(app, title, "api-connect")
    press(0xff1b)
    wait_for(title + " closed", lambda: window_named(app, title) is None)
    # A new client, its token, then its details.
    if find(main_window(app), R.PUSH_BUTTON, "New Client…") is None or not shown(
            find(main_window(app), R.PUSH_BUTTON, "New Client…")):
        advanced = wait_for("the Advanced switch", lambda: next(
            (n for n in find_all(main_window(app), None, "Advanced")
             if n.get_role() in (R.TOGGLE_BUTTON, R.CHECK_BOX)), None), timeout=10)
        click(advanced)
    click(shown_button(app, "New Client…"))
    window = api_window(app, "New AI Client", "api-new-client")
    field = wait_for("the name field", lambda: next(
        (n for n in find_all(window, R.TEXT) if shown(n)), None))
    mouse_click(field)
    time.sleep(0.3)
    type_text("Narrow Tool")
    time.sleep(0.5)
    click(shown_button(window, "Create"))
    window = api_window(app, "Token for Narrow Tool", "api-token")
    press(0xff1b)
    wait_for("the token window closed", lambda: window_named(app, "Token for Narrow Tool") is None)
    click(shown_button(app, "Edit Narrow Tool"))
    api_window(app, "Narrow Tool", "api-client")
    press(0xff1b)
    wait_for("the client's window closed", lambda: window_named(app, "Narrow Tool") is None)


# MARK: The main window's sheets at the start

def whole_inside(node, window):
    """Shown, and lying whole inside the window, across and down."""
    if not shown(node):
        return False
    e, w = extents(node), extents(window)
    return e.x >= 0 and e.y >= 0 and e.x + e.width <= w.width and e.y + e.height <= w.height


def welcome_button(app, name):
    return find(sheet(app, "Welcome to Pelwyn"), R.PUSH_BUTTON, name)


def case_wm_start_sheets(app):
    # The welcome sheet a new store opens with, and What's New.
    wait_for("the welcome sheet", lambda: sheet(app, "Welcome to Pelwyn"))
    time.sleep(1.0)
    check_fits(main_window(app), main_title(app), "welcome")
    # In a window as short as a phone's the sheet's buttons are reached by the keyboard (the
    # focus scrolls them into sight) and then by the pointer where they show.
    win = main_window(app)
    wait_for("the keyboard on Add Account…", lambda: focused(win) == welcome_button(app, "Add Account…"))
    for key, name in ((ISO_LEFT_TAB, "Add Multiple Accounts…"), (TAB, "Add Account…")):
        if key == ISO_LEFT_TAB:
            press_with([SHIFT_L_KEYCODE], TAB)
        else:
            press(TAB)
        button = wait_for("the keyboard on " + name, lambda: (lambda b: b if focused(win) == b else None)(
            welcome_button(app, name)))
        wait_for(name + " scrolled into the window", lambda: whole_inside(button, win), timeout=10)
    shot("wm-welcome-360-buttons")
    demo = welcome_button(app, "Explore with Demo Mail")
    expect(whole_inside(demo, win), "welcome at 360: Explore with Demo Mail out of sight beside Add Account…: %s" % (
        extents(demo),))
    click_in(main_title(app), demo)
    wait_for("the welcome sheet closed by the pointer", lambda: sheet(app, "Welcome to Pelwyn") is None)
    app_action("whats-new")
    wait_for("What's New", lambda: sheet(app, "What\u2019s New in Pelwyn"))
    time.sleep(1.0)
    check_fits(main_window(app), main_title(app), "whats-new")


# MARK: The main window's other sheets

def row_menu_item(app, row, item):
    """The item of the sidebar row's menu, opened by a secondary click on the row (the window
    manager placed the window: the pointer's place is the window's on the screen and the row's
    within it); a click that opened no menu (the rows still moving) is made again."""
    for attempt in range(3):
        sidebar = wait_for("the sidebar", lambda: find(main_window(app), R.LIST, "Sidebar"))
        node = wait_for("the row " + row, lambda: next((r for r in sidebar_rows(sidebar) if r.get_name() == row
                                                        and shown(r)), None))
        place = x_geometry(managed_window(main_title(app)))
        e = extents(node)
        Atspi.generate_mouse_event(place[0] + e.x + e.width // 2, place[1] + e.y + e.height // 2, "b3c")
        try:
            return wait_for(item, lambda: find(app, None, item), timeout=10)
        except AssertionError:
            if attempt == 2:
                raise
            press(0xff1b)


def sheet_at_360(app, title, scene):
    """The sheet of this title over the main window made 360 by 640, then back at a desktop's
    width: it fits both; Escape closes it."""
    wait_for("the sheet " + title, lambda: sheet(app, title))
    time.sleep(1.0)
    check_fits(main_window(app), main_title(app), scene)
    check_wide(main_window(app), main_title(app), scene)
    press(0xff1b)
    wait_for("the sheet %s closed" % title, lambda: sheet(app, title) is None)


def case_wm_sheets(app):
    """Add Favourite Mailbox (from a mailbox's menu), Add a Calendar Account (from the
    calendars' menu) and the duplicate cleaner, each over a 360 by 640 main window and again at
    1280."""
    dismiss_start_sheets(app)
    click(row_menu_item(app, "All Inboxes", "Add Favourite Mailbox…"))
    sheet_at_360(app, "Add Favourite Mailbox", "add-favorite")
    click(row_menu_item(app, "All Calendars", "Add Calendar Account…"))
    sheet_at_360(app, "Add a Calendar Account", "add-calendar")
    app_action("clean-up-duplicates")
    sheet_at_360(app, "Duplicate Messages", "duplicates")


def case_wm_duplicates(app):
    """The duplicate cleaner listing a set of copies (on the message list's own store) over a
    360 by 640 main window, its buttons at hand, and again at 1280."""
    wait_for("the message list", lambda: find(main_window(app), R.LIST, "Message list"))
    if sheet(app, "Welcome to Pelwyn"):
        dismiss_start_sheets(app)
    app_action("clean-up-duplicates")
    move = "Move 1 Copy to Trash"
    wait_for("the set of copies", lambda: find(sheet(app, "Duplicate Messages"), R.PUSH_BUTTON, move))
    time.sleep(1.0)
    check_fits(main_window(app), main_title(app), "duplicates-listed")
    for name in ("Select None", "Cancel", move):
        wait_for(name + " inside the window", lambda: whole_inside(
            find(sheet(app, "Duplicate Messages"), R.PUSH_BUTTON, name), main_window(app)), timeout=10)
    check_wide(main_window(app), main_title(app), "duplicates-listed")
    press(0xff1b)
    wait_for("the cleaner closed", lambda: sheet(app, "Duplicate Messages") is None)


# MARK: The sheet that asks for a password again, and the note of an AI app connected

def case_wm_sign_in(app):
    """An account whose stored password the suite's Dovecot refuses: the bar above the list
    that says so, then the sheet that asks for the password again, each at 360."""
    user = os.environ["PELWYN_TEST_USER"]
    bar = wait_for("the issue bar", lambda: find(main_window(app), R.LABEL, "Can't sign in to %s." % user))
    check_fits(main_window(app), main_title(app), "issue-bar")
    wait_for("the bar in sight", lambda: shown_named(main_window(app), R.LABEL, bar.get_name()))
    click(wait_for("Sign In… at hand", lambda: shown_named(main_window(app), R.PUSH_BUTTON, "Sign In…")))
    wait_for("the sign-in sheet", lambda: sheet(app, "Sign in to Dovecot"))
    time.sleep(1.0)
    check_fits(main_window(app), main_title(app), "sign-in")
    win = main_window(app)
    field = wait_for("the password field", lambda: find(sheet(app, "Sign in to Dovecot"), R.PASSWORD_TEXT))
    wait_for("the password field inside the window", lambda: whole_inside(field, win), timeout=10)
    for name in ("Not Now", "Sign In"):
        wait_for(name + " inside the window", lambda: whole_inside(
            find(sheet(app, "Sign in to Dovecot"), R.PUSH_BUTTON, name), win), timeout=10)
    # A wrong password: the server's refusal under the field, the sheet at its tallest.
    click_in(main_title(app), field)
    time.sleep(0.3)
    type_text("wrong")
    wait_for("Sign In enabled", lambda: sensitive(find(sheet(app, "Sign in to Dovecot"), R.PUSH_BUTTON, "Sign In")))
    press(0xff0d)  # Return in the field
    refusal = "The incoming (IMAP) server rejected the user name or password."
    wait_for("the refusal", lambda: find(sheet(app, "Sign in to Dovecot"), R.LABEL, refusal), timeout=60)
    time.sleep(0.5)
    check_fits(main_window(app), main_title(app), "sign-in-refused")
    for name in ("Not Now", "Sign In"):
        wait_for(name + " inside the window after the refusal", lambda: whole_inside(
            find(sheet(app, "Sign in to Dovecot"), R.PUSH_BUTTON, name), win), timeout=10)
    click(find(sheet(app, "Sign in to Dovecot"), R.PUSH_BUTTON, "Not Now"))
    wait_for("the sheet closed", lambda: sheet(app, "Sign in to Dovecot") is None)


def case_wm_connected_note(app):
    """Claude connected from the AI & API sheet through the real folder chooser: the note that
    says it is connected, at 360."""
    import sys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "api_settings", "tests",
                                    "ui"))
    import connect_assistants_ui as connecting
    dismiss_start_sheets(app)
    app_action("ai-settings")
    wait_for("the AI & API sheet", lambda: sheet(app, "AI"))
    start, dialog = connecting.open_chooser(app, "Claude")
    press_with([CONTROL_L_KEYCODE], ord("l"))
    location = wait_for("the location entry", lambda: next(
        (n for n in find_all(connecting.chooser(app, start), R.TEXT, "GtkFileChooserEntry")
         if n.get_state_set().contains(Atspi.StateType.FOCUSED)), None))
    Atspi.EditableText.set_text_contents(location, connecting.home(".config", "Claude") + "/")
    click(connecting.button_of(connecting.chooser(app, start), "Allow"))
    connecting.closed(app, start)
    title = "Claude is connected"
    note = wait_for(title, lambda: window_named(app, title))
    time.sleep(0.5)
    check_fits(note, title, "api-connected")
    for name in ("Permissions…", "Done"):
        wait_for(name + " inside the note", lambda: whole_inside(find(window_named(app, title), R.PUSH_BUTTON, name),
                                                                 window_named(app, title)), timeout=10)
    click(find(window_named(app, title), R.PUSH_BUTTON, "Done"))
    wait_for("the note closed", lambda: window_named(app, title) is None)


CASES = {"wm_main_window": case_wm_main_window, "wm_sheets": case_wm_sheets, "wm_duplicates": case_wm_duplicates, "wm_sign_in": case_wm_sign_in,
         "wm_connected_note": case_wm_connected_note, "wm_windows": case_wm_windows,
         "wm_api_windows": case_wm_api_windows, "wm_start_sheets": case_wm_start_sheets,
         "wm_compose_new": compose_case("new"), "wm_compose_reply": compose_case("reply"),
         "wm_compose_forward": compose_case("forward")}


if __name__ == "__main__":
    uilib.run({name: with_failure_picture(case, name) for name, case in CASES.items()})
