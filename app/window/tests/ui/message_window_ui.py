#!/usr/bin/python3
"""Interface scenarios of the message window, its attachment shelf and printing, driven through the
accessibility tree.

The store (shelf_seed.cpp) holds a message with twelve attachments already on disk (a picture, a
PDF, text, a "photo" that is a shell script, eight tables), one with a PDF of thirty pages of
14,400 points, and a long plain-text letter. The file panels answer with the test's folder
(PELWYN_UI_SAVE_TO), files handed to the desktop are listed in $XDG_CACHE_HOME/pelwyn-launched.txt,
and printing writes PELWYN_PRINT_TO.
A conversation of two ("Picnic plans") has three files on its first card.
    message_window_ui.py message_window_open | message_windows_together | shelf | shelf_pdf_bounds | print |
                         card_files | shelf_desktop (seeded with --desktop)
and, on the demo store (no seed), shelf_demo: an attachment of the demo mail, which has no file,
says so when looked at and when saved."""
import json
import os
import stat
import subprocess
import time

import uilib
from uilib import *  # noqa: F401,F403
from gi.repository import Atspi

RETURN, SPACE, ESCAPE, MENU = 0xff0d, 0x20, 0xff1b, 0xff67
CACHE = os.environ.get("XDG_CACHE_HOME", "")
SAVED = os.path.join(CACHE, "saved")
PRINTED = os.path.join(CACHE, "printed.pdf")
LAUNCHED = os.path.join(CACHE, "pelwyn-launched.txt")


def settings():
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


def launched():
    if not os.path.exists(LAUNCHED):
        return []
    with open(LAUNCHED) as f:
        return [line.rstrip("\n") for line in f]


def row(app, subject):
    lst = find(main_window(app), R.LIST, "Message list")
    for i in range(lst.get_child_count()):
        child = lst.get_child_at_index(i)
        if child and subject in (child.get_name() or ""):
            return child
    return None


def pointer(node, button):
    e = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, button)


def message_window(app, subject):
    return next((w for w in windows(app) if w and w.get_name() == subject and is_message_window(w)), None)


STARTED = []


def open_by_double_click(app, subject):
    if not STARTED:
        dismiss_start_sheets(app)
        STARTED.append(True)
    target = wait_for("the row " + subject, lambda: row(app, subject))
    pointer(target, "b1d")
    return wait_for("the message window of " + subject, lambda: message_window(app, subject))


def extents(window):
    e = Atspi.Component.get_extents(window, Atspi.CoordType.SCREEN)
    return e.width, e.height


def near(size, expected, slack=40):
    """The window's extents within `slack` of the expected size (its frame may count a border)."""
    return abs(size[0] - expected[0]) <= slack and abs(size[1] - expected[1]) <= slack


def close_window(window):
    """Closes a window through its header bar's close button."""
    click(wait_for("the close button", lambda: find(window, R.PUSH_BUTTON, "Close")))


def case_message_window_open(app):
    subject = "Twelve attachments"
    window = open_by_double_click(app, subject)
    wait_for("the shelf", lambda: find(window, None, "Attachments"))
    # The remembered size (seeded as 900 × 620) is the size it opens at.
    wait_for("the remembered size", lambda: near(extents(window), (900, 620)), timeout=10)
    for name in ["Archive", "Delete", "Junk", "Reply", "Reply All", "Forward", "Smaller", "Bigger", "Print", "Flag",
                 "Move"]:
        wait_for("the toolbar's " + name, lambda: find(window, None, name))
    junk = find(window, R.PUSH_BUTTON, "Junk")
    assert junk.get_description() == "Move to Junk", junk.get_description()
    # The message's header holds its translate button, the arrow beside it.
    translate = wait_for("the header's Translate", lambda: find(window, R.PUSH_BUTTON, "Translate"))
    assert find(translate.get_parent(), R.PUSH_BUTTON, "Translate Into"), "the arrow beside Translate"
    shot("message-window")
    # The text size moves by tenths, stored for every message view.
    click(find(window, R.PUSH_BUTTON, "Bigger"))
    wait_for("zoom 1.1", lambda: abs(settings().get("messageZoom", 0) - 1.1) < 1e-9)
    for expected in [1.0, 0.9, 0.8, 0.7, 0.6, 0.5]:
        click(find(window, R.PUSH_BUTTON, "Smaller"))
        wait_for("zoom %.1f" % expected, lambda: abs(settings().get("messageZoom", 0) - expected) < 1e-9)
    wait_for("Smaller off at 0.5", lambda: not is_enabled(find(window, R.PUSH_BUTTON, "Smaller")))
    assert abs(settings()["messageZoom"] - 0.5) < 1e-9, settings()
    click(find(window, R.PUSH_BUTTON, "Bigger"))
    wait_for("zoom 0.6", lambda: abs(settings().get("messageZoom", 0) - 0.6) < 1e-9)
    # Closing stores the size; Return on the selected row opens the message again at that size.
    close_window(window)
    wait_for("the window closed", lambda: message_window(app, subject) is None)
    stored = settings().get("messageWindowSize", "")
    width, height = (float(n) for n in stored.strip("{}").split(","))
    assert near((width, height), (900, 620), 12), stored
    pointer(row(app, subject), "b1c")
    time.sleep(0.3)
    press(RETURN)
    window = wait_for("the window again, by Return", lambda: message_window(app, subject))
    wait_for("the same size", lambda: near(extents(window), (900, 620)), timeout=10)
    faults = accessibility_faults(window)
    assert not faults, faults


