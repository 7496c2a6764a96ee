#!/usr/bin/python3
"""Interface scenarios of the main window's shell, read and driven through the accessibility tree
as a user of the keyboard, of a narrow screen or of a screen reader would:
    main_window_test.py CASE      (keys, focus, search, sheets, commands, adaptive, narrowing, pairing)
    main_window_test.py --seed-api-port   (before Pelwyn starts: a free port for its local API)
Started by run-ui.sh beside a running Pelwyn (PELWYN_UI_SCRIPT names this script)."""
import json
import os
import socket
import stat
import subprocess
import sys
import time

import uilib
from uilib import *  # noqa: F401,F403
from gi.repository import Atspi

TAB, ESCAPE, F6, DOWN, UP = 0xff09, 0xff1b, 0xffc3, 0xff54, 0xff52


def no_faults(node, scene):
    faults = accessibility_faults(node)
    assert not faults, "%s: %s" % (scene, faults)


def sidebar(app):
    return find(main_window(app), R.LIST, "Sidebar")


def selected(app):
    """The sidebar's selected row (asked of the list itself, its rows asked for by place first)."""
    box = sidebar(app)
    return selected_child(box) if box and Atspi.Selection.get_n_selected_children(box) else None


def has_focus(node):
    return node is not None and node.get_state_set().contains(Atspi.StateType.FOCUSED)


def focus_in(node):
    return node is not None and focused(node) is not None


def tab_stays_inside(panel, presses):
    """Tab moves the focus, and never out of `panel`."""
    seen = set()
    for _ in range(presses):
        press(TAB)
        wait_for("the focus inside " + (panel.get_name() or "the sheet"), lambda: focus_in(panel))
        seen.add(focused(panel).get_name())
    assert len(seen) > 1, "Tab moved the focus: %s" % seen


def case_keys(app):
    """Keyboard alone: the welcome sheet keeps the focus, exploring the demo mail opens no other
    sheet and leaves the focus on the sidebar's selection, Tab leaves the sidebar without choosing
    another mailbox, F6 moves between the sidebar and the content, the arrows choose inside the
    sidebar, Control+F reaches search, and Control+Q quits."""
    welcome = wait_for("the welcome sheet", lambda: sheet(app, "Welcome to Pelwyn"))
    no_faults(app, "the welcome sheet")
    wait_for("the focus in the welcome sheet", lambda: focus_in(welcome))
    tab_stays_inside(welcome, 6)
    click(find(welcome, R.PUSH_BUTTON, "Explore with Demo Mail"))
    wait_for("the welcome sheet closed", lambda: sheet(app, "Welcome to Pelwyn") is None)
    time.sleep(1.0)  # the add-account sheet followed within a moment before
    assert sheet(app, "Add Account") is None, "exploring the demo mail opens no add-account sheet"
    row = wait_for("the focus on the sidebar's selection", lambda: has_focus(selected(app)) and selected(app))
    chosen, title = row.get_name(), main_window(app).get_name()

    # Tab leaves the list for the next stop (the filter: the message controls are off with
    # nothing selected); the selection, the open mailbox, stays as it was.
    win = main_window(app)
    filter_toggle = wait_for("the filter", lambda: find(win, R.CHECK_BOX, "Filter"))
    press(TAB)
    wait_for("the focus on the filter", lambda: has_focus(filter_toggle))
    assert selected(app).get_name() == chosen and main_window(app).get_name() == title
    press_with([SHIFT_L_KEYCODE], 0xfe20)  # Shift+Tab (ISO_Left_Tab)
    wait_for("the focus back in the sidebar", lambda: focus_in(sidebar(app)))
    assert selected(app).get_name() == chosen

    # F6 between the panes; the arrows still choose inside the sidebar.
    messages = wait_for("the message list", lambda: find(win, R.PANEL, "Message list"))
    press(F6)
    wait_for("the message list focused", lambda: focus_in(messages))
    press(F6)
    wait_for("the sidebar's selection focused again", lambda: has_focus(selected(app)))
    press(DOWN)
    wait_for("the next mailbox chosen by arrow", lambda: selected(app).get_name() != chosen)
    press(UP)
    wait_for("the first mailbox again", lambda: selected(app).get_name() == chosen)

    # Control+F: the search field.
    search = wait_for("the search field", lambda: find(win, R.ENTRY, "Search"))
    press_with([CONTROL_L_KEYCODE], ord("f"))
    wait_for("the search field focused", lambda: has_focus(search) or focus_in(search))

    # The keyboard reaches the application's commands: Control+Q quits.
    press_with([CONTROL_L_KEYCODE], ord("q"))
    wait_for("Pelwyn gone", lambda: application() is None)


