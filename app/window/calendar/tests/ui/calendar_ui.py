#!/usr/bin/python3
"""Interface scenarios of the calendar screen and the contacts window, read and driven through
the accessibility tree as a user would (run by run-ui.sh beside a running Pelwyn):
    calendar_ui.py CASE
keys        screenshot mode: a day and a day column by Tab and Return, Escape in the contacts
            search field;
views       screenshot mode: the month, week and day views, the new-event popover, an event's
            details and the contacts window (pictures for people to look at, light or dark);
events      an event made by dragging in the week view of the system calendar and changed in
            its popover;
repeat      an event made to repeat weekly on Radicale, one occurrence deleted and then this and
            the following ones;
invitation  an invitation answered from the bar of its message in the reading pane, the REPLY
            reaching the organiser;
invitees    the invitee line of the new-event popover completed from a correspondent of the
            synced inbox, by name and by address; the event's meeting link and a link of its
            notes copied from its details;
contacts    a contact made, opened, edited and saved in the system address book, and a save the
            book refuses that keeps what was typed."""
import gi
import glob
import itertools
import json
import os
import subprocess
import time

import uilib
from uilib import *  # noqa: F401,F403
from gi.repository import Atspi

SCHEME = os.environ.get("PELWYN_COLOR_SCHEME", "light")

# The calendar's views keep many nodes in the tree: the searches here skip what is hidden.


def find_all(node, role=None, name=None, limit=None):
    """The visible nodes under `node` with the role and name (the calendar keeps its other
    views' widgets hidden)."""
    return list(itertools.islice(matching(node, role, name, visible_only=True), limit))


def find(node, role=None, name=None):
    found = find_all(node, role, name, limit=1) if node else []
    return found[0] if found else None


_MAIN = []


def main_window(app):
    """The window that holds the sidebar, found once."""
    if _MAIN:
        return _MAIN[0]
    for w in windows(app):
        if w and find(w, R.LIST, "Sidebar"):
            _MAIN.append(w)
            return w
    return None


def text_of(entry):
    return Atspi.Text.get_text(entry, 0, Atspi.Text.get_character_count(entry))
ESCAPE = 0xff1b
DELETE = 0xff08  # BackSpace: the keyboard's delete key


def seed():
    values = {}
    path = os.path.join(os.environ["XDG_CACHE_HOME"], "calendar-seed.env")
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value
    return values


def toggle(app, name):
    view = find(main_window(app), R.PANEL, "View")
    return find(view, R.PUSH_BUTTON, name) if view else None


def pressed(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.CHECKED) or states.contains(Atspi.StateType.PRESSED)


def extents(node):
    # GTK reports positions in its window's coordinates only.
    return Atspi.Component.get_extents(node, Atspi.CoordType.WINDOW)


def centre(node):
    e = extents(node)
    return e.x + e.width // 2, e.y + e.height // 2


def choose_mode(app, name):
    button = wait_for("the " + name + " button", lambda: toggle(app, name))
    click(button)
    wait_for(name + " chosen", lambda: pressed(toggle(app, name)))


def select_row(app, name):
    sidebar = find(main_window(app), R.LIST, "Sidebar")
    names = [r.get_name() for r in sidebar_rows(sidebar)]
    Atspi.Selection.select_child(sidebar, names.index(name))


def on_screen(node):
    """Whether the node has a place in the visible part of its window."""
    try:
        e = extents(node)
    except gi.repository.GLib.Error:
        return False
    return e.width > 0 and e.height > 0 and e.x + e.width > 0 and e.y + e.height > 60 and e.y < 760


def events_named(app, title):
    """The event blocks and chips showing `title` (each named with its title and its day)."""
    return [n for n in find_all(main_window(app), R.PUSH_BUTTON) if on_screen(n)
            and (n.get_name() or "").startswith(title + ", ")]


def popover_button(app, name):
    """A button of an open popover, or of the window, that can be pressed now (pressed through its
    action: a popover's coordinates are not the screen's)."""
    return next((b for b in find_all(app, R.PUSH_BUTTON, name) if sensitive(b) and visible(b) and actionable(b)), None)


def alert_button(app, title):
    """A button of an alert (its name is its label twice over)."""
    for window in windows(app):
        for b in find_all(window, R.PUSH_BUTTON) if window else []:
            if (b.get_name() or "").startswith(title) and actionable(b):
                return b
    return None


def actionable(node):
    """Whether the node can be pressed through its action (a menu button's outer box cannot)."""
    try:
        return Atspi.Action.get_n_actions(node) > 0
    except Exception:
        return False


