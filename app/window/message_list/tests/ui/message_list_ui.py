#!/usr/bin/python3
"""The message list's scenarios, on the store pelwyn_list_seed wrote (one account, "Work", with a
newsletter, a conversation, two copies of an invoice and a reminder that fell due while Pelwyn was
closed). Each case is one start of Pelwyn and many steps, driven through the accessibility tree
with the keyboard and the pointer as a user would; pictures go to PELWYN_SHOTS."""
import http.server
import os
import ssl
import threading
import time

from uilib import *

DOWN, UP, LEFT, RIGHT = 0xff54, 0xff52, 0xff51, 0xff53
DELETE, RETURN, MENU, ESCAPE = 0xffff, 0xff0d, 0xff67, 0xff1b


def first(node, role=None, name=None, where=None):
    """The first node at or below `node` (depth first) with the role and name, or for which `where`
    holds; the walk stops there (uilib's find walks the whole tree)."""
    stack = [node]
    while stack:
        a = stack.pop()
        if a is None:
            continue
        try:
            if (role is None or a.get_role() == role) and (name is None or a.get_name() == name) and (
                    where is None or where(a)):
                return a
            stack.extend(reversed([a.get_child_at_index(i) for i in range(a.get_child_count())]))
        except gi.repository.GLib.Error:
            continue
    return None


# The message column and its list, found once: every walk of the accessibility tree is a round of
# bus calls, and the sidebar before them in the window is large.
FOUND = {}


def column(app):
    if "column" not in FOUND:
        FOUND["column"] = wait_for("the message column", lambda: first(main_window(app), R.PANEL, "Messages"))
    return FOUND["column"]


def message_list(app):
    if "list" not in FOUND:
        FOUND["list"] = wait_for("the message list", lambda: first(column(app), R.LIST, "Message list"))
    return FOUND["list"]


def items(app):
    """The rows the list holds now (its direct children)."""
    lst = message_list(app)
    out = []
    for i in range(lst.get_child_count()):
        child = lst.get_child_at_index(i)
        if child and child.get_role() == R.LIST_ITEM:
            out.append(child)
    return out


def names(app):
    return [i.get_name() for i in items(app)]


def item(app, part):
    return next((i for i in items(app) if part in i.get_name()), None)


def selected(app):
    return [i.get_name() for i in items(app) if i.get_state_set().contains(Atspi.StateType.SELECTED)]


def only_selected(app, part):
    """The selection is the one row whose name holds `part`."""
    chosen = selected(app)
    return len(chosen) == 1 and part in chosen[0]


def subject_of(name):
    return name.split(", ")[1]


def rows_with(app, part):
    return [n for n in names(app) if part in n]


def key(sym, modifier=None):
    press(sym, modifier)
    time.sleep(0.15)


def pointer_click(node, button="b1c"):
    e = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, button)


def context_menu(app, part):
    """Opens the context menu of the row whose name holds `part`. A press that reaches the window
    while the last menu is still closing only closes it: the press is made again, up to three times.
    The press waits for the row to keep its place: rows that move as the list sorts itself again
    (a reminder ending) would put another row under the pointer, and the menu of the selection
    would open instead of the row's."""
    def place():
        row = item(app, part)
        e = Atspi.Component.get_extents(row, Atspi.CoordType.SCREEN) if row else None
        return (e.x, e.y, e.width, e.height) if e else None

    for attempt in range(3):
        steady("place of the row " + part, place, hold=0.6)
        pointer_click(wait_for("the row " + part, lambda: item(app, part)), "b3c")
        try:
            return wait_for("the context menu", lambda: first(message_list(app), R.MENU_ITEM, "Delete"),
                            timeout=15.0 if attempt < 2 else 45.0)
        except AssertionError:
            if attempt == 2:
                raise


def swatch(app, colour):
    """A colour of the context menu's flag palette."""
    for palette in find_all(message_list(app), R.PANEL, "Flag"):
        found = find(palette, R.PUSH_BUTTON, colour)
        if found:
            return found
    return None


def in_order(lines, wanted):
    """Whether `wanted` appear among `lines` in this order (other lines between them)."""
    rest = iter(lines)
    return all(any(line == w for line in rest) for w in wanted)


def close_menus():
    key(0xff1b)  # Escape


def in_list(app, part):
    return wait_for("the row " + part, lambda: item(app, part))