def stored_settings():
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


def zoom_is(value):
    return abs(stored_settings().get("messageZoom", 1.0) - value) < 1e-9


def tab_walk(window, presses):
    """The focused nodes of `presses` Tabs in `window`: (role, name, the node)."""
    walk = []
    for _ in range(presses):
        before = focused(window)
        press(TAB)
        wait_for("the focus moved on", lambda: focused(window) is not None and focused(window) != before, timeout=10)
        node = focused(window)
        walk.append((node.get_role(), node.get_name(), node))
    return walk


def case_focus(app):
    """Keyboard alone in the main window and the settings: the View keys (Control+= zooms in,
    Control+0 is Actual Size), Tab leaves the message list with nothing selected (and with a
    message selected), a focused message row shows its ring (a picture); in the settings the page list is
    one stop (the arrows choose the page, Tab goes on into the page's controls), and Control+W
    closes them."""
    dismiss_start_sheets(app)
    win = main_window(app)
    wait_for("the focus on the sidebar's selection", lambda: has_focus(selected(app)))
    press_with([CONTROL_L_KEYCODE], ord("="))
    wait_for("zoomed in by Control+=", lambda: zoom_is(1.1))
    press_with([CONTROL_L_KEYCODE], ord("0"))
    wait_for("Actual Size by Control+0", lambda: zoom_is(1.0))

    # The message list with nothing selected: Tab goes on past it.
    messages = wait_for("the message list", lambda: find(win, R.LIST, "Message list"))
    press(F6)
    wait_for("the message list focused", lambda: focus_in(messages))
    press(TAB)
    wait_for("Tab left the message list", lambda: not focus_in(messages) and focused(win) is not None)
    # F6 brings the keyboard back to the list (by way of the sidebar).
    for _ in range(3):
        if focus_in(messages):
            break
        press(F6)
        time.sleep(0.5)
    wait_for("the list focused again", lambda: focus_in(messages))
    # A row chosen by the arrows shows the focus ring (a picture to look at); Tab still leaves.
    press(DOWN)
    wait_for("a row focused", lambda: focus_in(messages) and focused(messages).get_role() == R.LIST_ITEM)
    wait_for("a message selected", lambda: is_enabled(find(win, R.PUSH_BUTTON, "Reply")))
    time.sleep(0.5)
    shot("message-row-focus")
    press(TAB)
    wait_for("Tab left the list with a row selected", lambda: not focus_in(messages) and focused(win) is not None)

    # The settings: the page list is one stop of Tab; the arrows choose pages.
    press_with([CONTROL_L_KEYCODE], ord(","))
    settings = wait_for("the settings window", lambda: window_named(app, "Settings"))
    pages = wait_for("the page list", lambda: find(settings, R.LIST, "Settings Pages"))
    first = wait_for("a page chosen", lambda: Atspi.Selection.get_n_selected_children(pages) == 1
                     and selected_child(pages).get_name())
    if not focus_in(pages):
        walk = tab_walk(settings, 1)
        while not focus_in(pages) and len(walk) < 40:
            walk += tab_walk(settings, 1)
    assert focus_in(pages), "Tab never reached the page list"
    walk = tab_walk(settings, 12)
    in_list = [name for role, name, node in walk if is_inside(node, pages)]
    in_page = [name for role, name, node in walk if not is_inside(node, pages)]
    print("Tab walk:", [(role.value_nick, name) for role, name, _ in walk])
    assert len(set(in_list)) <= 1, "Tab walked the page list: %s" % in_list
    assert in_page, "Tab never reached the page's controls"
    assert selected_child(pages).get_name() == first, "Tab chose another page"
    # Back to the list; Down chooses the next page, and Tab goes into that page.
    for _ in range(40):
        if focus_in(pages):
            break
        press_with([SHIFT_L_KEYCODE], 0xfe20)
        time.sleep(0.1)
    wait_for("the page list focused again", lambda: focus_in(pages))
    press(DOWN)
    second = wait_for("the next page chosen", lambda: Atspi.Selection.get_n_selected_children(pages) == 1
                      and selected_child(pages).get_name() != first
                      and selected_child(pages).get_name())
    time.sleep(1.0)  # the page is built when it is first chosen
    press(TAB)
    wait_for("Tab into the page " + second, lambda: focused(settings) is not None and not focus_in(pages))
    shot("settings-tab-into-page")
    press_with([CONTROL_L_KEYCODE], ord("w"))
    wait_for("the settings closed by Control+W", lambda: window_named(app, "Settings") is None)