def visible(node):
    try:
        e = extents(node)
    except gi.repository.GLib.Error:
        return False
    return e.width > 0 and e.height > 0


def double_click(node):
    x, y = centre(node)
    Atspi.generate_mouse_event(x, y, "b1d")


def single_click(node):
    x, y = centre(node)
    Atspi.generate_mouse_event(x, y, "b1c")


def focused(node):
    return node.get_state_set().contains(Atspi.StateType.FOCUSED)


def set_entry(entry, text):
    """Types `text` into the field in place of what it holds, as a user would: Tab until the field
    has the keyboard (coordinates inside a popover are not the screen's), then select all and type."""
    for _ in range(30):
        if focused(entry):
            break
        press(0xff09)  # Tab
        time.sleep(0.15)
    assert focused(entry), "the field " + (entry.get_name() or "") + " never had the keyboard"
    press_ctrl_a()
    time.sleep(0.1)
    type_text(text)
    time.sleep(0.3)


def press_ctrl_a():
    Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.PRESS)
    Atspi.generate_keyboard_event(ord("a"), None, Atspi.KeySynthType.SYM)
    Atspi.generate_keyboard_event(CONTROL_L_KEYCODE, None, Atspi.KeySynthType.RELEASE)


def menu_choice(app, title):
    item = wait_for("the menu item " + title, lambda: find(app, R.MENU_ITEM, title) or find(app, R.RADIO_MENU_ITEM, title)
                    or find(app, R.CHECK_MENU_ITEM, title))
    click(item)


def toplevel_of(node):
    """The window `node` is in."""
    while node.get_parent() is not None and node.get_parent().get_role() != R.APPLICATION:
        node = node.get_parent()
    return node


def close_without_complaint(app):
    """Closes the main window with the calendar's views in it: no toolkit complaint as their
    widgets go, and the close comes to an end (a view's teardown cannot keep it going)."""
    click(uilib.find(main_window(app), R.PUSH_BUTTON, "Close"))
    wait_for("the main window closed", lambda: uilib.main_window(app) is None if application() else True)
    # One more round trip: the window's teardown ran before the program answered it.
    application()
    with open(os.path.join(os.environ["XDG_CACHE_HOME"], "pelwyn.log"), errors="replace") as f:
        log = f.read()
    assert "Gtk-CRITICAL" not in log, log[-3000:]


# MARK: Views, in screenshot mode

def headers_over_columns(app):
    """Each day's header stands exactly over its day column, today's and those with all-day
    events included, with the scroll bar overlaid or beside the columns."""
    columns = {c.get_name(): extents(c) for c in day_columns(app)}
    # The time grid: the header row and the hours' scroller (the month grid has days of these names too).
    grid = find(main_window(app), None, "Hours").get_parent()
    headers = [(n.get_name(), extents(n)) for n in find_all(grid, R.PANEL)
               if n.get_name() in columns and 0 < extents(n).height < 1000 and extents(n).width > 0]
    assert sorted(name for name, _ in headers) == sorted(columns), [name for name, _ in headers]
    for name, header in headers:
        column = columns[name]
        # (What a header reports leaves out its padding of 4 at each side.)
        assert abs(header.x - 4 - column.x) <= 1 and abs(header.width + 8 - column.width) <= 1, \
            "%s: header at %d, %d wide; column at %d, %d wide" % (name, header.x, header.width, column.x, column.width)


def case_views(app):
    wait_for("the calendar screen", lambda: toggle(app, "Month"))
    choose_mode(app, "Month")
    time.sleep(1.0)
    shot("calendar-month-" + SCHEME)
    assert_readable(main_window(app), "the month view")
    choose_mode(app, "Week")
    time.sleep(1.0)
    shot("calendar-week-" + SCHEME)
    assert_readable(main_window(app), "the week view")
    headers_over_columns(app)
    # An event's details beside its block. Its name says its day as well: a listener going
    # through the week hears which day each event is on.
    block = wait_for("an event block", lambda: next(iter(events_named(app, "Client workshop")), None))
    assert block.get_name().startswith("Client workshop, ") and len(block.get_name()) > len("Client workshop, "), \
        block.get_name()
    double_click(block)
    wait_for("the details", lambda: popover_button(app, "Delete Event…"))
    time.sleep(0.8)
    shot("calendar-details-" + SCHEME)
    assert_readable(main_window(app), "an event's details")
    press(ESCAPE)
    wait_for("the details closed", lambda: popover_button(app, "Delete Event…") is None)
    choose_mode(app, "Day")
    time.sleep(1.0)
    shot("calendar-day-" + SCHEME)
    assert_readable(main_window(app), "the day view")
    close_without_complaint(app)