def choose(app, part):
    """Chooses the row whose name holds `part` by a click. A click the toolkit dropped (seen under
    load, rarely: the row in sight and not chosen) is given again, twice at most."""
    click_until(part + " selected", lambda: pointer_click(in_list(app, part)), lambda: only_selected(app, part))


def reading_pane(app):
    return wait_for("the reading pane", lambda: first(main_window(app), R.PANEL, "Reading pane"))


def sidebar(app):
    return find(main_window(app), R.LIST, "Sidebar")


def select_in_sidebar(app, name):
    bar = sidebar(app)
    rows = sidebar_rows(bar)
    Atspi.Selection.select_child(bar, [r.get_name() for r in rows].index(name))


def expand_work(app):
    bar = sidebar(app)
    header = wait_for("the account Work", lambda: find(bar, R.PUSH_BUTTON, "Work"))
    if not header.get_state_set().contains(Atspi.StateType.EXPANDED):
        click(header)
    wait_for("the folders of Work", lambda: "Trash" in [r.get_name() for r in sidebar_rows(sidebar(app))])


def start(app):
    wait_for("the rows of the inbox", lambda: len(items(app)) >= 4)


def activate_app_action(name, parameter):
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", name,
                    "[%s]" % parameter, "{}"], check=True, stdout=subprocess.DEVNULL)


def case_message_list_keys(app):
    start(app)
    # A reminder that fell due while Pelwyn was closed leads the inbox and says so.
    first = names(app)[0]
    assert "Call the plumber" in first and "Remind Me" in first, names(app)
    for name in names(app):
        assert name.count(", ") >= 2, "sender, subject and date: " + name
    save_scene("list-light")

    # Selecting by keyboard: a click puts the focus in the list, the arrows move the selection
    # and Shift extends it.
    pointer_click(item(app, "Call the plumber"))
    wait_for("the first row selected", lambda: selected(app) == [names(app)[0]])
    key(DOWN)
    wait_for("the second row alone selected", lambda: only_selected(app, "Budget"))
    # Once its message was seen and the selection moved on, the reminder is over.
    wait_for("the plumber's reminder ended", lambda: not rows_with(app, "Remind Me"))
    key(DOWN, SHIFT_L_KEYCODE)
    wait_for("two rows selected", lambda: len(selected(app)) == 2)
    save_scene("list-selection-light")

    # The context menu of a row outside the selection acts on that row alone: a colour from its
    # palette flags it, and the selection stays.
    chosen = selected(app)
    outside = subject_of(next(n for n in names(app) if n not in chosen))
    logged = len(perf_lines())
    context_menu(app, outside)
    entries = [m.get_name() for m in find_all(message_list(app), R.MENU_ITEM)]
    for entry in ["Reply", "Reply All", "Forward", "Remind Me", "Archive", "Mark as Junk", "Delete",
                  "Categorize Sender"]:
        assert entry in entries, (entry, entries)
    shot("list-context-menu-light")
    click(wait_for("the purple swatch", lambda: swatch(app, "Purple")))
    wait_for(outside + " flagged purple", lambda: "flagged Purple" in item(app, outside).get_name())
    assert selected(app) == chosen, (selected(app), chosen)
    # The timing log holds the way from the menu to the redrawn row, in that order.
    marks = ["context menu built", "flag chosen in context menu", "flag row redrawn", "flag row next main-queue turn"]
    wait_for("the context menu's and the flag's marks in the timing log",
             lambda: in_order(perf_lines()[logged:], marks))
    # The palette shows the shared colour on; choosing it again clears the flag.
    context_menu(app, outside)
    purple = wait_for("the purple swatch", lambda: swatch(app, "Purple"))
    assert purple.get_state_set().contains(Atspi.StateType.CHECKED) or purple.get_state_set().contains(
        Atspi.StateType.PRESSED)
    click(purple)
    wait_for(outside + " unflagged", lambda: "flagged" not in item(app, outside).get_name())
    # On one of the selected rows it acts on the whole selection: no single-message entries.
    context_menu(app, subject_of(chosen[0]))
    entries = [m.get_name() for m in find_all(message_list(app), R.MENU_ITEM)]
    assert "Reply" not in entries and "Remind Me" not in entries and "Mark as Read" in entries, entries
    close_menus()

    # A conversation opens under its row and closes again; its messages have rows of their own.
    before = len(items(app))
    conversation = in_list(app, "2 messages")
    click(find(conversation, R.PUSH_BUTTON, "Show the messages of this conversation"))
    wait_for("the conversation's messages listed", lambda: len(items(app)) == before + 2)
    members = [n for n in names(app) if n.startswith("Anna Smith") and "messages" not in n]
    assert len(members) == 2, names(app)
    save_scene("list-thread-light")
    click(find(in_list(app, "2 messages"), R.PUSH_BUTTON, "Hide the messages of this conversation"))
    wait_for("the conversation closed", lambda: len(items(app)) == before)

    # With one message selected the primary menu's Message menu holds its follow-up items too,
    # without the list's own "Remind Me Later…"; Add to VIP there marks the row's sender.
    pointer_click(in_list(app, "Budget"))
    wait_for("Budget alone selected", lambda: only_selected(app, "Budget"))

    def message_menu():
        menu = find(main_window(app), R.TOGGLE_BUTTON, "Main Menu") or find(main_window(app), R.PUSH_BUTTON,
                                                                             "Main Menu")
        mouse_click(menu)
        click(wait_for("the Message menu", lambda: find(main_window(app), R.MENU_ITEM, "Message")))
        return wait_for("the follow-up items", lambda: find(main_window(app), R.MENU_ITEM, "Add to VIP"))

    message_menu()
    click(wait_for("the Remind Me submenu", lambda: find(main_window(app), R.MENU_ITEM, "Remind Me")))
    wait_for("Remind Me in 1 Hour", lambda: find(main_window(app), R.MENU_ITEM, "Remind Me in 1 Hour"))
    offered = [m.get_name() for m in find_all(main_window(app), R.MENU_ITEM)]
    assert "Remind Me Tomorrow" in offered and "Remind Me Later…" not in offered, offered
    close_menus()
    close_menus()
    click(message_menu())
    wait_for("Budget's sender a VIP", lambda: ", VIP" in item(app, "Budget").get_name())