def case_message_windows_together(app):
    """The text size reaches every open message window at once: two windows opened together from
    the list (Return on both rows), the size changed in one, the other's buttons follow. Then the
    floating actions of the one left."""
    subject = "Twelve attachments"
    letter = "Long letter <draft> & notes"
    dismiss_start_sheets(app)
    pointer(wait_for("the row " + subject, lambda: row(app, subject)), "b1c")
    other = wait_for("the row " + letter, lambda: row(app, letter))
    Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.PRESS)
    pointer(other, "b1c")
    Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.RELEASE)
    wait_for("both rows selected", lambda: find(main_window(app), None, "2 Messages Selected"))
    press(RETURN)
    first = wait_for("the first window", lambda: message_window(app, subject))
    second = wait_for("the second window", lambda: message_window(app, letter))
    for expected in [0.9, 0.8, 0.7, 0.6, 0.5]:
        wait_for("Smaller on in the other window", lambda: is_enabled(find(second, R.PUSH_BUTTON, "Smaller")))
        click(find(first, R.PUSH_BUTTON, "Smaller"))
        wait_for("zoom %.1f" % expected, lambda: abs(settings().get("messageZoom", 0) - expected) < 1e-9)
    wait_for("Smaller off in the other window", lambda: not is_enabled(find(second, R.PUSH_BUTTON, "Smaller")))
    click(find(second, R.PUSH_BUTTON, "Bigger"))
    wait_for("Smaller on again in the first", lambda: is_enabled(find(first, R.PUSH_BUTTON, "Smaller")))
    close_window(first)
    wait_for("the first window closed", lambda: message_window(app, subject) is None)

    # The floating actions: on screen only while the pointer is over the message; their Delete
    # deletes the message and closes its window.
    pane = wait_for("the reading pane", lambda: find(second, None, "Reading pane"))
    e = Atspi.Component.get_extents(pane, Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(e.x + e.width // 2, e.y - 20, "abs")  # over the toolbar
    wait_for("no capsule while the pointer is elsewhere", lambda: capsule_button(pane, "Delete") is None)
    Atspi.generate_mouse_event(e.x + e.width // 2, e.y + e.height // 2, "abs")
    for name in ["Delete", "Reply", "Reply All", "Forward"]:
        wait_for("the capsule's " + name, lambda: capsule_button(pane, name))
    shot("message-window-hover")
    click(capsule_button(pane, "Delete"))
    wait_for("the window closed by Delete", lambda: message_window(app, letter) is None)
    wait_for("the letter left the inbox", lambda: row(app, letter) is None)


def selected(node):
    return node is not None and node.get_state_set().contains(Atspi.StateType.SELECTED)


def on_screen(node, top):
    """Whether `node` and every node above it up to `top` is visible. (This toolkit does not keep
    the "showing" state of a widget shown after it was made.)"""
    while node is not None:
        if not node.get_state_set().contains(Atspi.StateType.VISIBLE):
            return False
        if node == top:
            return True
        node = node.get_parent()
    return False


def capsule_button(pane, name):
    """A button of the floating actions, while they are on screen."""
    return next((n for n in matching(pane, R.PUSH_BUTTON, name) if on_screen(n, pane)), None)


SHELVES = {}


def shelf_of(window):
    """The window's shelf (its grid of tiles, in its scroller), found once: a walk from the window's
    top crosses the whole message first. By its role: the main window's sidebar has a row of that
    name too, which a look made before the reading pane shows the shelf would find and keep."""
    if window not in SHELVES:
        found = find(window, R.SCROLL_PANE, "Attachments")
        if found is None:
            return None
        SHELVES[window] = found
    return SHELVES[window]


def tile(window, name):
    return next((t for t in find_all(shelf_of(window), None) if (t.get_name() or "").startswith(name + ", ")), None)


def preview_window(app, name):
    return next((w for w in windows(app) if w and w.get_name() == name and not is_message_window(w)), None)


def shown_item(window, title):
    """A menu item of the shelf's context menu while that menu is on screen (the menu keeps its
    last items when it closes: those must never be taken for a new menu's)."""
    return next((n for n in matching(window, R.MENU_ITEM, title) if on_screen(n, window)), None)


def choose_tiles(window, name, *more):
    """Selects the tile `name` with a click (which also gives it the keyboard), then adds the
    tiles `more` with Control+click; waits until exactly those are selected."""
    wait_for("no menu open", lambda: shown_item(window, "Preview Attachment") is None)
    pointer(wait_for("the tile " + name, lambda: tile(window, name)), "b1c")
    for other in more:
        Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.PRESS)
        pointer(tile(window, other), "b1c")
        Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.RELEASE)
    wanted = (name,) + more

    def chosen():
        names = [t.get_name().split(", ")[0] for t in find_all(shelf_of(window), None)
                 if ", " in (t.get_name() or "") and selected(t)]
        return sorted(names) == sorted(wanted)

    try:
        wait_for("the tiles %s selected" % (wanted,), chosen, timeout=20)
    except AssertionError:
        shot("shelf-not-selected")
        print("selected:", [t.get_name() for t in find_all(shelf_of(window), None) if selected(t)])
        raise


def menu_of(window, name, *more):
    """The shelf's context menu for the tiles, opened from the keyboard (the Menu key) as a user
    of the keyboard or of a screen reader would."""
    choose_tiles(window, name, *more)
    press(MENU)
    return wait_for("the menu of %s" % name, lambda: shown_item(window, "Preview Attachment"))


def alert_saying(app, words):
    """A window other than the main and message windows with a label holding `words`."""
    main = main_window(app)
    for w in windows(app):
        if w is None or w == main or is_message_window(w):
            continue
        if any(words in (label.get_name() or "") for label in find_all(w, R.LABEL)):
            return w
    return None


def choose(window, title):
    click(wait_for(title, lambda: shown_item(window, title)))
    wait_for("the menu closed", lambda: shown_item(window, title) is None)


def case_shelf(app):
    subject = "Twelve attachments"
    window = open_by_double_click(app, subject)
    wait_for("twelve tiles", lambda: tile(window, "table-12.csv"))
    assert find(window, R.LABEL, "12 Attachments"), "the header counts the files"
    save_all = find(window, R.PUSH_BUTTON, "Save All")
    assert save_all.get_description() == "Save all 12 attachments to a folder", save_all.get_description()
    shot("message-window-shelf")

    # The context menu previews the picture in our own window.
    menu_of(window, "checkerboard.png")
    choose(window, "Preview Attachment")
    preview = wait_for("the picture's preview", lambda: preview_window(app, "checkerboard.png"))
    wait_for("the picture", lambda: find(preview, None, "Image preview"))
    shot("shelf-preview-image")
    close_window(preview)
    wait_for("the preview closed", lambda: preview_window(app, "checkerboard.png") is None)

    # The PDF: its pages drawn by poppler; Space opens and closes the preview.
    choose_tiles(window, "brochure.pdf")
    press(SPACE)
    preview = wait_for("the PDF's preview", lambda: preview_window(app, "brochure.pdf"))
    wait_for("its first page", lambda: find(preview, None, "Page 1"))
    shot("shelf-preview-pdf")
    press(SPACE)
    wait_for("the PDF preview closed", lambda: preview_window(app, "brochure.pdf") is None)

    # Saving one: written for the user alone, and never over a file that is already there.
    menu_of(window, "table-05.csv")
    choose(window, "Save Attachment…")
    saved = os.path.join(SAVED, "table-05.csv")
    wait_for("the saved table", lambda: os.path.exists(saved))
    assert stat.S_IMODE(os.stat(saved).st_mode) == 0o600, oct(os.stat(saved).st_mode)
    with open(saved) as f:
        assert f.read() == "a,b\n1,5\n"
    menu_of(window, "notes.txt")
    choose(window, "Save Attachment…")
    # The panel answered with a name that is taken, without asking to replace it: refused, said.
    alert = wait_for("the alert that the file is there", lambda: alert_saying(app, "File exists"))
    # (The dialog's response buttons read their label twice in this toolkit: "OK OK".)
    click(next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith("OK")))
    wait_for("the alert gone", lambda: alert_saying(app, "File exists") is None)
    with open(os.path.join(SAVED, "notes.txt")) as f:
        assert f.read() == "the user's own notes\n", "the user's file was replaced"

    # A "photo" whose bytes are a script is saved, never handed to a program.
    menu_of(window, "holiday-photo.jpg")
    choose(window, "Open Attachment")
    script = os.path.join(SAVED, "holiday-photo.jpg")
    wait_for("the script saved instead", lambda: os.path.exists(script))
    assert stat.S_IMODE(os.stat(script).st_mode) & 0o111 == 0
    # A table is handed to the desktop's program for it: Return on its tile.
    choose_tiles(window, "table-06.csv")
    press(RETURN)
    wait_for("the table opened", lambda: any(line.startswith("open ") and line.endswith("table-06.csv")
                                             for line in launched()))
    assert not any(line.startswith("open ") and line.endswith("holiday-photo.jpg") for line in launched()), launched()

    # The menu of two selected tiles of twelve counts them and offers all twelve.
    menu_of(window, "table-07.csv", "table-08.csv")
    for name in ["Open 2 Attachments", "Preview Attachment", "Save 2 Attachments…", "Save All Attachments…"]:
        assert shown_item(window, name), name
    assert shown_item(window, "Open Attachment") is None
    shot("shelf-menu")
    choose(window, "Save All Attachments…")
    # All twelve in the folder, none over a file that was there: those get a free name.
    wait_for("all twelve saved", lambda: os.path.exists(os.path.join(SAVED, "table-12.csv")))
    wait_for("the user's notes kept", lambda: os.path.exists(os.path.join(SAVED, "notes 2.txt")))
    with open(os.path.join(SAVED, "notes.txt")) as f:
        assert f.read() == "the user's own notes\n", "the user's file was replaced"
    with open(os.path.join(SAVED, "table-05 2.csv")) as f:
        assert f.read() == "a,b\n1,5\n"
    for name in os.listdir(SAVED):
        assert stat.S_IMODE(os.stat(os.path.join(SAVED, name)).st_mode) & 0o111 == 0, name
    assert not any(line.startswith("open ") and "holiday-photo" in line for line in launched()), launched()

    # The reading pane's shelf: its preview goes when a conversation takes the message's place.
    close_window(window)
    wait_for("the message window closed", lambda: message_window(app, subject) is None)
    main = main_window(app)
    pointer(wait_for("the row " + subject, lambda: row(app, subject)), "b1c")
    wait_for("the pane's shelf", lambda: tile(main, "checkerboard.png"))
    choose_tiles(main, "checkerboard.png")
    press(SPACE)
    wait_for("the pane's preview", lambda: preview_window(app, "checkerboard.png"))
    # (The preview stands over the list: the conversation is selected as a test.)
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-select-subject",
                    "[<'Re: Picnic plans'>]", "{}"], check=True, stdout=subprocess.DEVNULL)
    try:
        wait_for("the preview closed with its shelf", lambda: preview_window(app, "checkerboard.png") is None)
    except AssertionError:
        shot("shelf-preview-left-open")
        raise


