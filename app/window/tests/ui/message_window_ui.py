#!/usr/bin/python3
"""Interface scenarios of the message window, its attachment shelf and printing, driven through the
accessibility tree.

The store (shelf_seed.cpp) holds a message with twelve attachments already on disk (a picture, a
PDF, text, a "photo" that is a shell script, eight tables) and a long plain-text letter. The file
panels answer with the test's folder (PELWYN_UI_SAVE_TO), files handed to the desktop are listed in
$XDG_CACHE_HOME/pelwyn-launched.txt, and printing writes PELWYN_PRINT_TO.
    message_window_ui.py message_window_open | shelf | print"""
import json
import os
import stat
import subprocess
import time

import uilib
from uilib import *  # noqa: F401,F403
from gi.repository import Atspi

RETURN, SPACE, ESCAPE = 0xff0d, 0x20, 0xff1b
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


def tile(window, name):
    shelf = find(window, None, "Attachments")
    return next((t for t in find_all(shelf, None) if (t.get_name() or "").startswith(name + ", ")), None)


def preview_window(app, name):
    return next((w for w in windows(app) if w and w.get_name() == name and not is_message_window(w)), None)


def case_shelf(app):
    subject = "Twelve attachments"
    window = open_by_double_click(app, subject)
    wait_for("twelve tiles", lambda: tile(window, "table-12.csv"))
    assert find(window, R.LABEL, "12 Attachments"), "the header counts the files"
    save_all = find(window, R.PUSH_BUTTON, "Save All")
    assert save_all.get_description() == "Save all 12 attachments to a folder", save_all.get_description()
    shot("message-window-shelf")

    # The context menu previews the picture in our own window.
    pointer(tile(window, "checkerboard.png"), "b3c")
    click(wait_for("Quick Look Attachment", lambda: find(app, R.MENU_ITEM, "Quick Look Attachment")))
    preview = wait_for("the picture's preview", lambda: preview_window(app, "checkerboard.png"))
    wait_for("the picture", lambda: find(preview, None, "Image preview"))
    shot("shelf-preview-image")
    close_window(preview)
    wait_for("the preview closed", lambda: preview_window(app, "checkerboard.png") is None)

    # The PDF: its pages drawn by poppler.
    pointer(tile(window, "brochure.pdf"), "b1c")
    press(SPACE)
    preview = wait_for("the PDF's preview", lambda: preview_window(app, "brochure.pdf"))
    wait_for("its first page", lambda: find(preview, None, "Page 1"))
    shot("shelf-preview-pdf")
    press(SPACE)
    wait_for("the PDF preview closed", lambda: preview_window(app, "brochure.pdf") is None)

    # Saving one: written for the user alone, and never over a file that is already there.
    pointer(tile(window, "table-05.csv"), "b3c")
    click(wait_for("Save Attachment…", lambda: find(app, R.MENU_ITEM, "Save Attachment…")))
    saved = os.path.join(SAVED, "table-05.csv")
    wait_for("the saved table", lambda: os.path.exists(saved))
    assert stat.S_IMODE(os.stat(saved).st_mode) == 0o600, oct(os.stat(saved).st_mode)
    with open(saved) as f:
        assert f.read() == "a,b\n1,5\n"
    pointer(tile(window, "notes.txt"), "b3c")
    click(wait_for("Save Attachment…", lambda: find(app, R.MENU_ITEM, "Save Attachment…")))
    time.sleep(1.0)
    with open(os.path.join(SAVED, "notes.txt")) as f:
        assert f.read() == "the user's own notes\n", "the user's file was replaced"

    # A "photo" whose bytes are a script is saved, never handed to a program.
    pointer(tile(window, "holiday-photo.jpg"), "b3c")
    click(wait_for("Open Attachment", lambda: find(app, R.MENU_ITEM, "Open Attachment")))
    script = os.path.join(SAVED, "holiday-photo.jpg")
    wait_for("the script saved instead", lambda: os.path.exists(script))
    assert stat.S_IMODE(os.stat(script).st_mode) & 0o111 == 0
    time.sleep(0.5)
    assert not any(line.startswith("open ") and line.endswith("holiday-photo.jpg") for line in launched()), launched()


def probe(pdf, picture=None):
    command = [os.environ["PELWYN_PDF_PROBE"], pdf] + ([picture] if picture else [])
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    pages, _, text = out.partition("\n")
    return int(pages), text


def print_once(window):
    if os.path.exists(PRINTED):
        os.remove(PRINTED)
    click(find(window, R.PUSH_BUTTON, "Print"))
    wait_for("the printed PDF", lambda: os.path.exists(PRINTED) and os.path.getsize(PRINTED) > 0
             and open(PRINTED, "rb").read().rstrip().endswith(b"%%EOF"), timeout=60)


def print_window(app, subject, shot_name, page_text=None):
    """Prints the message from its window; with `page_text`, again until the page itself was
    printed (before its page has loaded a message prints as plain text)."""
    window = open_by_double_click(app, subject)
    wait_for("Print enabled", lambda: is_enabled(find(window, R.PUSH_BUTTON, "Print")))
    for attempt in range(10):
        time.sleep(1.5)
        print_once(window)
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
    # A plain-text letter: the header rows, then the body over several pages.
    pages, text = print_window(app, "Long letter <draft> & notes", "print-text-page1")
    assert pages > 5, pages
    for part in ["From:", "Mert Kaya <mert@shelf.test>", "Subject:", "Long letter <draft> & notes", "Line 1 of",
                 "Line 600 of", "Yours, Mert"]:
        assert part in text, (part, text[:400])


if __name__ == "__main__":
    run({"message_window_open": case_message_window_open, "shelf": case_shelf, "print": case_print})