def case_message_list_move(app):
    start(app)
    # Delete moves a message to the Trash; dragging it from there onto the Inbox brings it back.
    pointer_click(in_list(app, "Trip photos"))
    wait_for("Trip photos selected", lambda: only_selected(app, "Trip photos"))
    key(DELETE)
    wait_for("Trip photos gone", lambda: item(app, "Trip photos") is None)
    expand_work(app)
    select_in_sidebar(app, "Trash")
    photos = in_list(app, "Trip photos")
    source = Atspi.Component.get_extents(photos, Atspi.CoordType.WINDOW)
    target = scrolled_into_view(app, "Inbox")
    drag((source.x + source.width // 3, source.y + source.height // 2),
         (target.x + target.width // 2, target.y + target.height // 2))
    wait_for("Trip photos out of the Trash", lambda: item(app, "Trip photos") is None)
    select_in_sidebar(app, "All Inboxes")
    photos = in_list(app, "Trip photos")

    # A double click opens the message in a window of its own (as Return does for the selection).
    e = Atspi.Component.get_extents(photos, Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, "b1d")
    wait_for("the message window", lambda: next(
        (w for w in windows(app) if is_message_window(w)), None))


class ListServer(http.server.BaseHTTPRequestHandler):
    """The mailing list's one-click address on loopback (RFC 8058): it takes the POST."""
    posts = []

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        ListServer.posts.append((self.path, self.headers.get("Content-Type"), self.rfile.read(length).decode()))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def serve_the_list():
    server = http.server.HTTPServer(("127.0.0.1", int(os.environ["LIST_SERVER_PORT"])), ListServer)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.environ["LIST_SERVER_CERT"], os.environ["LIST_SERVER_KEY"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def filter_toggle(app):
    return first(main_window(app), name="Filter",
                 where=lambda a: a.get_role() in (R.PUSH_BUTTON, R.TOGGLE_BUTTON, R.CHECK_BOX))


def category(app, name):
    return wait_for("the category " + name, lambda: first(column(app), R.PUSH_BUTTON, name))


def search_field(app):
    return wait_for("the search field", lambda: first(
        main_window(app), name="Search", where=lambda t: t.get_role() in (R.TEXT, R.ENTRY)))


def case_message_list_bars(app, scheme="light"):
    server = serve_the_list()
    start(app)
    primary = names(app)

    # The quick filter narrows the list to unread mail, then widens with a second criterion.
    click(wait_for("the filter toggle", lambda: filter_toggle(app)))
    wait_for("the filter's bar", lambda: first(column(app), R.LABEL, "Filtered by:"))
    # (A selected row stays listed while it is selected, unread or not.)
    wait_for("only unread rows", lambda: names(app) and all("unread" in n or n in selected(app) for n in names(app)))
    narrowed = len(items(app))
    assert narrowed < len(primary), (names(app), primary)
    save_scene("list-filter-" + scheme)
    pointer_click(wait_for("the criteria menu", lambda: first(column(app), None, "Filtered by: Unread")))
    click(wait_for("the Flagged criterion", lambda: find(app, R.MENU_ITEM, "Flagged")))
    wait_for("Unread, Flagged", lambda: first(column(app), None, "Filtered by: Unread, Flagged"))
    close_menus()
    click(filter_toggle(app))
    wait_for("the filter's bar gone", lambda: first(column(app), R.LABEL, "Filtered by:") is None)

    # The category bar's menu hides it, and a divider sets off where to turn it back on.
    pointer_click(wait_for("the category bar", lambda: first(column(app), R.PANEL, "Mail Categories")), "b3c")
    hide = wait_for("Hide Categories", lambda: find(app, R.MENU_ITEM, "Hide Categories"))
    note_name = "Turn them back on in View › Show Mail Categories."
    note = find(app, R.MENU_ITEM, note_name)
    assert note and not is_enabled(note), "the note does nothing"
    menu = hide.get_parent()
    while menu is not None and find(menu, R.MENU_ITEM, note_name) is None:
        menu = menu.get_parent()
    assert menu is not None and find(menu, R.SEPARATOR), "a divider between hiding and the note"
    shot("list-category-menu-" + scheme)
    close_menus()
    wait_for("the menu closed", lambda: find(app, R.MENU_ITEM, "Hide Categories") is None)

    # The category bar switches the inbox between the categories.
    click(category(app, "Promotions"))
    newsletter = in_list(app, "Weekly digest")
    assert all("Weekly" in n for n in names(app)), names(app)
    save_scene("list-categories-" + scheme)

    # The newsletter offers to leave its list; the one-click request reaches the list's server.
    # The bar is waited for once the newsletter is chosen and shown, so that a click that chose
    # nothing is not taken for a bar that did not come.
    choose(app, "Weekly digest")
    wait_for("the newsletter shown", lambda: first(reading_pane(app), R.LABEL, "Weekly digest: five things"))
    bar = wait_for("the unsubscribe bar", lambda: first(main_window(app), R.PANEL, "Mailing list"))
    wait_for("its offer", lambda: first(bar, R.LABEL, "This message is from a mailing list."))
    save_scene("list-unsubscribe-" + scheme)
    click(first(bar, R.PUSH_BUTTON, "Unsubscribe"))
    alert = wait_for("the question", lambda: next((w for w in windows(app) if w and find(
        w, R.LABEL, "Pelwyn asks the sender to stop sending you this mailing list.")), None))
    assert find(alert, R.LABEL, "Unsubscribe from “Weekly”?"), "the question names the list's sender"
    # libadwaita 1.2 names each response button twice over ("Unsubscribe Unsubscribe").
    click(next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith("Unsubscribe")))
    wait_for("the list left", lambda: first(bar, R.LABEL, "You unsubscribed from this mailing list."))
    assert ListServer.posts == [("/leave/weekly", "application/x-www-form-urlencoded",
                                 "List-Unsubscribe=One-Click")], ListServer.posts
    # The newsletter in a message window of its own says the same over its message.
    pointer_click(newsletter, "b1d")
    window = wait_for("the newsletter's window", lambda: next(
        (w for w in windows(app) if w and "Weekly" in (w.get_name() or "") and is_message_window(w)), None))
    own_bar = wait_for("its unsubscribe bar", lambda: first(window, R.PANEL, "Mailing list"))
    wait_for("the list left there too", lambda: first(own_bar, R.LABEL, "You unsubscribed from this mailing list."))
    click(wait_for("the window's close button", lambda: find(window, R.PUSH_BUTTON, "Close")))
    wait_for("the window closed", lambda: window not in windows(app))
    server.shutdown()
    click(category(app, "Primary"))
    in_list(app, "Lunch on Friday")

    # Words typed into the search field are read as a search: the bar shows how.
    field = search_field(app)
    Atspi.EditableText.set_text_contents(field, "unread mail from anna")
    wait_for("the search's reading", lambda: first(column(app), R.LABEL, "From anna"))
    assert first(column(app), R.LABEL, "Unread")
    save_scene("list-smart-search-" + scheme)
    click(first(column(app), R.PUSH_BUTTON, "Exact Words"))
    wait_for("the reading gone", lambda: first(column(app), R.LABEL, "From anna") is None)
    Atspi.EditableText.set_text_contents(field, "")
    in_list(app, "Lunch on Friday")
    if scheme != "light":
        return

    # A reminder set for the selected message falls due and takes it to the top.
    pointer_click(in_list(app, "Lunch on Friday"))
    wait_for("Lunch selected", lambda: only_selected(app, "Lunch"))
    pointer_click(in_list(app, "Trip photos"))
    wait_for("Trip selected", lambda: only_selected(app, "Trip"))
    activate_app_action("test-remind", "<2>")
    wait_for("the reminder due at the top", lambda: any("Trip photos" in n and "Remind Me" in n for n in names(app)[:1]),
             timeout=20)

    # The duplicate cleaner finds the two copies of the invoice; Escape leaves it without a change.
    app_action("clean-up-duplicates")
    sheet_panel = wait_for("the duplicate cleaner", lambda: sheet(app, "Duplicate Messages"))
    wait_for("the move button", lambda: find(sheet_panel, R.PUSH_BUTTON, "Move 1 Copy to Trash"))
    key(ESCAPE)
    wait_for("the cleaner closed by Escape", lambda: sheet(app, "Duplicate Messages") is None)
    # Opened again, it finds them again; Return moves one to the Trash, also from the set's checkbox.
    app_action("clean-up-duplicates")
    sheet_panel = wait_for("the duplicate cleaner again", lambda: sheet(app, "Duplicate Messages"))
    wait_for("the move button again", lambda: find(sheet_panel, R.PUSH_BUTTON, "Move 1 Copy to Trash"))
    shot("list-duplicates-" + scheme)
    the_set = find(sheet_panel, R.CHECK_BOX)
    pointer_click(the_set)
    wait_for("the set left out", lambda: find(sheet(app, "Duplicate Messages"), R.PUSH_BUTTON, "Move 0 Copies to Trash"))
    key(RETURN)
    assert find(sheet(app, "Duplicate Messages"), R.PUSH_BUTTON, "Move 0 Copies to Trash"), "nothing to move, no move"
    pointer_click(the_set)
    wait_for("the set chosen", lambda: find(sheet(app, "Duplicate Messages"), R.PUSH_BUTTON, "Move 1 Copy to Trash"))
    key(RETURN)
    wait_for("the result", lambda: find(sheet(app, "Duplicate Messages"), R.LABEL, "Moved 1 copies to the Trash"))
    click(find(sheet(app, "Duplicate Messages"), R.PUSH_BUTTON, "Done"))
    wait_for("the sheet closed", lambda: sheet(app, "Duplicate Messages") is None)


def case_message_list_dark(app):
    start(app)
    save_scene("list-dark")
    pointer_click(item(app, "Call the plumber"))
    key(DOWN)
    key(DOWN, SHIFT_L_KEYCODE)
    wait_for("two rows selected", lambda: len(selected(app)) == 2)
    save_scene("list-selection-dark")
    conversation = in_list(app, "2 messages")
    click(find(conversation, R.PUSH_BUTTON, "Show the messages of this conversation"))
    wait_for("the conversation's messages listed", lambda: len(rows_with(app, "Anna Smith")) == 3)
    save_scene("list-thread-dark")
    click(find(in_list(app, "2 messages"), R.PUSH_BUTTON, "Hide the messages of this conversation"))
    wait_for("the conversation closed", lambda: len(rows_with(app, "Anna Smith")) == 1)
    case_message_list_bars(app, "dark")


run({"message_list_keys": case_message_list_keys, "message_list_move": case_message_list_move,
     "message_list_bars": case_message_list_bars,
     "message_list_dark": case_message_list_dark})