def case_shelf_pdf_bounds(app):
    """A PDF of thirty pages of 14,400 points (a few KB): the preview draws each page no larger than
    its bound and stops at its bound of all pages, telling the rest as more pages. A picture that
    declares 900 million pixels is refused before it is decoded."""
    window = open_by_double_click(app, "Poster proofs")
    choose_tiles(window, "poster.pdf")
    press(SPACE)
    preview = wait_for("the PDF's preview", lambda: preview_window(app, "poster.pdf"))
    first = wait_for("its first page", lambda: find(preview, None, "Page 1"))
    e = Atspi.Component.get_extents(first, Atspi.CoordType.WINDOW)
    # 4 million pixels a page: 2,000 a side for a square page (a card's border around it).
    assert e.width <= 2010 and e.height <= 2010, (e.width, e.height)
    assert e.width >= 1900, (e.width, e.height)
    more = wait_for("the pages left out", lambda: find(preview, R.LABEL, "20 more pages: open the file to read them"))
    assert more
    assert find(preview, None, "Page 10") and find(preview, None, "Page 11") is None
    shot("shelf-preview-pdf-bounded")
    press(SPACE)
    wait_for("the PDF preview closed", lambda: preview_window(app, "poster.pdf") is None)

    # A PNG of a few hundred bytes whose header says 30,000 x 30,000: refused before it is
    # decoded, the file named with its size and "Open" instead.
    choose_tiles(window, "huge.png")
    press(SPACE)
    preview = wait_for("the picture's preview", lambda: preview_window(app, "huge.png"))
    wait_for("no preview of it", lambda: find(preview, R.PUSH_BUTTON, "Open"))
    assert find(preview, None, "Image preview") is None
    shot("shelf-preview-huge-picture")
    press(SPACE)
    wait_for("the picture's preview closed", lambda: preview_window(app, "huge.png") is None)