def case_views_more(app):
    """The new-event popover and the contacts window, in screenshot mode (the views' scenario
    in two halves, each well inside its minute on two busy cores)."""
    wait_for("the calendar screen", lambda: toggle(app, "Month"))
    choose_mode(app, "Week")
    # The toolbar's New Event opens the popover under its button.
    click(find(main_window(app), R.PUSH_BUTTON, "New Event"))
    wait_for("the new-event popover", lambda: popover_button(app, "Reminder"))
    time.sleep(0.8)
    shot("calendar-new-event-" + SCHEME)
    assert_readable(main_window(app), "the new-event popover")
    press(ESCAPE)
    wait_for("the popover closed", lambda: popover_button(app, "Reminder") is None)
    # The contacts window beside its row, on a contact's card.
    select_row(app, "All Contacts")
    contacts = wait_for("the contacts window", lambda: find(app, R.LIST, "Contacts"))
    wait_for("the contacts listed", lambda: Atspi.Selection.get_n_selected_children(contacts) >= 0
             and find_all(contacts, R.LIST_ITEM))
    Atspi.Selection.select_child(contacts, 0)
    wait_for("a card", lambda: popover_button(app, "Edit"))
    time.sleep(0.8)
    shot("contacts-" + SCHEME)
    assert_readable(toplevel_of(contacts), "the contacts window")
    close_without_complaint(app)


def shown_day_nodes(app, tall=False):
    """The day cells (or, `tall`, the day columns) of the view shown."""
    return [n for n in find_all(main_window(app), R.FILLER)
            if "," in (n.get_name() or "") and (extents(n).height > 1000) == tall]


def tab_to_day(app, tall=False):
    """Presses Tab until a day cell (or day column) holds the keyboard focus, and gives it. The
    days are found once and only they are asked after each Tab: a walk of the whole window after
    every press took most of the case's time."""
    days = wait_for("the days of the view", lambda: shown_day_nodes(app, tall))
    for _ in range(60):
        day = next((d for d in days if focused(d)), None)
        if day:
            return day
        press(0xff09)  # Tab
        time.sleep(0.1)
    raise AssertionError("Tab never reached a day of the grid")


def case_keys(app):
    """The keyboard in the calendar: a day of the month grid and a day column of the week are stops
    of Tab with a visible focus (pictures), a day's events are reached from it by Down and Up (not
    by Tab), and Return on one opens the new-event popover as a
    double click does; in the contacts popover Escape empties the search field, then closes it."""
    wait_for("the calendar screen", lambda: toggle(app, "Month"))
    choose_mode(app, "Month")
    day = tab_to_day(app)
    time.sleep(0.5)
    shot("calendar-day-focus-" + SCHEME)
    press(0xff0d)  # Return
    wait_for("the new-event popover", lambda: popover_button(app, "Reminder"))
    press(ESCAPE)
    wait_for("the popover closed", lambda: popover_button(app, "Reminder") is None)
    # Tab goes from day to day, never onto a day's events (nor back onto them); Down from a day
    # reaches its events, Up comes back to the day.
    def chips_of(node):
        return [node.get_child_at_index(i) for i in range(node.get_child_count())
                if node.get_child_at_index(i) and node.get_child_at_index(i).get_role() == R.PUSH_BUTTON]

    def has_focus(node):
        return node.get_state_set().contains(Atspi.StateType.FOCUSED)

    # Today's month, where the scene's events are.
    click(find(main_window(app), R.PUSH_BUTTON, "Today"))
    time.sleep(1.0)
    placed = [(extents(n), n) for n in find_all(main_window(app), R.FILLER)
              if "," in (n.get_name() or "") and on_screen(n)]
    days = [n for e, n in sorted(placed, key=lambda p: (p[0].y, p[0].x)) if 0 < e.height < 1000]
    busy = next(i for i, d in enumerate(days) if chips_of(d) and i + 1 < len(days))
    for _ in range(15):
        if has_focus(days[0]):
            break
        press(0xff09)
        time.sleep(0.15)
    assert has_focus(days[0]), "Tab never reached the month's first day"
    for i in range(1, busy + 2):
        press(0xff09)
        wait_for("Tab on to " + days[i].get_name(), lambda: has_focus(days[i]), timeout=5)
    press_with([SHIFT_L_KEYCODE], 0xfe20)
    wait_for("Shift+Tab back to the day with events", lambda: has_focus(days[busy]), timeout=5)
    first = chips_of(days[busy])[0]
    press(0xff54)  # Down
    wait_for("Down on the day's first event", lambda: has_focus(first), timeout=5)
    shot("calendar-chip-focus-" + SCHEME)
    press(0xff52)  # Up
    wait_for("Up back on the day", lambda: has_focus(days[busy]), timeout=5)
    press(0xff54)
    wait_for("Down on the event again", lambda: has_focus(first), timeout=5)
    press(0xff09)
    wait_for("Tab from an event on to the next day", lambda: has_focus(days[busy + 1]), timeout=5)
    choose_mode(app, "Week")
    tab_to_day(app, tall=True)
    press(0xff0d)
    wait_for("the new-event popover of the week", lambda: popover_button(app, "Reminder"))
    press(ESCAPE)
    wait_for("the week's popover closed", lambda: popover_button(app, "Reminder") is None)

    select_row(app, "All Contacts")
    wait_for("the contacts popover", lambda: find(app, R.LIST, "Contacts"))
    search = wait_for("the search field", lambda: next(
        (n for n in find_all(app) if n.get_role() in (R.ENTRY, R.TEXT) and
         (n.get_name() or "").startswith("Search All Contacts")), None))
    # The keyboard is in the field's text (a node inside the field).
    for _ in range(30):
        if focused(search) or uilib.focused(search):
            break
        press(0xff09)
        time.sleep(0.15)
    text = search if focused(search) else uilib.focused(search)
    assert text, "Tab never reached the contacts' search field"
    type_text("zz")
    wait_for("the search typed", lambda: text_of(text) == "zz")
    press(ESCAPE)
    wait_for("Escape emptied the search", lambda: text_of(text) == "")
    assert find(app, R.LIST, "Contacts"), "the first Escape only empties the field"
    press(ESCAPE)
    wait_for("Escape in the empty field closed the popover", lambda: find(app, R.LIST, "Contacts") is None)


