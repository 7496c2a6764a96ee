#!/usr/bin/python3
"""The add-calendar sheet over a store with one real account (on the suite's Dovecot, written by
pelwyn_ui_seed): opened from the sidebar's calendar menu, it lists the account with "Add
Calendars" and the desktop's online accounts; Return is Done; "Add Calendars" closes the sheet at
once and the outcome comes afterwards as a notice; Escape closes it too. Pictures go to
PELWYN_SHOTS."""
import os

from uilib import *

ESCAPE = 0xff1b
RETURN = 0xff0d
TITLE = "Add a Calendar Account"


def open_sheet(app):
    # A click that lands while the window is still settling after a sheet opens no menu: once more.
    for attempt in range(3):
        open_row_menu(app, "All Calendars")
        try:
            item = wait_for("the menu's add item", lambda: menu_item(app, "Add Calendar Account…"), timeout=10)
            break
        except AssertionError:
            if attempt == 2:
                raise
            press(ESCAPE)
    click(item)
    return wait_for("the add-calendar sheet", lambda: sheet(app, TITLE))


def closed(app):
    wait_for("the sheet closed", lambda: sheet(app, TITLE) is None)


def case_add_calendar(app):
    user = os.environ["PELWYN_TEST_USER"]
    win = wait_for("the main window", lambda: main_window(app))
    wait_for("the calendars in the sidebar", lambda: find(find(win, R.LIST, "Sidebar"), R.LIST_ITEM, "All Calendars"))

    page = open_sheet(app)
    wait_for("the account's row", lambda: find(sheet(app, TITLE), R.LABEL, user))
    page = sheet(app, TITLE)
    assert find(page, None, "From your mail accounts"), "the accounts' section"
    assert find(page, None, "Dovecot"), "the account's name"
    assert find(page, R.PUSH_BUTTON, "Add Calendars"), "its button: nothing is linked yet"
    assert find(page, None, "Add a mail account first.") is None, "a real account is listed"
    assert find(page, R.PUSH_BUTTON, "Open Online Accounts…"), "the other calendar accounts"
    faults = accessibility_faults(page)
    assert not faults, faults
    save_scene("add-calendar-sheet")

    # Return is Done.
    press(RETURN)
    closed(app)

    # "Add Calendars" closes the sheet at once; the outcome is a notice afterwards. The account's
    # domain has no calendar server this display's DNS can find.
    page = open_sheet(app)
    click(wait_for("Add Calendars", lambda: find(sheet(app, TITLE), R.PUSH_BUTTON, "Add Calendars")))
    closed(app)
    outcome = wait_for("the outcome's notice", lambda: next(
        (n for n in find_all(main_window(app), R.LABEL)
         if (n.get_name() or "") in ("No calendars found", "Couldn't add the calendars of " + user)), None), timeout=60)
    save_scene("add-calendar-outcome")
    shown = outcome.get_name()
    # Escape takes the notice away first.
    press(ESCAPE)
    wait_for("the notice gone", lambda: find(main_window(app), R.LABEL, shown) is None)

    # Still not linked: the row offers its button again; Escape closes the sheet.
    page = open_sheet(app)
    wait_for("the button again", lambda: find(sheet(app, TITLE), R.PUSH_BUTTON, "Add Calendars"))
    press(ESCAPE)
    closed(app)


run({"add_calendar": case_add_calendar})