def case_card_files(app):
    """A conversation's card files, through the reading pane's page: the keyboard reaches them (the
    web view says which file it is on and whether it is selected), Space previews one in the
    shelf's window, the Menu key opens the shelf's menu for the selection (one file, then two), a
    file is saved from it, and a press on a file drags it out while the page keeps working."""
    dismiss_start_sheets(app)
    main = main_window(app)
    select_subject("Re: Picnic plans")
    view = wait_for("the conversation", lambda: next(
        (n for n in find_all(main, None, "Message") if (n.get_description() or "").startswith("Selected message")),
        None))
    time.sleep(1)
    spoken = lambda: view.get_description() or ""

    def tab_to(name):
        """Into the page (a click on the line above the cards), then along it with Tab to a file."""
        e = Atspi.Component.get_extents(view, Atspi.CoordType.SCREEN)
        Atspi.generate_mouse_event(e.x + 40, e.y + 14, "b1c")
        # (The page's focused state is not told again once another window was closed over it
        # with no window manager to hand the focus back; the keys reach it all the same.)
        time.sleep(0.5)
        for _ in range(30):
            if spoken().startswith(name + ", "):
                return
            press(0xff09)  # Tab
            time.sleep(0.25)
        raise AssertionError("Tab never reached %s: %s" % (name, spoken()))

    tab_to("lake.png")
    assert spoken().endswith("attachment 1 of 3"), spoken()
    assert ", selected" not in spoken(), spoken()
    shot("card-files-focused")

    # Space: the file alone is selected and previewed in the shelf's window.
    press(SPACE)
    preview = wait_for("the picture's preview", lambda: preview_window(app, "lake.png"))
    wait_for("the picture", lambda: find(preview, None, "Image preview"))
    wait_for("lake.png selected", lambda: ", selected" in spoken())
    shot("card-files-preview")
    press(SPACE)  # the preview's own key closes it
    wait_for("the preview closed", lambda: preview_window(app, "lake.png") is None)

    # Right: the next file, selected alone; the Menu key gives the shelf's menu for it.
    tab_to("lake.png")
    press(0xff53)  # Right
    wait_for("route.txt selected", lambda: spoken().startswith("route.txt, ") and ", selected" in spoken())
    press(MENU)
    wait_for("the menu", lambda: shown_item(main, "Preview Attachment"))
    for name in ["Open Attachment", "Save Attachment…", "Save All Attachments…"]:
        assert shown_item(main, name), name
    shot("card-files-menu")
    choose(main, "Save Attachment…")
    saved = os.path.join(SAVED, "route.txt")
    wait_for("the saved file", lambda: os.path.exists(saved))
    with open(saved) as f:
        assert f.read() == "Left at the mill, then along the water.\n"

    # Shift+Right: two selected; the menu counts them and still offers all three.
    tab_to("route.txt")
    press(0xff53, SHIFT_L_KEYCODE)
    try:
        wait_for("snacks.csv selected", lambda: spoken().startswith("snacks.csv, ") and ", selected" in spoken())
    except AssertionError:
        shot("card-files-extend")
        print("the page says:", spoken())
        raise
    press(MENU)
    wait_for("the menu of two", lambda: shown_item(main, "Open 2 Attachments"))
    assert shown_item(main, "Save 2 Attachments…") and shown_item(main, "Save All Attachments…")
    press(ESCAPE)
    wait_for("the menu closed", lambda: shown_item(main, "Open 2 Attachments") is None)

    # The pointer on route.txt (where the page lays it out in this view: its rectangle is the
    # page's alone): a right click gives the menu of the two selected.
    e = Atspi.Component.get_extents(view, Atspi.CoordType.SCREEN)
    start = (e.x + 278, e.y + 409)
    Atspi.generate_mouse_event(start[0], start[1], "b3c")
    try:
        wait_for("the menu of two by the pointer", lambda: shown_item(main, "Open 2 Attachments"), timeout=10)
    except AssertionError:
        shot("card-files-right-click")
        raise
    press(ESCAPE)
    wait_for("the menu closed", lambda: shown_item(main, "Open 2 Attachments") is None)

    # A press on route.txt dragged away: both selected files are offered from the private drag
    # folder, and no text of the page is selected by the drag; the page still selects afterwards.
    drags = os.path.join(CACHE, "pelwyn-drag")
    before = set(os.listdir(drags)) if os.path.isdir(drags) else set()
    drag(start, (start[0] - 500, start[1] + 160))

    def offered():
        if not os.path.isdir(drags):
            return False
        return any(os.path.exists(os.path.join(drags, d, "snacks.csv")) and
                   os.path.exists(os.path.join(drags, d, "route.txt"))
                   for d in set(os.listdir(drags)) - before)
    try:
        wait_for("the dragged files offered", offered, timeout=10)
    except AssertionError:
        shot("card-files-drag")
        raise
    time.sleep(1.5)  # (the cancelled drag's icon goes back first)
    # A click on snacks.csv (laid out under lake.png) selects it alone.
    Atspi.generate_mouse_event(e.x + 116, e.y + 438, "b1c")
    wait_for("snacks.csv focused after the drag",
             lambda: spoken().startswith("snacks.csv, ") and ", selected" in spoken(), timeout=10)
    time.sleep(0.5)  # (the click comes to the program just after the press that focused the file)
    # Selected alone: the menu is that of one file.
    press(MENU)
    try:
        wait_for("the menu of one after the drag", lambda: shown_item(main, "Open Attachment"), timeout=10)
    finally:
        shot("card-files-after-drag")
    press(ESCAPE)