# MARK: Events on the system store and Radicale

def day_columns(app):
    """The shown week's day columns (named with their dates), left to right."""
    placed = [(extents(n), n) for n in find_all(main_window(app), R.FILLER) if "," in (n.get_name() or "")]
    return [n for e, n in sorted(placed, key=lambda p: p[0].x) if e.height > 1000 and e.width > 0]


def week_column(app, offset=1):
    """A day column of the shown week: `offset` days after the first."""
    return wait_for("the day columns", lambda: day_columns(app))[offset]


def shown_days(app):
    """The dates of the shown week's day columns."""
    return [n.get_name() for n in day_columns(app)]


def move_week(app, button):
    """Next or Previous pressed; returns once the columns show the other week (the events found
    before then would be the week's that is leaving)."""
    before = wait_for("the day columns", lambda: shown_days(app))
    click(find(main_window(app), R.PUSH_BUTTON, button))
    wait_for("the week after " + button, lambda: shown_days(app) not in ([], before))


def window_border(app):
    """The invisible border of the main window around what the accessibility tree reports: the X
    window (xwininfo) is that much wider on each side."""
    reported = extents(main_window(app))
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        size = line.strip().split(" ")[-2] if line.strip().endswith("+0+0") else ""
        if "x" in size and "+" in size:
            width = int(size.split("x")[0])
            if reported.width < width < reported.width + 100:
                return (width - reported.width) // 2
    return 0


def drag_range(column, from_hour, to_hour, border=0):
    e = extents(column)
    top = e.y + border  # the column's 00:00, above the visible part once the grid is scrolled
    x = e.x + border + e.width // 2
    # The middle of the first and of the last quarter hour of the range.
    start, end = (x, top + int(from_hour * 48) + 6), (x, top + int(to_hour * 48) - 6)
    print("dragging in", column.get_name(), "from", start, "to", end)
    drag(start, end)


def open_week(app):
    select_row(app, "All Calendars")
    wait_for("the calendar screen", lambda: toggle(app, "Week"))
    choose_mode(app, "Week")
    time.sleep(1.0)