def entry_text(entry):
    return Atspi.Text.get_text(entry, 0, Atspi.Text.get_character_count(entry))


def listed_rows(app):
    listing = find(main_window(app), R.LIST, "Message list")
    return listing.get_child_count() if listing else 0


def case_search(app):
    """Search by keyboard: Down and Return move from the field to the results (the keyboard on a
    row of the list), Escape in the field empties it and the whole mailbox is listed again;
    Control+Shift+U in the field enters a character by its code."""
    dismiss_start_sheets(app)
    win = main_window(app)
    everything = steady("the listed rows", lambda: listed_rows(app) or None)
    listing = find(win, R.LIST, "Message list")
    search = wait_for("the search field", lambda: find(win, R.ENTRY, "Search"))
    for key in (DOWN, 0xff0d):  # Down, then Return
        press_with([CONTROL_L_KEYCODE], ord("f"))
        wait_for("the search field focused", lambda: has_focus(search) or focus_in(search))
        type_text("Teklif")
        wait_for("the results listed", lambda: 0 < listed_rows(app) < everything)
        press(key)
        wait_for("the keyboard on a result", lambda: focus_in(listing) and focused(listing).get_role() == R.LIST_ITEM)
        shot("search-results-focused")
        press_with([CONTROL_L_KEYCODE], ord("f"))
        wait_for("the search field focused again", lambda: has_focus(search) or focus_in(search))
        press(ESCAPE)
        wait_for("the field emptied", lambda: entry_text(search) == "")
        wait_for("the whole mailbox listed again", lambda: listed_rows(app) == everything)
    # Control+Shift+U in a text field is the field's own (a character typed by its code), not Mark
    # as Read or Unread, even with a message selected.
    press(DOWN)
    wait_for("a message selected", lambda: focus_in(listing) and is_enabled(find(win, R.PUSH_BUTTON, "Reply")))
    press_with([CONTROL_L_KEYCODE], ord("f"))
    wait_for("the search field focused for a code", lambda: has_focus(search) or focus_in(search))
    press_with([CONTROL_L_KEYCODE, SHIFT_L_KEYCODE], ord("u"))
    type_text("e9 ")
    wait_for("the character typed by its code", lambda: entry_text(search) == "\u00e9")


def open_ai_sheet(app):
    """The application's "ai-settings" action opens the AI & API page in a sheet of the main window."""
    app_action("ai-settings")
    return wait_for("the AI sheet", lambda: sheet(app, "AI"))