def select_subject(subject):
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-select-subject",
                    "[<'%s'>]" % subject, "{}"], check=True, stdout=subprocess.DEVNULL)


def probe(pdf, picture=None):
    command = [os.environ["PELWYN_PDF_PROBE"], pdf] + ([picture] if picture else [])
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    pages, _, text = out.partition("\n")
    return int(pages), text


def print_once(window, how="button"):
    """Prints from `window` by its Print button, Control+P ("keys") or the main menu's Print…
    ("menu", the main window)."""
    if os.path.exists(PRINTED):
        os.remove(PRINTED)
    if how == "button":
        click(find(window, R.PUSH_BUTTON, "Print"))
    elif how == "keys":
        press_with([CONTROL_L_KEYCODE], ord("p"))
    else:
        mouse_click(find(window, R.PUSH_BUTTON, "Main Menu"))
        click(wait_for("the main menu's Print…", lambda: find(window.get_application(), R.MENU_ITEM, "Print…")))
    wait_for("the printed PDF", lambda: os.path.exists(PRINTED) and os.path.getsize(PRINTED) > 0
             and open(PRINTED, "rb").read().rstrip().endswith(b"%%EOF"), timeout=60)


def shows_conversation(window):
    """The window shows a conversation: its page says which card is selected."""
    return any((n.get_description() or "").startswith("Selected message") for n in find_all(window))