def case_events(app):
    open_week(app)
    # A range dragged from 10:00 to 11:00 opens the new-event popover; typed and added, the event
    # lands in the system calendar.
    border = window_border(app)
    drag_range(week_column(app, 2), 10, 11, border)
    title = wait_for("the title field", lambda: find(app, R.TEXT, "Title"))
    set_entry(title, "Budget review")
    add = wait_for("Add", lambda: popover_button(app, "Add"))
    click(add)
    block = wait_for("the new event's block", lambda: next(iter(events_named(app, "Budget review")), None))
    # The dragged range, rounded to quarter hours, from 10:00 to 11:00.
    assert "10:00" in (block.get_description() or ""), block.get_description()
    shot("calendar-after-drag-" + SCHEME)

    # A start time typed and the popover left by a click elsewhere, with neither Return nor a move
    # of the keyboard out of the field: the event is saved from the typed time, its default length
    # after it.
    column = week_column(app, 3)
    drag_range(column, 15, 16, border)
    set_entry(wait_for("the title field", lambda: find(app, R.TEXT, "Title")), "Design sync")
    set_entry(wait_for("the start field", lambda: find(app, R.TEXT, "Start time")), "16:30")
    single_click(find(main_window(app), R.PUSH_BUTTON, "Today"))
    typed = wait_for("the event at its typed start", lambda: next(iter(events_named(app, "Design sync")), None))
    top = extents(typed).y - extents(column).y
    assert abs(top - 16.5 * 48) <= 4, "the event starts %.2f hours into its day" % (top / 48)

    # A range on today's column keeps its popover, and what was typed there, while the view goes
    # to Day and back (the toggles pressed as a screen reader presses them, the popover staying
    # open): the day is shown all along.
    today = time.strftime("%A, %B %-d, %Y")
    column = wait_for("today's column", lambda: next((c for c in day_columns(app) if c.get_name() == today), None))
    drag_range(column, 8, 9, border)
    set_entry(wait_for("the title field", lambda: find(app, R.TEXT, "Title")), "Kept across views")
    for mode, days in (("Day", 1), ("Week", 7)):
        choose_mode(app, mode)
        wait_for("the " + mode + " columns", lambda: len(day_columns(app)) == days)
        time.sleep(0.5)
        title = find(app, R.TEXT, "Title")
        assert title is not None and text_of(title) == "Kept across views", "the popover went with " + mode
    click(wait_for("Add", lambda: popover_button(app, "Add")))
    kept = wait_for("the event kept across views", lambda: next(iter(events_named(app, "Kept across views")), None))
    column = next(c for c in day_columns(app) if c.get_name() == today)
    assert abs(extents(kept).y - extents(column).y - 8 * 48) <= 4, "the event is not at 08:00 of today"

    # Changed in its popover: details, Edit…, a new title and an alert more, Done (its block found
    # again: the switch to Day laid the week out anew).
    block = wait_for("the first event's block", lambda: next(iter(events_named(app, "Budget review")), None))
    double_click(block)
    click(wait_for("Edit…", lambda: popover_button(app, "Edit…")))
    title = wait_for("the editor's title", lambda: find(app, R.TEXT, "Title"))
    set_entry(title, "Budget review (moved)")
    click(wait_for("the add-alert menu", lambda: popover_button(app, "Add Another Alert")))
    menu_choice(app, "1 day before")
    wait_for("the alert added", lambda: popover_button(app, "Alert 1 day before"))
    click(wait_for("Done", lambda: popover_button(app, "Done")))
    wait_for("the changed event", lambda: events_named(app, "Budget review (moved)"))

    # A second range with a title typed, still open as the window closes: its popover saves the
    # event as it goes, while the day columns are being taken apart.
    drag_range(week_column(app, 4), 13, 14, border)
    set_entry(wait_for("the title field", lambda: find(app, R.TEXT, "Title")), "Left open")
    close_without_complaint(app)


def case_repeat(app):
    values = seed()
    open_week(app)
    # An event on Radicale, made to repeat weekly.
    drag_range(week_column(app, 3), 14, 15, window_border(app))
    title = wait_for("the title field", lambda: find(app, R.TEXT, "Title"))
    set_entry(title, "Team sync")
    click(wait_for("the calendar picker", lambda: popover_button(app, "Calendar")))
    menu_choice(app, values["CALENDAR"])
    click(wait_for("the repeat menu", lambda: popover_button(app, "Add Repeat")))
    menu_choice(app, "Every Week")
    wait_for("the repeat chosen", lambda: popover_button(app, "Repeats every week"))
    shot("calendar-popover-repeat-" + SCHEME)
    click(wait_for("Add", lambda: popover_button(app, "Add")))
    wait_for("Team sync this week", lambda: events_named(app, "Team sync"))
    move_week(app, "Next")
    occurrence = wait_for("Team sync next week", lambda: next(iter(events_named(app, "Team sync")), None))

    # One occurrence renamed: the same kind of question as a deletion, then only that one changes.
    double_click(occurrence)
    click(wait_for("Edit…", lambda: popover_button(app, "Edit…")))
    set_entry(wait_for("the editor's title", lambda: find(app, R.TEXT, "Title")), "Planning")
    click(wait_for("Done", lambda: popover_button(app, "Done")))
    click(wait_for("the scope question", lambda: alert_button(app, "Save for This Event Only")))
    wait_for("next week's occurrence renamed", lambda: events_named(app, "Planning"))
    assert not events_named(app, "Team sync"), "the renamed occurrence keeps no other title"
    move_week(app, "Next")
    occurrence = wait_for("the week after keeps its title",
                          lambda: next(iter(events_named(app, "Team sync")), None))
    assert not events_named(app, "Planning"), "only the one occurrence was renamed"

    # One occurrence deleted: the scope question, then only that one goes.
    single_click(occurrence)
    press(DELETE)
    click(wait_for("the scope question", lambda: alert_button(app, "Delete Only This Event")))
    wait_for("next week's occurrence gone", lambda: not events_named(app, "Team sync"))
    move_week(app, "Next")
    later = wait_for("the one after it kept", lambda: next(iter(events_named(app, "Team sync")), None))
    # This and the following ones deleted from there: the week before still has its event.
    single_click(later)
    press(DELETE)
    click(wait_for("the scope question", lambda: alert_button(app, "Delete All Future Events")))
    wait_for("that occurrence gone", lambda: not events_named(app, "Team sync"))
    move_week(app, "Next")
    time.sleep(1.5)
    assert not events_named(app, "Team sync"), "the following occurrences are gone"
    for _ in range(3):
        move_week(app, "Previous")
    wait_for("the renamed occurrence kept", lambda: events_named(app, "Planning"))
    move_week(app, "Previous")
    wait_for("the first occurrence kept", lambda: events_named(app, "Team sync"))