def case_sheets(app):
    """The settings window's AI page opens the local API's switch in a sheet that keeps the focus;
    Escape closes the sheets that can be cancelled and the focus comes back to the sidebar;
    Control+W and Escape close a compose window, whose focus is on no scroll pane."""
    dismiss_start_sheets(app)
    wait_for("the focus on the sidebar's selection", lambda: has_focus(selected(app)))
    ai = open_ai_sheet(app)
    assert find(ai, R.CHECK_BOX, "Allow AI apps to use my mail, calendar and contacts"), "the local API's switch"
    no_faults(main_window(app), "the AI sheet")
    save_scene("preferences-sheet")
    tab_stays_inside(ai, 4)
    press(ESCAPE)
    wait_for("the AI sheet closed", lambda: sheet(app, "AI") is None)
    wait_for("the focus back on the sidebar", lambda: has_focus(selected(app)))

    app_action("add-account")
    wait_for("the add-account sheet", lambda: sheet(app, "Add Account"))
    press(ESCAPE)
    wait_for("the add-account sheet closed", lambda: sheet(app, "Add Account") is None)

    def compose():
        return window_named(app, "New Message")

    for key in ([CONTROL_L_KEYCODE], []):
        press_with([CONTROL_L_KEYCODE], ord("n"))
        window = wait_for("the compose window", compose)
        time.sleep(0.5)
        f = focused(window)
        assert f is None or f.get_role() != R.SCROLL_PANE, "the focus on a scroll pane"
        if key:
            no_faults(window, "the compose window")
        press_with(key, ord("w") if key else ESCAPE)
        wait_for("the compose window closed", lambda: compose() is None)
        # Without a window manager nothing hands the keyboard back: the user brings it forward.
        app_action("show-main-window")


def case_commands(app):
    """Commands with nothing to act on are off; the timing log holds the presses and the menus;
    the whole window reads well to a screen reader; closing the main window is clean."""
    dismiss_start_sheets(app)
    win = main_window(app)
    wait_for("the counts", lambda: listed_total(app) is not None)
    before = len(perf_lines())

    # Nothing selected: the More menu's message entries are off.
    mouse_click(find(win, R.PUSH_BUTTON, "More"))
    read = wait_for("the More menu", lambda: find(app, R.MENU_ITEM, "Mark as Unread"))
    opener = find(app, R.MENU_ITEM, "Open in New Window")
    assert not sensitive(read) and not sensitive(opener), "entries with nothing to act on are off"
    assert sensitive(find(app, R.MENU_ITEM, "Organize by Conversation"))
    no_faults(app, "the More menu")
    shot("more-menu-nothing-selected")
    press(ESCAPE)
    wait_for("the More menu closed", lambda: find(app, R.MENU_ITEM, "Open in New Window") is None)
    wait_for("the presses and the menu in the timing log", lambda: all(
        line in perf_lines()[before:] for line in ["left mouse down", "left mouse up", "menu opened", "menu closed"]))

    # The main menu's Message submenu cannot be opened with nothing to act on.
    mouse_click(find(win, R.PUSH_BUTTON, "Main Menu"))
    message = wait_for("the main menu", lambda: find(app, R.MENU_ITEM, "Message"))
    assert not sensitive(message), "the Message submenu is off with nothing selected"
    assert sensitive(find(app, R.MENU_ITEM, "Preferences…"))
    press(ESCAPE)
    wait_for("the main menu closed", lambda: find(app, R.MENU_ITEM, "Message") is None)

    # With a message selected they come alive.
    app_action("test-select-first")
    wait_for("Reply enabled", lambda: is_enabled(find(main_window(app), R.PUSH_BUTTON, "Reply")))
    mouse_click(find(win, R.PUSH_BUTTON, "More"))
    wait_for("Open in New Window enabled", lambda: find(app, R.MENU_ITEM, "Open in New Window")
             and sensitive(find(app, R.MENU_ITEM, "Open in New Window")))
    click(find(app, R.MENU_ITEM, "Open in New Window"))
    reader = wait_for("the message window", lambda: next(
        (w for w in windows(app) if is_message_window(w)), None))
    no_faults(reader, "the message window")
    press_with([CONTROL_L_KEYCODE], ord("w"))
    wait_for("the message window closed by Control+W", lambda: not any(
        is_message_window(w) for w in windows(app)))

    # A secondary click on a sidebar row: its presses and its menu.
    before = len(perf_lines())
    open_row_menu(app, "All Inboxes", "Mark All Messages as Read")
    wait_for("the row's menu", lambda: find(app, R.MENU_ITEM, "Mark All Messages as Read"))
    press(ESCAPE)
    wait_for("the secondary presses and the menu in the timing log", lambda: all(
        line in perf_lines()[before:] for line in ["right mouse down", "right mouse up", "menu opened", "menu closed"]))

    # The whole window, as a screen reader reads it.
    no_faults(app, "the main window")
    filter_toggle = find(win, R.CHECK_BOX, "Filter")
    assert filter_toggle is not None, "the filter is read as a toggle with its state"
    click(filter_toggle)
    wait_for("the filter on", lambda: find(main_window(app), R.CHECK_BOX, "Filter").get_state_set().contains(
        Atspi.StateType.CHECKED))

    # Closing the main window: no toolkit complaint on the way.
    click(find(win, R.PUSH_BUTTON, "Close"))
    wait_for("the main window closed", lambda: main_window(app) is None if application() else True)
    time.sleep(1.0)
    with open(os.path.join(os.environ["XDG_CACHE_HOME"], "pelwyn.log"), errors="replace") as f:
        log = f.read()
    assert "Gtk-CRITICAL" not in log, log[-2000:]