def print_window(app, subject, shot_name, page_text=None, conversation=False, how="button"):
    """Prints the message from its window; with `page_text`, again until the page itself was
    printed (before its page has loaded a message prints as plain text)."""
    window = open_by_double_click(app, subject)
    if conversation:
        wait_for("the conversation", lambda: shows_conversation(window))
    wait_for("Print enabled", lambda: is_enabled(find(window, R.PUSH_BUTTON, "Print")))
    for attempt in range(10):
        time.sleep(1.5)
        print_once(window, how)
        if page_text is None or page_text in probe(PRINTED)[1]:
            break
    folder = os.environ.get("PELWYN_SHOTS")
    picture = os.path.join(folder, shot_name + ".png") if folder else None
    if folder:
        os.makedirs(folder, exist_ok=True)
    result = probe(PRINTED, picture)
    close_window(window)
    wait_for("the window closed", lambda: message_window(app, subject) is None)
    return result


def case_print(app):
    # The HTML page, with its print header block at the top.
    pages, text = print_window(app, "Twelve attachments", "print-html-page1", page_text="attached & ready")
    for part in ["From:", "Deniz Aksoy <deniz@shelf.test>", "Subject:", "Twelve attachments", "To:", "Elif Yıldırım",
                 "Cc:", "Mert Kaya", "attached & ready."]:
        assert part in text, (part, text)
    # A conversation: the selected message's own page with its header, none of the other's text.
    pages, text = print_window(app, "Re: Picnic plans", "print-conversation-page1", page_text="blue blanket",
                               conversation=True)
    for part in ["From:", "Ayşe Demir <ayse@shelf.test>", "Subject:", "Re: Picnic plans",
                 "Bring the blue blanket & the kite."]:
        assert part in text, (part, text)
    assert "meet at noon" not in text, text
    assert pages == 1, pages
    # A plain-text letter, by Control+P in its window: the header rows, then the body over several
    # pages.
    letter = "Long letter <draft> & notes"
    pages, text = print_window(app, letter, "print-text-page1", how="keys")
    assert pages > 5, pages
    for part in ["From:", "Mert Kaya <mert@shelf.test>", "Subject:", letter, "Line 1 of", "Line 600 of",
                 "Yours, Mert"]:
        assert part in text, (part, text[:400])
    # The main window prints the message it shows, from its menu and by Control+P.
    pointer(wait_for("the row " + letter, lambda: row(app, letter)), "b1c")
    wait_for("the letter in the reading pane", lambda: find(main_window(app), R.LABEL, letter))
    for how in ("menu", "keys"):
        print_once(main_window(app), how)
        pages, text = probe(PRINTED)
        assert letter in text and "Yours, Mert" in text and pages > 5, (how, pages, text[:200])


