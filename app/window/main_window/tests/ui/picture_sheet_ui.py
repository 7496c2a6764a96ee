#!/usr/bin/python3
"""The picture editor over the main window, read and driven through the accessibility tree as a
user would (run by run-ui.sh beside a Pelwyn in screenshot mode, scene "image-editor"):
    picture_sheet_ui.py CASE
edit    the scene's picture opens in the editor over the main window; a red stroke drawn across
        it and Done write a new picture into the edited-pictures folder, the picture handed in
        stays as it was, and the main window takes input again;
cancel  Escape closes the editor without writing anything."""
import glob
import os

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf

import uilib
from uilib import *  # noqa: F401,F403

ESCAPE = 0xff1b
EDITED = os.path.join(os.environ["XDG_CACHE_HOME"], "pelwyn", "Edited Attachments")
SOURCE = os.path.join(os.environ["XDG_RUNTIME_DIR"], "Pelwyn", "Lake Como.jpg")


def editor(app):
    return window_named(app, "Edit Image")


def red_pixels(path):
    """How many pixels of every fourth row and column are the first pen's red."""
    picture = GdkPixbuf.Pixbuf.new_from_file(path)
    data = picture.get_pixels()
    stride, channels = picture.get_rowstride(), picture.get_n_channels()
    count = 0
    for y in range(0, picture.get_height(), 4):
        row = y * stride
        for x in range(0, picture.get_width(), 4):
            at = row + x * channels
            if data[at] > 200 and data[at + 1] < 110 and data[at + 2] < 100:
                count += 1
    return picture.get_width(), picture.get_height(), count


def opened(app):
    sheet_window = wait_for("the picture editor", lambda: editor(app), timeout=60)
    done = wait_for("Done, once the picture is read",
                    lambda: next((b for b in find_all(sheet_window, R.PUSH_BUTTON, "Done") if is_enabled(b)), None))
    tools = find(sheet_window, None, "Tool")
    assert tools and find(tools, None, "Draw") and find(tools, None, "Crop"), \
        "the editor has its tools, in a group a screen reader names"
    return sheet_window, done


def edit(app):
    sheet_window, done = opened(app)
    with open(SOURCE, "rb") as f:
        source = f.read()
    assert not glob.glob(os.path.join(EDITED, "*", "*")), "nothing is written before Done"
    undo = find(sheet_window, R.PUSH_BUTTON, "Undo")
    assert not is_enabled(undo), "nothing to undo yet"
    # A stroke across the middle of the picture, which fills the canvas's height in the middle.
    e = Atspi.Component.get_extents(sheet_window, Atspi.CoordType.SCREEN)
    middle = (e.x + e.width // 2, e.y + e.height // 2)
    drag((middle[0] - 150, middle[1]), (middle[0] + 150, middle[1] + 10))
    wait_for("Undo, for the stroke", lambda: is_enabled(undo))
    shot("picture-sheet-stroke")
    click(done)
    wait_for("the editor closed", lambda: editor(app) is None)
    written = wait_for("the edited picture", lambda: glob.glob(os.path.join(EDITED, "*", "*")))
    assert len(written) == 1, written
    assert os.path.basename(written[0]) == "Lake Como.jpg", written
    assert os.stat(os.path.dirname(written[0])).st_mode & 0o777 == 0o700, "the edited picture's folder is private"
    width, height, red = red_pixels(written[0])
    print("edited picture", width, "x", height, "with", red, "red samples")
    assert (width, height) == (1600, 1200), "the default size keeps the picture's pixels"
    assert red > 100, "the stroke is in the written picture"
    # The scene's picture itself is unchanged (the demo picture has no red at all).
    with open(SOURCE, "rb") as f:
        assert f.read() == source, "the picture handed in is left as it was"
    # The main window takes input again, and the editor does not come back.
    wait_for("the main window usable", lambda: is_enabled(find(main_window(app), R.LIST, "Sidebar")))
    assert editor(app) is None


def cancel(app):
    opened(app)
    press(ESCAPE)
    wait_for("the editor closed", lambda: editor(app) is None)
    wait_for("the main window usable", lambda: is_enabled(find(main_window(app), R.LIST, "Sidebar")))
    assert not glob.glob(os.path.join(EDITED, "*", "*")), "a cancelled edit writes nothing"


run({"edit": edit, "cancel": cancel})