def month_title(app):
    """The month the grid shows, as its title reads."""
    labels = [n.get_name() for n in find_all(main_window(app), R.LABEL) if on_screen(n)]
    return next((t for t in labels if t and len(t.split(" ")) == 2 and t.split(" ")[1].isdigit()), None)


def month_day_cell(app, day):
    """The month grid's cell of `day` (a date), named with its date."""
    name = day.strftime("%A, %B ") + str(day.day) + day.strftime(", %Y")
    return next((n for n in find_all(main_window(app), R.FILLER)
                 if (n.get_name() or "").split(", ")[:3] == name.split(", ") and on_screen(n)), None)


def two_presses(node, border, low=False):
    """A double click as a hand makes it: two clicks a moment apart, inside the double-click time,
    so that the program sees the first click through before the second arrives. `low`: near the
    node's bottom edge (a day's free space)."""
    e = extents(node)
    x, y = e.x + border + e.width // 2, e.y + border + (e.height - 6 if low else e.height // 2)
    Atspi.generate_mouse_event(x, y, "b1c")
    time.sleep(0.15)
    Atspi.generate_mouse_event(x, y, "b1c")


def case_month_clicks(app):
    """The month grid's double clicks on a greyed day of the next month, which a first click
    brings into the grid: on its event the details open, on its free space the new event is made
    on that day; either way the grid shows that month, moved once. A single click on the event
    still brings its month."""
    import datetime
    select_row(app, "All Calendars")
    wait_for("the calendar screen", lambda: toggle(app, "Month"))
    choose_mode(app, "Month")
    border = window_border(app)
    today = datetime.date.today()
    this_month = today.strftime("%B %Y")
    first_next = (today.replace(day=1) + datetime.timedelta(days=32)).replace(day=1)
    next_month = first_next.strftime("%B %Y")
    # The first days of the next month are always among the greyed days.
    event_day, free_day = first_next + datetime.timedelta(days=1), first_next + datetime.timedelta(days=2)
    wait_for("the month of today", lambda: month_title(app) == this_month)

    def previous_month():
        click(find(main_window(app), R.PUSH_BUTTON, "Previous"))
        wait_for("the month of today again", lambda: month_title(app) == this_month)

    def add_event(day, title):
        """A new event on `day` by a double click on its free space; the grid shows the next month."""
        two_presses(wait_for("the cell of " + str(day), lambda: month_day_cell(app, day)), border, low=True)
        field = wait_for("the new-event popover", lambda: find(app, R.TEXT, "Title"))
        assert month_title(app) == next_month, month_title(app)
        set_entry(field, title)
        click(wait_for("Add", lambda: popover_button(app, "Add")))
        chip = wait_for("the new event", lambda: next(iter(events_named(app, title)), None))
        assert chip.get_name().split(", ")[1:4] == month_day_cell(app, day).get_name().split(", ")[:3], \
            "the event on another day: " + chip.get_name()

    # The event, made in its own month, where its day is not greyed.
    click(find(main_window(app), R.PUSH_BUTTON, "Next"))
    wait_for("the next month", lambda: month_title(app) == next_month)
    add_event(event_day, "Greyed day review")

    # Its event, from the month before, where its day is greyed.
    previous_month()
    chip = wait_for("the event on its greyed day", lambda: next(iter(events_named(app, "Greyed day review")), None))
    two_presses(chip, border)
    wait_for("the event's details", lambda: popover_button(app, "Delete Event…"))
    assert month_title(app) == next_month, "the grid went on to " + str(month_title(app))
    shot("calendar-month-double-click-" + SCHEME)
    press(ESCAPE)
    wait_for("the details closed", lambda: popover_button(app, "Delete Event…") is None)

    previous_month()
    chip = wait_for("the event on its greyed day", lambda: next(iter(events_named(app, "Greyed day review")), None))
    single_click_at(chip, border)
    wait_for("its month brought in by a click", lambda: month_title(app) == next_month)
    assert popover_button(app, "Delete Event…") is None, "a single click opened the details"

    # A greyed day's free space.
    previous_month()
    add_event(free_day, "Second greyed day")