def window_extents(app):
    window = main_window(app)
    return Atspi.Component.get_extents(window, Atspi.CoordType.SCREEN) if window else None


def window_width_near(app, width):
    e = window_extents(app)
    return e is not None and e.width <= width and abs(e.width - width) < 40


def extents(node):
    return Atspi.Component.get_extents(node, Atspi.CoordType.WINDOW)


def case_adaptive(app):
    """The window at 1280x800, 900x600, 800x600 and 360 wide: nothing cut off; the sidebar
    folds away behind a back button when there is no room, the list and the reading pane show one
    at a time, the message controls move to the foot, and search to a bar of its own."""
    # The welcome sheet fits a narrow window too: its buttons stand one above the other.
    welcome = wait_for("the welcome sheet", lambda: sheet(app, "Welcome to Pelwyn"))
    for width in (900, 600, 360):
        resize(width, 700)
        wait_for("the window %d wide" % width, lambda: window_width_near(app, width))
    save_scene("welcome-360")
    width = extents(main_window(app)).width
    for name in ("Explore with Demo Mail", "Add Multiple Accounts…", "Add Account…"):
        b = extents(find(welcome, R.PUSH_BUTTON, name))
        assert 0 <= b.x and b.x + b.width <= width, "%s inside the narrow window: %s of %d" % (
            name, (b.x, b.width), width)
    resize(1280, 800)
    wait_for("the window 1280 wide", lambda: window_width_near(app, 1280))
    dismiss_start_sheets(app)
    for width, height, name in [(1280, 800, "window-1280x800"), (900, 600, "window-900x600"),
                                (800, 600, "window-800x600"), (360, 700, "window-360x700")]:
        resize(width, height)
        wait_for("the window at %dx%d" % (width, height), lambda: window_width_near(app, width))
        time.sleep(0.5)
        win = main_window(app)
        e = window_extents(app)
        c = Atspi.Component.get_extents(find(win, R.PUSH_BUTTON, "Close"), Atspi.CoordType.SCREEN)
        assert e.x <= c.x and c.x + c.width <= e.x + e.width, "the close button inside the window at %d" % width
        save_scene(name)
        folded = width < 600
        # Folded, the content shows alone with a back button; else the sidebar lies beside it.
        assert (find(win, R.PUSH_BUTTON, "Back") is not None) == folded, "the back button at %d" % width
        if not folded:
            bar, listed = extents(find(win, R.LIST, "Sidebar")), extents(find(win, R.PANEL, "Message list"))
            assert bar.x + bar.width <= listed.x, "the sidebar beside the list at %d" % width
        reply = find(win, R.PUSH_BUTTON, "Reply")
        at_foot = extents(reply).y > e.height / 2
        assert at_foot == (width < 1000), "the message controls at the foot at %d" % width
        if width in (1280, 360):
            no_faults(win, "the window at %d" % width)

    # Narrow: back to the sidebar, a mailbox chosen brings its list, a message its reading pane.
    click(find(main_window(app), R.PUSH_BUTTON, "Back"))
    wait_for("the sidebar, with the keyboard on its selection",
             lambda: has_focus(selected(app)) and find(main_window(app), R.PUSH_BUTTON, "Back") is None)
    save_scene("window-360-sidebar")
    names = [r.get_name() for r in sidebar_rows(sidebar(app))]
    Atspi.Selection.select_child(sidebar(app), names.index("Flagged"))
    wait_for("the list of Flagged", lambda: find(main_window(app), R.PUSH_BUTTON, "Back") is not None
             and main_window(app).get_name().startswith("Flagged"))
    app_action("test-select-first")
    wait_for("the reading pane in the list's place",
             lambda: extents(find(main_window(app), R.PANEL, "Reading pane")).x < 60)
    save_scene("window-360-reading")
    click(find(main_window(app), R.PUSH_BUTTON, "Back"))
    wait_for("the list again", lambda: extents(find(main_window(app), R.PANEL, "Message list")).x < 60)
    # Back ends with the keyboard on the list's row, as the slide ends: a key pressed before then
    # would have its focus taken back.
    wait_for("the keyboard on the list", lambda: focus_in(find(main_window(app), R.PANEL, "Message list")))
    # Search in its own bar: Control+F opens it.
    press_with([CONTROL_L_KEYCODE], ord("f"))
    # The field moves into the opening bar, and the node found before the move may not hear of
    # the focus it gets there: look it up again each time.
    def search_focused():
        field = find(main_window(app), R.ENTRY, "Search")
        return field is not None and (has_focus(field) or focus_in(field))

    wait_for("the search field focused", search_focused)
    save_scene("window-360-search")

    # Wide again: the columns come back side by side.
    resize(1280, 800)
    wait_for("the sidebar back", lambda: find(main_window(app), R.PUSH_BUTTON, "Back") is None)
    bar, listed = extents(find(main_window(app), R.LIST, "Sidebar")), extents(
        find(main_window(app), R.PANEL, "Message list"))
    assert bar.x + bar.width <= listed.x


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def seed_api_port():
    """Before Pelwyn starts: its local API on a port of its own (the suite's tests run side by
    side). The API itself stays off until the user turns it on."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump({"apiPort": free_port()}, f)


def api_port():
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")) as f:
        return json.load(f)["apiPort"]


def start_client(app_name):
    env = dict(os.environ, KESTOVAR_PORT=str(api_port()), KESTOVAR_APP=app_name)
    return subprocess.Popen(["node", os.path.join(os.path.dirname(__file__), "pair_client.mjs"),
                             os.environ["KESTOVAR_SDK_DIR"], os.environ["KESTOVAR_MCP"], "get_inbox_summary"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def question(app, app_name):
    title = "Allow “%s” to use your mail?" % app_name
    return next((w for w in windows(app) if w and find(w, R.LABEL, title)), None)


def answer(app, app_name, button):
    alert = wait_for("the pairing question of " + app_name, lambda: question(app, app_name), timeout=30)
    # An alert's button is named with its label twice over (libadwaita reads the label in).
    choice = next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith(button))
    return alert, choice


def case_pairing(app):
    """An outside assistant connects as a user would: the user turns on the local API in the
    preferences, the assistant (the MCP SDK's client through kestovar-mcp) asks to pair, the
    question appears over the main window, "Don't Allow" refuses it, and "Allow" issues the token
    the bridge keeps, with which the tool call succeeds."""
    dismiss_start_sheets(app)
    ai = open_ai_sheet(app)
    switch = wait_for("the local API's switch",
                      lambda: find(ai, R.CHECK_BOX, "Allow AI apps to use my mail, calendar and contacts"))
    # The server's state is under Advanced.
    click(wait_for("the Advanced section", lambda: find(ai, R.CHECK_BOX, "Advanced")))
    wait_for("the API off until the user turns it on", lambda: find(sheet(app, "AI"), R.LABEL, "Off"))
    click(switch)
    wait_for("the API running", lambda: find(sheet(app, "AI"), R.LABEL, "Running"))
    click(find(sheet(app, "AI"), R.PUSH_BUTTON, "Done"))
    wait_for("the AI sheet closed", lambda: sheet(app, "AI") is None)

    # Refused: the assistant hears why, and nothing is kept for it.
    client = start_client("Probe App")
    alert, deny = answer(app, "Probe App", "Don")
    shot("pairing-question")
    click(deny)
    out, err = client.communicate(timeout=45)
    report = json.loads(out.strip().splitlines()[-1])
    assert "error" in report and "Access wasn’t allowed in Pelwyn" in report["error"], (report, err)
    assert "get_inbox_summary" in report.get("tools", []), report

    # Allowed: the bridge keeps the token (only its user may read the file) and the call works.
    client = start_client("UI Test App")
    alert, allow = answer(app, "UI Test App", "Allow")
    click(allow)
    out, err = client.communicate(timeout=45)
    report = json.loads(out.strip().splitlines()[-1])
    assert "call" in report and not report["call"].get("isError"), (report, err)
    text = report["call"]["content"][0]["text"]
    assert text.strip(), report
    tokens_file = os.path.join(os.environ["XDG_DATA_HOME"], "Pelwyn", "tokens.json")
    with open(tokens_file) as f:
        tokens = json.load(f)
    assert "UI Test App" in json.dumps(tokens) and "Probe App" not in json.dumps(tokens), tokens
    assert stat.S_IMODE(os.stat(tokens_file).st_mode) == 0o600

    # The token goes on working without a question: a second session asks nothing.
    client = start_client("UI Test App")
    out, err = client.communicate(timeout=45)
    report = json.loads(out.strip().splitlines()[-1])
    assert "call" in report and not report["call"].get("isError"), (report, err)
    assert question(app, "UI Test App") is None


def case_narrowing(app):
    """The window narrowed and widened across 900 points (where the message controls move to the
    foot) and then to a phone's width, with the keyboard on the sidebar's All Inboxes: the mailbox
    shown stays All Inboxes all the way, whatever row the keyboard ends on."""
    dismiss_start_sheets(app)
    row = wait_for("the focus on the sidebar's selection", lambda: has_focus(selected(app)) and selected(app))
    assert row.get_name().startswith("All Inboxes"), row.get_name()
    chosen, title = row.get_name(), main_window(app).get_name()
    for width in (1280, 850, 1280, 850, 360):
        resize(width, 760)
        wait_for("the window %d wide" % width, lambda: window_width_near(app, width))
        time.sleep(0.5)
        shown = selected(app)
        assert shown is not None and shown.get_name() == chosen and main_window(app).get_name() == title, (
            "at %d: %s, %s" % (width, shown and shown.get_name(), main_window(app).get_name()))


CASES = {"keys": case_keys, "focus": case_focus, "search": case_search, "sheets": case_sheets, "commands": case_commands, "adaptive": case_adaptive, "narrowing": case_narrowing, "pairing": case_pairing}

if __name__ == "__main__":
    if sys.argv[1] == "--seed-api-port":
        seed_api_port()
    else:
        uilib.run(CASES)
