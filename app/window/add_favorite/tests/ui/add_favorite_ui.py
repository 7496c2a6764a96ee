#!/usr/bin/python3
"""The add-favourite sheet over the demo accounts, opened from the sidebar's mailbox menu: Cancel
and Escape leave the favourites as they were; a built-in favourite removed from the sidebar is
offered again, chosen by keyboard and shown again by Add;
the sheet fits a window 360 pixels wide. Pictures go to PELWYN_SHOTS."""
import time

from uilib import *

ESCAPE, RETURN, DOWN = 0xff1b, 0xff0d, 0xff54
TITLE = "Add Favourite Mailbox"
BUILT_IN = ["All Inboxes", "Flagged", "All Drafts", "All Sent", "All Junk", "All Trash"]


def sidebar(app):
    return find(main_window(app), R.LIST, "Sidebar")


def shown_favourites(app):
    names = [r.get_name() for r in sidebar_rows(sidebar(app))]
    return [n for n in BUILT_IN if n in names]


def open_sheet(app, row):
    for attempt in range(3):
        open_row_menu(app, row, "Add Favourite Mailbox…")
        item = menu_item(app, "Add Favourite Mailbox…")
        if item is not None:
            break
        press(ESCAPE)
    click(item)
    return wait_for("the add-favourite sheet", lambda: sheet(app, TITLE))


def picker(panel):
    return wait_for("the picker", lambda: find(panel, R.COMBO_BOX, "Mailbox:"))


def shows(node, text):
    return any(l.get_name() == text for l in find_all(node, R.LABEL))


def case_add_favorite(app):
    dismiss_start_sheets(app)
    wait_for("the built-in favourites", lambda: shown_favourites(app) == BUILT_IN)

    # Nothing chosen: Add waits; the sheet reads well; Cancel and Escape change nothing.
    panel = open_sheet(app, "All Inboxes")
    assert find(panel, R.LABEL, TITLE), "the sheet's title"
    assert shows(picker(panel), "Choose a mailbox")
    assert not is_enabled(find(panel, R.PUSH_BUTTON, "Add"))
    assert_readable(panel, "the add-favourite sheet")
    click(find(panel, R.PUSH_BUTTON, "Cancel"))
    wait_for("the sheet closed by Cancel", lambda: sheet(app, TITLE) is None)
    panel = open_sheet(app, "All Inboxes")
    press(RETURN)  # on the picker: opens its list, chooses nothing
    time.sleep(0.5)
    press(ESCAPE)  # closes the list
    time.sleep(0.3)
    press(ESCAPE)  # closes the sheet
    wait_for("the sheet closed by Escape", lambda: sheet(app, TITLE) is None)
    assert shown_favourites(app) == BUILT_IN
    # Taken back by another part of the program while open: the sheet goes, the window takes
    # input again, and the menu opens the sheet anew.
    open_sheet(app, "All Inboxes")
    app_action("test-dismiss-add-favorite")
    wait_for("the sheet closed when no longer asked for", lambda: sheet(app, TITLE) is None)
    wait_for("the window taking input again", lambda: is_enabled(find(main_window(app), R.LIST, "Sidebar")))
    open_sheet(app, "All Inboxes")
    click(find(sheet(app, TITLE), R.PUSH_BUTTON, "Cancel"))
    wait_for("the sheet closed by Cancel", lambda: sheet(app, TITLE) is None)

    # Flagged taken out of the sidebar is offered again, below a divider.
    open_row_menu(app, "Flagged", "Remove from Favourites")
    click(menu_item(app, "Remove from Favourites"))
    wait_for("Flagged hidden", lambda: "Flagged" not in shown_favourites(app))
    panel = open_sheet(app, "All Inboxes")
    box = picker(panel)
    toggle = find(box, R.PUSH_BUTTON, "Mailbox:")
    wait_for("the picker focused", lambda: focused(toggle))
    press(RETURN)
    time.sleep(0.8)
    # Down past the prompt and the divider rests on Flagged, the last entry.
    for _ in range(3):
        press(DOWN)
        time.sleep(0.2)
    press(RETURN)
    wait_for("Flagged chosen", lambda: shows(picker(sheet(app, TITLE)), "Flagged"))
    panel = sheet(app, TITLE)
    wait_for("Add enabled", lambda: is_enabled(find(sheet(app, TITLE), R.PUSH_BUTTON, "Add")))

    # At 360 pixels the sheet lies inside the window, its buttons whole.
    resize(360, 640)
    time.sleep(1.0)
    win = Atspi.Component.get_extents(main_window(app), Atspi.CoordType.SCREEN)
    for name in ("Cancel", "Add"):
        e = Atspi.Component.get_extents(find(sheet(app, TITLE), R.PUSH_BUTTON, name), Atspi.CoordType.SCREEN)
        assert win.x <= e.x and e.x + e.width <= win.x + win.width, (name, e.x, e.width, win.x, win.width)
    shot("add-favourite-sheet-360")
    resize(1280, 800)
    time.sleep(1.0)
    shot("add-favourite-sheet")

    click(find(sheet(app, TITLE), R.PUSH_BUTTON, "Add"))
    wait_for("the sheet closed by Add", lambda: sheet(app, TITLE) is None)
    wait_for("Flagged shown again", lambda: shown_favourites(app) == BUILT_IN)


if __name__ == "__main__":
    run({"add_favorite": case_add_favorite})