def overlaps(a, b):
    ea, eb = (Atspi.Component.get_extents(n, Atspi.CoordType.WINDOW) for n in (a, b))
    return ea.x < eb.x + eb.width and eb.x < ea.x + ea.width and ea.y < eb.y + eb.height and eb.y < ea.y + ea.height


def case_shelf_desktop(app):
    """Files handed to the desktop's own programs, as for a user (PELWYN_UI_DESKTOP): a PDF that no
    program here opens, opened from the main window's shelf (a click, then Return). The notice that
    says so stands clear of the shelf and goes by itself once read."""
    dismiss_start_sheets(app)
    subject = "Twelve attachments"
    pointer(wait_for("the row " + subject, lambda: row(app, subject)), "b1c")
    window = main_window(app)
    wait_for("the tile brochure.pdf", lambda: tile(window, "brochure.pdf"))
    choose_tiles(window, "brochure.pdf")
    press(RETURN)
    title = "No app can open “brochure.pdf”"
    notice = wait_for("the notice", lambda: find(window, None, title), brief=True)
    time.sleep(0.5)  # for the picture: the banner drawn in its place
    shot("shelf-desktop-notice")
    for name in ("checkerboard.png", "brochure.pdf", "notes.txt", "holiday-photo.jpg", "table-05.csv", "table-06.csv"):
        assert not overlaps(notice, tile(window, name)), "the notice covers " + name
    wait_for("the notice gone by itself", lambda: find(window, None, title) is None, timeout=30)