def single_click_at(node, border):
    e = extents(node)
    Atspi.generate_mouse_event(e.x + border + e.width // 2, e.y + border + e.height // 2, "b1c")


# MARK: An invitation answered from its message

def reading_pane(app):
    return find(main_window(app), None, "Reading pane")


def case_invitation(app):
    values = seed()
    select_row(app, "All Inboxes")
    row = wait_for("the invitation in the inbox", lambda: message_row(app, values["INVITATION"]), timeout=90)
    e = Atspi.Component.get_extents(row, Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, "b1c")
    # The bar of the shown message, between its header and its body.
    bar = wait_for("the invitation bar", lambda: find(reading_pane(app), R.PANEL, "Invitation")
                   or find(reading_pane(app), None, "Invitation"))
    assert find(bar, R.LABEL, values["INVITATION"]), "the meeting's title in the bar"
    click(wait_for("Accept", lambda: find(bar, R.PUSH_BUTTON, "Accept")))
    wait_for("the answer remembered", lambda: find(reading_pane(app), R.LABEL, "Accepted"))
    shot("invitation-bar-" + SCHEME)
    organiser = values["ORGANISER"].lower()

    def reply_reached():
        for envelope in glob.glob(os.path.join(values["SMTP_OUT"], "*.json")):
            with open(envelope) as f:
                data = json.load(f)
            if organiser not in [r.lower() for r in data.get("rcpt_tos", data.get("rcpt", []))]:
                continue
            with open(envelope[:-5] + ".eml", errors="replace") as f:
                mail = f.read()
            if "METHOD:REPLY" in mail.replace("\r\n ", "") and values["INVITATION"] in mail:
                return mail
        return None
    mail = wait_for("the REPLY at the organiser", reply_reached, timeout=60)
    assert "PARTSTAT=ACCEPTED" in mail.replace("\r\n ", "").replace("\n ", ""), mail[-800:]


def case_invitees(app):
    values = seed()
    organiser = values["ORGANISER"]
    select_row(app, "All Inboxes")
    wait_for("the invitation in the inbox", lambda: message_row(app, values["INVITATION"]), timeout=90)
    open_week(app)
    drag_range(week_column(app, 2), 10, 11, window_border(app))
    set_entry(wait_for("the title field", lambda: find(app, R.TEXT, "Title")), "Planning")
    field = wait_for("the invitee line", lambda: find(app, R.TEXT, "Add Invitees"))

    def offered(title):
        def shown():
            for suggestions in find_all(app, R.LIST, "Suggestions"):
                names = [label.get_name() or "" for label in find_all(suggestions, R.LABEL)]
                if title in names and on_screen(suggestions):
                    return names
            return None
        return shown

    # Matched through the name: the name, a dash and the address.
    set_entry(field, "Oliv")
    wait_for("the organiser offered by name", offered("Olivia Organiser \u2014 " + organiser), timeout=30)
    shot("calendar-invitee-completion-" + SCHEME)
    # Escape closes the list alone: the popover and what was typed stay.
    press(ESCAPE)
    wait_for("the list closed", lambda: not offered("Olivia Organiser \u2014 " + organiser)())
    assert find(app, R.TEXT, "Title") is not None, "Escape in the list closed the popover"
    assert text_of(field) == "Oliv", text_of(field)

    # Matched through the address: the address and the name in parentheses; Return takes it.
    set_entry(field, organiser[:6])
    wait_for("the organiser offered by address", offered(organiser + " (Olivia Organiser)"), timeout=30)
    press(0xff0d)  # Return
    wait_for("the invitee listed", lambda: find(app, None, "Olivia Organiser"))
    wait_for("the line emptied", lambda: text_of(field) == "")
    # A meeting link in the place and another link in the notes, for the details below.
    set_entry(wait_for("the place", lambda: find(app, R.TEXT, "Location")), "https://zoom.us/j/4242")
    set_entry(wait_for("the notes", lambda: find(app, R.TEXT, "Add Notes or URL")), "Agenda https://example.test/agenda")
    # With an invitee the default button sends the invitations.
    click(wait_for("Send", lambda: popover_button(app, "Send")))
    block = wait_for("the event with its invitee", lambda: next(iter(events_named(app, "Planning")), None))

    # In its details the meeting's button says Copied once the meeting link is copied, and Copy
    # Link again once the notes' link is copied instead.
    double_click(block)
    click(wait_for("the meeting's Copy Link", lambda: popover_button(app, "Copy Link")))
    wait_for("Copied", lambda: popover_button(app, "Copied"))
    notes = wait_for("the notes", lambda: next((label for label in find_all(app, R.LABEL)
                                                if "Agenda" in (label.get_name() or "")), None))
    names = [Atspi.Action.get_action_name(notes, i) for i in range(Atspi.Action.get_n_actions(notes))]
    print("the notes' actions", names)
    Atspi.Action.do_action(notes, next(i for i, name in enumerate(names) if "copy0" in name))
    wait_for("Copy Link again", lambda: popover_button(app, "Copy Link") and not popover_button(app, "Copied"))


# MARK: Contacts in the system address book

def case_contacts(app):
    dismiss_start_sheets(app)
    select_row(app, "All Contacts")
    wait_for("the contacts window", lambda: find(app, R.LIST, "Contacts"))
    click(wait_for("New Contact", lambda: popover_button(app, "New Contact")))
    set_entry(wait_for("the first name", lambda: find(app, R.TEXT, "First")), "Ada")
    set_entry(find(app, R.TEXT, "Last"), "Lovelace")
    set_entry(find(app, R.TEXT, "Email"), "ada@example.test")
    assert_readable(toplevel_of(find(app, R.LIST, "Contacts")), "the new contact's editor")
    click(wait_for("Add", lambda: popover_button(app, "Add")))
    wait_for("her card", lambda: find(app, R.LABEL, "Ada Lovelace") and popover_button(app, "Edit"))
    shot("contacts-new-" + SCHEME)

    # Edited and saved: the card shows the company.
    click(popover_button(app, "Edit"))
    set_entry(wait_for("the company", lambda: find(app, R.TEXT, "Company")), "Analytical Engines")
    click(wait_for("Done", lambda: popover_button(app, "Done")))
    wait_for("the card with her company", lambda: find(app, R.LABEL, "Analytical Engines")
             and popover_button(app, "Edit"))

    # A save the book refuses: the reason shows and what was typed stays.
    click(popover_button(app, "Edit"))
    emails = wait_for("the address row", lambda: [e for e in find_all(app, R.TEXT, "Email")
                                                 if text_of(e) == "ada@example.test"])
    set_entry(emails[0], "ada at example")
    set_entry(find(app, R.TEXT, "Job title"), "Mathematician")
    click(wait_for("Done", lambda: popover_button(app, "Done")))
    wait_for("the refusal", lambda: find(app, R.LABEL, "\u201Cada at example\u201D is not an email address."))
    assert popover_button(app, "Done"), "the editor stays open"
    texts = [text_of(e) for e in find_all(app, R.TEXT)]
    assert "ada at example" in texts and "Mathematician" in texts, texts
    shot("contacts-refused-" + SCHEME)
    # Corrected, it saves.
    set_entry(next(e for e in find_all(app, R.TEXT, "Email") if text_of(e) == "ada at example"),
              "ada@example.org")
    click(popover_button(app, "Done"))
    wait_for("the card with the new address", lambda: find(app, R.LABEL, "ada@example.org"))


def with_failure_picture(case, name):
    """A case that leaves a picture of the screen, and the buttons it could see, when it fails."""
    def wrapped(app):
        try:
            case(app)
        except Exception:
            shot("failed-" + name)
            for b in find_all(app, R.PUSH_BUTTON):
                try:
                    e = extents(b)
                    print("button", repr(b.get_name()), e.x, e.y, e.width, e.height, "sensitive" if sensitive(b) else "")
                except Exception:
                    pass
            raise
    return wrapped


CASES = {name: with_failure_picture(case, name)
         for name, case in {"views": case_views, "views_more": case_views_more, "events": case_events,
                             "repeat": case_repeat, "invitation": case_invitation, "invitees": case_invitees,
                             "contacts": case_contacts, "month_clicks": case_month_clicks,
                             "keys": case_keys}.items()}

if __name__ == "__main__":
    run(CASES)