def case_print_dialog(app):
    """Printing through the print dialog itself (seeded with --desktop): Print to File proposes the
    message's subject as the file's name, in the user's Documents folder (the home folder here,
    which names none), not output.pdf in the program's working folder; Print writes it there."""
    letter = "Long letter <draft> & notes"
    window = open_by_double_click(app, letter)
    wait_for("Print enabled", lambda: is_enabled(find(window, R.PUSH_BUTTON, "Print")))
    click(find(window, R.PUSH_BUTTON, "Print"))
    dialog = wait_for("the print dialog", lambda: next((w for w in windows(app) if w and w.get_name() == "Print"), None))
    mouse_click(wait_for("Print to File", lambda: find(dialog, None, "Print to File")))
    time.sleep(1.0)  # for the picture: the file's name shown beside "File:"
    shot("print-dialog-to-file")
    # A dialog's button is named with its label twice over.
    click(wait_for("the dialog's Print", lambda: next(
        (b for b in find_all(dialog, R.PUSH_BUTTON) if (b.get_name() or "").replace("_", "").split(" ")[0] == "Print"
         and is_enabled(b)), None)))

    def printed_file():
        home = os.environ["HOME"]
        return next((os.path.join(home, n) for n in os.listdir(home)
                     if n.startswith("Long letter") and n.endswith(".pdf")
                     and open(os.path.join(home, n), "rb").read().rstrip().endswith(b"%%EOF")), None)

    pdf = wait_for("the PDF named after the subject in the home folder", printed_file, timeout=60)
    pages, text = probe(pdf)
    assert letter in text and pages > 5, (pages, text[:200])


def case_shelf_demo(app):
    why = "“Teklif_Q4_rev2.pdf” is an attachment of the demo mail, which has no files to open or save."
    # In the reading pane of a 1280-pixel window the reason is read whole.
    dismiss_start_sheets(app)
    STARTED.append(True)
    main = main_window(app)
    app_action("test-select-subject", "<'Teklif revizyonu — Q4 bakım sözleşmesi'>")
    wait_for("the attachment's tile in the reading pane", lambda: tile(main, "Teklif_Q4_rev2.pdf"))
    menu_of(main, "Teklif_Q4_rev2.pdf")
    choose(main, "Preview Attachment")
    wait_for("the reading pane's shelf saying why", lambda: find(main, R.LABEL, why), timeout=30)
    time.sleep(0.5)
    shot("shelf-demo-reading-pane")
    assert why not in cut_texts(), "the shelf's reason cut off in the reading pane"

    window = open_by_double_click(app, "Teklif revizyonu — Q4 bakım sözleşmesi")
    wait_for("the attachment's tile", lambda: tile(window, "Teklif_Q4_rev2.pdf"))
    menu_of(window, "Teklif_Q4_rev2.pdf")
    choose(window, "Preview Attachment")
    wait_for("the shelf saying why", lambda: find(window, R.LABEL, why), timeout=30)
    assert preview_window(app, "Teklif_Q4_rev2.pdf") is None, "a preview opened for a file that is not there"
    shot("shelf-demo-quick-look")
    assert why not in cut_texts(), "the shelf's reason cut off"
    menu_of(window, "Teklif_Q4_rev2.pdf")
    choose(window, "Save Attachment…")
    alert = wait_for("the alert saying why", lambda: alert_saying(app, why), timeout=30)
    shot("shelf-demo-save")
    assert not any("Attachment not found" in (label.get_name() or "") for label in find_all(alert, R.LABEL))


if __name__ == "__main__":
    run({"message_window_open": case_message_window_open, "message_windows_together": case_message_windows_together,
         "shelf": case_shelf, "shelf_pdf_bounds": case_shelf_pdf_bounds, "print": case_print,
         "shelf_demo": case_shelf_demo, "card_files": case_card_files, "shelf_desktop": case_shelf_desktop,
         "print_dialog": case_print_dialog})
