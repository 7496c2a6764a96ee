#!/usr/bin/python3
"""What every interface test of Pelwyn uses: finding the application and its widgets on the
accessibility bus, waiting for a condition, pressing keys and buttons as a user would, saving
pictures. A test script defines its cases and ends with `run(CASES)`; run-ui.sh starts it beside
a running Pelwyn on a private display and session bus (PELWYN_UI_SCRIPT names the script, else
ui_test.py)."""
import faulthandler
import os
import subprocess
import sys
import time
import warnings

# A crash of the accessibility client library prints where the script was.
faulthandler.enable()
warnings.filterwarnings("ignore", category=DeprecationWarning)
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib

R = Atspi.Role

# libatspi gives up on an answer after 0.8 s: a sanitized Pelwyn on a busy machine often takes
# longer over a big tree, and a walk of it would fail on one late answer. Ten seconds still ends
# a call to a program that stopped answering well inside the waits below.
Atspi.set_timeout(10000, 30000)


# Generous limits: on a machine busy with other tests a sanitized Pelwyn may take many seconds to
# answer; a wait ends as soon as its condition holds.
def steady(what, read, hold=1.5, timeout=45.0):
    """The value `read` gives once it has stayed the same for `hold` seconds: counts the start is
    still settling (a slow machine reads them before the last of the start's reloads)."""
    end = time.monotonic() + timeout
    value, since = None, time.monotonic()
    while time.monotonic() < end:
        started = time.monotonic()
        try:
            now = read()
        except gi.repository.GLib.Error:
            now = None
        if now != value:
            value, since = now, time.monotonic()
        elif value and time.monotonic() - since >= hold:
            return value
        time.sleep(_pause_after(started, 0.1))
    raise AssertionError("timed out waiting for a steady " + what)


def uncached(app):
    """The application `app`, every question to it asked again of it: the client library's cache
    would keep names, states and children that changed without an event it saw, and clearing the
    cache now and then crashes the library (it meets nodes it freed already). The walks below
    read the tree many questions at a time, so asking again costs little."""
    if app is not None:
        app.set_cache_mask(Atspi.Cache.NONE)
    return app


def _pause_after(started, least):
    """How long a wait sleeps after a look that began at `started`: `least`, or as long as the
    look took when that was longer. A look that reads a big tree of a sanitized Pelwyn costs it a
    core for as long as it takes; looking again at once would keep a core busy for the whole wait,
    and the test beside it waits for that core."""
    return max(least, time.monotonic() - started)


def wait_for(what, predicate, timeout=45.0, brief=False):
    """What `predicate` gives once it is true. `brief`: the state waited for ends by itself within
    seconds (a notice with a reading time): looked for again after the least pause, however long
    a look takes, so that no long pause passes over it."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        started = time.monotonic()
        try:
            result = predicate()
        except (gi.repository.GLib.Error, AttributeError, TypeError):
            # A node missing from one walk (its part of the tree was being rebuilt): ask again.
            result = None
        if result:
            return result
        time.sleep(0.05 if brief else _pause_after(started, 0.05))
    raise AssertionError("timed out waiting for " + what)


def click_until(what, click, done, timeout=15.0):
    """Gives `click()` until `done()` holds: a click the toolkit dropped (seen under load, rarely:
    the target in sight and nothing chosen) is given again, twice at most, each time said on
    stderr. The last try waits three times as long. What `done()` gave is returned."""
    for attempt in range(3):
        click()
        try:
            return wait_for(what, done, timeout=timeout if attempt < 2 else 3 * timeout)
        except AssertionError:
            if attempt == 2:
                raise
            sys.stderr.write("%s: not so after a click, clicked again\n" % what)


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        a = desktop.get_child_at_index(i)
        if a and a.get_name() == "pelwyn":
            return a
    return None


def matching(node, role=None, name=None, showing_only=False, visible_only=False):
    """The nodes under `node` (itself included) with the role and name, depth first; with
    `showing_only` or `visible_only`, what is under a node without that state is left out.

    Every question to a node is a round trip to the application (GTK keeps no cache on the bus),
    and a sanitized Pelwyn answers one in about a millisecond: asked one at a time, a walk of a
    window of a few hundred nodes takes seconds, more on a busy machine. So the tree is read a
    level at a time with the questions of a whole level sent at once (each node's role, child
    count and states when hidden ones are left out; then its children; then the names of the
    nodes whose role fits), and only the nodes given back are made into the client library's
    objects."""
    if node is None:  # a window not found this time round (its tree was changing): wait_for asks again
        return iter(())
    state = Atspi.StateType.SHOWING if showing_only else Atspi.StateType.VISIBLE if visible_only else None
    return _matching_by_levels(node, role, name, state)


class _LeftTheTree(Exception):
    """A node read a moment ago is no longer where it was (its part of the tree was rebuilt)."""


def _matching_by_levels(node, role, name, state, first=False):
    """`matching` read by levels; read again when a node left the tree on the way, and asked a
    question at a time when that keeps happening or `node` cannot be read so. With `first`, only
    the first match is sure to be given (what lies after it in depth-first order is not read)."""
    given = set()
    for _ in range(3):
        try:
            tree = _read_tree(node, role, name, state, first)
        except gi.repository.GLib.Error:
            tree = None
        if tree is None:
            break
        try:
            for found in _found_in(node, tree):
                if found.path not in given:
                    given.add(found.path)
                    yield found
            return
        except _LeftTheTree:
            continue  # read it again, and give what was not given yet
    for found in _matching_one_by_one(node, role, name, state):
        if found.path not in given:
            yield found


_A11Y_BUS = None
_ACCESSIBLE = "org.a11y.atspi.Accessible"
_PROPERTIES = "org.freedesktop.DBus.Properties"
_TOP_LEVEL_ROLES = {int(R.FRAME), int(R.DIALOG), int(R.APPLICATION), int(R.WINDOW)}
_CALL_TIMEOUT_MS = 10000


def _a11y_bus():
    """Our own connection to the accessibility bus, for the questions sent many at a time."""
    global _A11Y_BUS
    if _A11Y_BUS is None:
        session = Gio.bus_get_sync(Gio.BusType.SESSION)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), 0, _CALL_TIMEOUT_MS).unpack()[0]
        _A11Y_BUS = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return _A11Y_BUS


def _ask_all(questions):
    """Sends every (key, bus name, path, interface, method, arguments) at once and waits for all
    the answers: {key: the answer's first value}; a node that left the tree gives none."""
    bus = _a11y_bus()
    answers = {}
    pending = [len(questions)]

    def answered(connection, result, key):
        try:
            answers[key] = connection.call_finish(result).unpack()[0]
        except GLib.Error:
            pass
        pending[0] -= 1

    # The answers come on a context of our own: the default one would also hand the client
    # library the application's events, and the library's cache is left to its own calls.
    context = GLib.MainContext.new()
    context.push_thread_default()
    try:
        for key, bus_name, path, interface, method, arguments in questions:
            bus.call(bus_name, path, interface, method, arguments, None, 0, _CALL_TIMEOUT_MS, None, answered, key)
    finally:
        context.pop_thread_default()
    while pending[0]:
        context.iteration(True)
    return answers


def _tree_root(node):
    """The key a tree read starts from: (bus name, path, no parent, place 0), or None when `node`
    has no bus name or path to ask by."""
    try:
        root = (node.app.bus_name, node.path, None, 0)
    except (AttributeError, TypeError):
        return None
    return root if root[0] and root[1] else None


def _read_tree(node, role, name, state, first=False):
    """The tree under `node`, read as the client library would read it one node at a time:
    {"root": key, "nodes": {key: [role, child keys, matches, states or None]}}, or None when `node` cannot be
    read this way. A key is (bus name, path, parent's key, place among the parent's children).

    With `first`, the names are asked a level at a time, and once a node matches, only what comes
    before it in depth-first order is read further: what `find` gives is the same, and a search
    that finds its node early in a big window reads a small part of it (every question costs the
    sanitized application a parse and its allocations, and the waits ask again and again)."""
    root = _tree_root(node)
    if root is None:
        return None
    nodes = {}
    # Each node's places from the root down: tuples compare in depth-first order.
    places = {root: ()}
    best = None  # the place of the first match read so far
    level = [root]
    for depth in range(61):
        if not level:
            break
        questions = []
        for key in level:
            questions.append(((key, "role"), key[0], key[1], _ACCESSIBLE, "GetRole", None))
            if depth < 60:
                questions.append(((key, "count"), key[0], key[1], _PROPERTIES, "Get",
                                  GLib.Variant("(ss)", (_ACCESSIBLE, "ChildCount"))))
            if state is not None:
                questions.append(((key, "states"), key[0], key[1], _ACCESSIBLE, "GetState", None))
        answers = _ask_all(questions)
        kept = []
        for key in level:
            node_role = answers.get((key, "role"))
            if node_role is None:
                continue  # it left the tree between our questions: what it held is gone with it
            if state is not None and node_role not in _TOP_LEVEL_ROLES:
                states = answers.get((key, "states"))  # two 32-bit words of state bits
                if states is None or not (states[0] | states[1] << 32) >> int(state) & 1:
                    continue
            nodes[key] = [node_role, [], role is None or node_role == role, answers.get((key, "states"))]
            kept.append(key)
        if first:
            candidates = [key for key in kept if nodes[key][2]]
            if name is not None and candidates:
                names = _ask_all([(key, key[0], key[1], _PROPERTIES, "Get", GLib.Variant("(ss)", (_ACCESSIBLE, "Name")))
                                  for key in candidates])
                for key in candidates:
                    nodes[key][2] = names.get(key) == name
            for key in candidates:
                if nodes[key][2] and (best is None or places[key] < best):
                    best = places[key]
            if best is not None:
                # A match's own children and what follows it come after it.
                kept = [key for key in kept if places[key] < best]
        children = _ask_all([((key, i), key[0], key[1], _ACCESSIBLE, "GetChildAtIndex", GLib.Variant("(i)", (i,)))
                             for key in kept for i in range(answers.get((key, "count")) or 0)])
        level = []
        for key in kept:
            for i in range(answers.get((key, "count")) or 0):
                child = children.get((key, i))
                if child and child[0] and child[1] != "/org/a11y/atspi/null":
                    child_key = (child[0], child[1], key, i)
                    nodes[key][1].append(child_key)
                    places[child_key] = places[key] + (i,)
                    level.append(child_key)
    if name is not None and not first:
        candidates = [key for key, entry in nodes.items() if entry[2]]
        names = _ask_all([(key, key[0], key[1], _PROPERTIES, "Get", GLib.Variant("(ss)", (_ACCESSIBLE, "Name")))
                          for key in candidates])
        for key in candidates:
            nodes[key][2] = names.get(key) == name
    return {"root": root, "nodes": nodes}


def _found_in(node, tree):
    """The matching nodes of a tree read by `_read_tree`, depth first, as the client library's
    objects, each reached from its parent by its place. Raises _LeftTheTree for a node that is
    no longer there."""
    nodes = tree["nodes"]
    made = {tree["root"]: node}

    def made_into_object(key):
        if key not in made:
            parent = made_into_object(key[2])
            try:
                child = parent.get_child_at_index(key[3])
            except gi.repository.GLib.Error:
                child = None
            if child is None or child.path != key[1]:
                raise _LeftTheTree()
            made[key] = child
        return made[key]

    def walk(key):
        entry = nodes.get(key)
        if entry is None:
            return  # gone before it was asked, or hidden while hidden nodes are left out
        if entry[2]:
            yield made_into_object(key)
        for child in entry[1]:
            yield from walk(child)

    return walk(tree["root"])


def _matching_one_by_one(node, role=None, name=None, state=None):
    """`matching` asked a question at a time, for a node the level reading cannot start from."""

    def walk(a, depth):
        if depth > 60:
            return
        try:
            node_role = a.get_role()
            if state is not None and int(node_role) not in _TOP_LEVEL_ROLES and \
                    not a.get_state_set().contains(state):
                return
            found = (role is None or node_role == role) and (name is None or a.get_name() == name)
            count = a.get_child_count()
        except gi.repository.GLib.Error:
            # The node left the tree between our questions (its part was being rebuilt): what it
            # held is gone with it.
            return
        if found:
            yield a
        for i in range(count):
            try:
                c = a.get_child_at_index(i)
            except gi.repository.GLib.Error:
                continue
            if c:
                yield from walk(c, depth + 1)

    return walk(node, 0)


def find_all(node, role=None, name=None, showing_only=False):
    return list(matching(node, role, name, showing_only))


def find(node, role=None, name=None):
    """The first node `find_all` would give; only it is made into the client library's object, and
    the tree is read only as far as it takes to know it is the first."""
    if node is None:
        return None
    return next(_matching_by_levels(node, role, name, None, first=True), None)


def selected_child(box, index=0):
    """The `index`th selected child of `box`, asked of the box's Selection. GTK 4.8 answers that
    question with the child's reference without first making the child known on the bus, and a
    row no walk has yet asked for by its place comes back as no node: its children are asked for
    by place first (all at once), as a walk of the window would have."""
    root = _tree_root(box)
    if root is not None:
        _ask_all([(i, root[0], root[1], _ACCESSIBLE, "GetChildAtIndex", GLib.Variant("(i)", (i,)))
                  for i in range(box.get_child_count())])
    return Atspi.Selection.get_selected_child(box, index)


def click(widget):
    Atspi.Action.do_action(widget, 0)


def windows(app):
    return [app.get_child_at_index(i) for i in range(app.get_child_count())]


def window_named(app, name):
    for w in windows(app):
        if w and w.get_name() == name:
            return w
    return None


def is_message_window(w):
    """A message window: a window with the message window's own toolbar (its text-size buttons)."""
    return w is not None and find(w, R.PUSH_BUTTON, "Bigger") is not None


# The main window found last: asked for again while it is still one of the application's windows
# (its walk down to the sidebar takes hundreds of round trips).
_main_window = None


def main_window(app):
    # The main window's title is the selected list's name; it is the one that holds the sidebar.
    global _main_window
    shown = windows(app)
    if _main_window is not None and _main_window in shown:
        return _main_window
    for w in shown:
        if w and find(w, R.LIST, "Sidebar"):
            _main_window = w
            return w
    return None


def message_row(app, subject):
    """The message list's row whose name (sender, subject, date) holds `subject`."""
    listing = find(main_window(app), R.LIST, "Message list")
    if not listing:
        return None
    for i in range(listing.get_child_count()):
        row = listing.get_child_at_index(i)
        if row and row.get_role() == R.LIST_ITEM and subject in (row.get_name() or ""):
            return row
    return None


def sidebar_rows(sidebar):
    return find_all(sidebar, R.LIST_ITEM)


def sheet(app, title):
    """A sheet lies over the main window as a panel named with its title."""
    window = main_window(app)
    return find(window, R.PANEL, title) if window else None


def dismiss_start_sheets(app):
    """A store with only the demo accounts opens the welcome sheet; "Explore with Demo Mail"
    closes it, and no other sheet follows."""
    welcome = wait_for("the welcome sheet", lambda: sheet(app, "Welcome to Pelwyn"))
    click(find(welcome, R.PUSH_BUTTON, "Explore with Demo Mail"))
    wait_for("no sheet", lambda: sheet(app, "Welcome to Pelwyn") is None)
    assert sheet(app, "Add Account") is None, "exploring the demo mail opens no add-account sheet"


def row_count(row):
    text = row.get_description() or ""
    return int(text.replace(",", "").replace(".", "")) if text.strip() else 0


ALT_L_KEYCODE = 64  # Xvfb's default (evdev) keymap


def press(keysym, modifier_keycode=None):
    # PRESS and RELEASE take a key code; SYM presses and releases a key symbol.
    if modifier_keycode:
        Atspi.generate_keyboard_event(modifier_keycode, None, Atspi.KeySynthType.PRESS)
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
    if modifier_keycode:
        Atspi.generate_keyboard_event(modifier_keycode, None, Atspi.KeySynthType.RELEASE)


def mouse_click(widget):
    e = Atspi.Component.get_extents(widget, Atspi.CoordType.WINDOW)
    Atspi.generate_mouse_event(e.x + e.width // 2, e.y + e.height // 2, "b1c")


def type_text(text):
    for ch in text:
        Atspi.generate_keyboard_event(ord(ch), None, Atspi.KeySynthType.SYM)


def sensitive(widget):
    return widget.get_state_set().contains(Atspi.StateType.SENSITIVE)


def compose_seed():
    """What the scenario's seed program wrote for it (compose-seed.env in its cache folder): the
    account, the peers and the subject, by name."""
    values = {}
    with open(os.path.join(os.environ["XDG_CACHE_HOME"], "compose-seed.env")) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value
    return values


def save_scene(name):
    """Saves the main window as it is now under the suite's screenshots folder."""
    folder = os.environ.get("PELWYN_SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-screenshot",
                    "[<'%s'>]" % path, "{}"], check=True, stdout=subprocess.DEVNULL)
    wait_for("the picture " + path, lambda: os.path.exists(path) and os.path.getsize(path) > 0)


CONTROL_L_KEYCODE = 37


def is_enabled(node):
    return node.get_state_set().contains(Atspi.StateType.SENSITIVE)


def app_action(name, parameter=None):
    """Runs one of the application's commands (or a test action, "test-…") from outside. The
    commands are not on the session bus: the tests reach them through the test action that runs
    them by name."""
    if name.startswith("test-"):
        target = "[]" if parameter is None else "[%s]" % parameter
    else:
        target = "[<('%s', @av [%s])>]" % (name, "" if parameter is None else parameter)
        name = "test-command"
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", name, target, "{}"],
                   check=True, stdout=subprocess.DEVNULL)


def app_report(action, name):
    """The text a test action of Pelwyn's writes into a file of the case's cache folder."""
    path = os.path.join(os.environ["XDG_CACHE_HOME"], name)
    if os.path.exists(path):
        os.remove(path)
    app_action(action, "<'%s'>" % path)
    wait_for("the report of " + action, lambda: os.path.exists(path))
    with open(path) as f:
        return f.read()


def cut_texts():
    """The texts of the labels Pelwyn shows cut off with an ellipsis, in all its windows."""
    return app_report("test-cut-texts", "cut-texts.txt").splitlines()


def listed_total(app):
    # The subtitle reads "N messages" (then ", M unread" and the version).
    for label in find_all(main_window(app), R.LABEL):
        words = (label.get_name() or "").split(" ")
        if len(words) > 1 and words[1].startswith("message") and words[0].replace(",", "").isdigit():
            return int(words[0].replace(",", ""))
    return None


def shot(name):
    """Saves the screen for people to look at (PELWYN_SHOTS names the folder); nothing is compared."""
    folder = os.environ.get("PELWYN_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(folder, name + ".png")], check=False)


def with_failure_picture(case, name):
    """The case, leaving a picture of the screen ("failed-" and `name`) when it fails."""
    def wrapped(app):
        try:
            case(app)
        except Exception:
            shot("failed-" + name)
            raise
    return wrapped


def scrolled_into_view(app, name):
    """The sidebar row named `name`, scrolled into view with the wheel; its extents."""

    def sidebar_row():
        sidebar = find(main_window(app), R.LIST, "Sidebar")
        return next((r for r in sidebar_rows(sidebar) if r.get_name() == name), None)

    def extents():
        # The sidebar rebuilds its rows when accounts or calendars arrive: a row that left the
        # tree is found again by its name.
        nonlocal row
        for attempt in range(5):
            try:
                return Atspi.Component.get_extents(row, Atspi.CoordType.WINDOW)
            except gi.repository.GLib.Error:
                if attempt == 4:
                    raise
                time.sleep(0.3)
                row = wait_for("the sidebar row " + name, sidebar_row, timeout=20)

    row = wait_for("the sidebar row " + name, sidebar_row, timeout=20)
    bottom = Atspi.Component.get_extents(main_window(app), Atspi.CoordType.WINDOW).height - 20
    seen = None
    for _ in range(60):
        e = extents()
        if e.y >= 60 and e.y + e.height <= bottom:
            # In view and no longer moving: wheel turns still queued (a busy program lags behind
            # them) would carry the row on after its place was read.
            if seen == (e.x, e.y):
                break
            seen = (e.x, e.y)
            time.sleep(0.3)
            continue
        seen = None
        Atspi.generate_mouse_event(120, 300, "b5c" if e.y + e.height > bottom else "b4c")
        time.sleep(0.05)
    return extents()


def open_row_menu(app, name, expect=None):
    """A secondary click on the row. With `expect` (the title of one of the menu's items), the
    click is made again while that item does not show: on a busy machine a click that arrives
    while the rows move (one was just added or removed) lands beside the row, and no menu opens."""
    for attempt in range(3):
        e = scrolled_into_view(app, name)
        Atspi.generate_mouse_event(e.x + e.width // 2, e.y + e.height // 2, "b3c")
        if expect is None:
            return None
        try:
            return wait_for("the menu of " + name, lambda: menu_item(app, expect), timeout=45 if attempt == 2 else 10)
        except AssertionError:
            if attempt == 2:
                raise


def menu_item(app, title):
    return find(app, None, title)


def drag(start, end):
    """Presses the first button at `start`, moves to `end` in small steps (past GTK's drag
    threshold) and releases it there, through XTest."""
    Atspi.generate_mouse_event(start[0], start[1], "b1p")
    steps = 12
    for i in range(1, steps + 1):
        time.sleep(0.05)
        Atspi.generate_mouse_event(start[0] + (end[0] - start[0]) * i // steps,
                                   start[1] + (end[1] - start[1]) * i // steps, "abs")
    time.sleep(0.3)
    Atspi.generate_mouse_event(end[0], end[1], "b1r")


SHIFT_L_KEYCODE = 50


def press_with(modifier_keycodes, keysym):
    """Presses `keysym` while holding the modifier keys (key codes), as a user would."""
    for code in modifier_keycodes:
        Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.PRESS)
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
    for code in reversed(modifier_keycodes):
        Atspi.generate_keyboard_event(code, None, Atspi.KeySynthType.RELEASE)


def focused(node):
    """The node with the keyboard focus below `node`, or None. The focus is on a visible node, so
    the tree is read as `matching` reads it with hidden parts left out, the states asked with the
    rest, and only the focused node is made into the client library's object (asking each node in
    turn took seconds a look on a sanitized build, and a keyboard walk looks after every key)."""
    if node is None:
        return None
    bit = int(Atspi.StateType.FOCUSED)
    for _ in range(3):
        try:
            tree = _read_tree(node, None, None, Atspi.StateType.VISIBLE)
        except gi.repository.GLib.Error:
            tree = None
        if tree is None:
            break
        for entry in tree["nodes"].values():
            states = entry[3]
            entry[2] = states is not None and bool((states[0] | states[1] << 32) >> bit & 1)
        try:
            found = list(_found_in(node, tree))
        except _LeftTheTree:
            continue  # read it again
        return found[-1] if found else None
    found = [n for n in find_all(node) if n.get_state_set().contains(Atspi.StateType.FOCUSED)]
    return found[-1] if found else None


def is_inside(node, ancestor):
    while node is not None:
        if node == ancestor:
            return True
        node = node.get_parent()
    return False


def close_by_window_manager(title_start):
    """Asks the toplevel whose title starts with `title_start` to close, as a window manager's
    close button does: the WM_DELETE_WINDOW message of ICCCM 4.2.8.1, sent to the X window (there
    is no window manager to send it). False when no such window is mapped."""
    import ctypes
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    display = x.XOpenDisplay(None)
    assert display, "no display"
    try:
        net_name = x.XInternAtom(display, b"_NET_WM_NAME", 0)
        utf8 = x.XInternAtom(display, b"UTF8_STRING", 0)

        def title(window):
            kind, fmt = ctypes.c_ulong(), ctypes.c_int()
            count, rest, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            if x.XGetWindowProperty(display, window, net_name, 0, 4096, 0, utf8, ctypes.byref(kind),
                                    ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(rest),
                                    ctypes.byref(data)) != 0 or not data.value:
                return ""
            text = ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
            x.XFree(data)
            return text

        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                     ctypes.byref(children), ctypes.byref(count))
        found = [children[i] for i in range(count.value) if title(children[i]).startswith(title_start)]
        if children:
            x.XFree(children)
        for window in found:
            event = ClientMessage(type=33, send_event=1, display=display, window=window,  # ClientMessage
                                  message_type=x.XInternAtom(display, b"WM_PROTOCOLS", 0), format=32)
            event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.data[1] = 0  # CurrentTime
            x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x.XFlush(display)
        return bool(found)
    finally:
        x.XCloseDisplay(display)


def resize(width, height):
    """Resizes the main window as a user dragging its edge would (there is no window manager)."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-window-size",
                    "[<(%d, %d)>]" % (width, height), "{}"], check=True, stdout=subprocess.DEVNULL)


def perf_lines():
    """The texts of the timing log's lines so far (each line: milliseconds, a space, the text)."""
    path = os.path.join(os.environ["XDG_DATA_HOME"], "perf.log")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rstrip("\n").split(" ", 1)[1] for line in f if " " in line]


# Roles a user acts on: each must carry a name a screen reader can say.
INTERACTIVE = {R.PUSH_BUTTON, R.TOGGLE_BUTTON, R.CHECK_BOX, R.RADIO_BUTTON, R.MENU_ITEM, R.CHECK_MENU_ITEM,
               R.RADIO_MENU_ITEM, R.LINK, R.ENTRY, R.PASSWORD_TEXT, R.SPIN_BUTTON, R.SLIDER, R.COMBO_BOX,
               R.LIST_ITEM, R.PAGE_TAB, R.TREE_ITEM, R.SCROLL_PANE}
# Roles that are pressed: each must offer its action.
PRESSABLE = {R.PUSH_BUTTON, R.TOGGLE_BUTTON, R.CHECK_BOX, R.RADIO_BUTTON, R.LINK}


def toolkit_name(name):
    """A name GTK made up from the widget's type: as good as none to a listener."""
    return name.startswith(("Gtk", "Adw", "gtkmm__"))


# GTK 4.8 names every node of the generic role after its widget's type, and a screen reader
# passes over such containers without reading them: a made-up name counts there only when the
# node is focusable or acted on. The same for the scroll bars a scrolled window makes for itself.
SILENT_CONTAINERS = {R.FILLER, R.PANEL, R.SCROLL_BAR}


def doubled(name):
    """A name that is one run of words said twice ("Save Save", "Don't Save Don't Save"): the
    widget's own label and its child's text both read out."""
    words = name.split()
    half = len(words) // 2
    return half > 0 and len(words) % 2 == 0 and words[:half] == words[half:]


def accessibility_faults(node):
    """Walks the whole tree under `node` and lists what a screen reader user would stumble on:
    focusable, interactive or actionable nodes without a name, names read twice (the description
    repeating them, or the name itself a doubled run of words), names made up from the toolkit's
    types on any node, images exposed under a made-up name instead of hidden, and buttons without
    an action.

    The tree is read as `matching` reads it, a level at a time with the questions of a whole
    level sent at once (each node's role, states, action count and its name, description and
    child count in one message; then its children): asked one node at a time, a window of the
    calendar took seconds a look on a sanitized build."""
    # A walk that meets a node leaving the tree (a part being rebuilt, or an answer that came too
    # late on a busy machine) starts again.
    for attempt in range(5):
        try:
            nodes = _readable_nodes_by_levels(node)
            if nodes is None:
                nodes = _readable_nodes_one_by_one(node)
            return _faults_of(nodes)
        except (gi.repository.GLib.Error, _LeftTheTree):
            if attempt == 4:
                raise
            time.sleep(0.5)


def _faults_of(nodes):
    """What `accessibility_faults` finds in the nodes a walk read, each (role, role name, name,
    description, focusable, action count), in the walk's order."""
    faults = []
    for role, role_name, name, description, focusable, actions in nodes:
        described = "%s %r" % (role_name, name)
        unnamed = not name.strip() or toolkit_name(name)
        # (A container's actions are those of the action groups inserted on it, which GTK 4.8
        # offers as its own: no one presses a panel.)
        acted_on = actions > 0 and role not in SILENT_CONTAINERS
        if unnamed and (role in INTERACTIVE or acted_on or focusable):
            faults.append("unnamed " + described)
        elif toolkit_name(name) and role != R.IMAGE and role not in SILENT_CONTAINERS:
            faults.append("toolkit name " + described)
        if name and description == name and role != R.APPLICATION:
            faults.append("name read twice " + described)
        if doubled(name):
            faults.append("doubled name " + described)
        if toolkit_name(description):
            faults.append("toolkit description %s %r" % (described, description))
        if role == R.IMAGE and unnamed:
            faults.append("decorative image exposed " + described)
        if role in PRESSABLE and actions < 1:
            faults.append("no action " + described)
    return faults


def _readable_nodes_by_levels(node):
    """The nodes `_faults_of` reads, depth first: `node` and what is visible under it, down to
    60 levels (what is hidden is not read: the calendar keeps its other views' widgets so), read
    by levels. None when `node` cannot be read so; raises _LeftTheTree when a node went away
    between the questions."""
    root = _tree_root(node)
    if root is None:
        return None
    visible = int(Atspi.StateType.VISIBLE)
    focusable = int(Atspi.StateType.FOCUSABLE)
    read = {}
    level = [root]
    for depth in range(61):
        if not level:
            break
        questions = []
        for key in level:
            questions.append(((key, "role"), key[0], key[1], _ACCESSIBLE, "GetRole", None))
            questions.append(((key, "states"), key[0], key[1], _ACCESSIBLE, "GetState", None))
            questions.append(((key, "properties"), key[0], key[1], _PROPERTIES, "GetAll",
                              GLib.Variant("(s)", (_ACCESSIBLE,))))
            questions.append(((key, "actions"), key[0], key[1], _PROPERTIES, "Get",
                              GLib.Variant("(ss)", ("org.a11y.atspi.Action", "NActions"))))
        answers = _ask_all(questions)
        kept = []
        for key in level:
            role, states, properties = (answers.get((key, what)) for what in ("role", "states", "properties"))
            if role is None or states is None or properties is None:
                raise _LeftTheTree()
            bits = states[0] | states[1] << 32
            if depth > 0 and not bits >> visible & 1:
                continue
            # A node without the Action interface answers with an error: no action.
            read[key] = [(Atspi.Role(role), Atspi.role_get_name(Atspi.Role(role)), properties.get("Name") or "",
                          properties.get("Description") or "", bool(bits >> focusable & 1),
                          answers.get((key, "actions")) or 0), []]
            if depth < 60:
                kept.append(key)
        count = {key: answers[(key, "properties")].get("ChildCount") or 0 for key in kept}
        children = _ask_all([((key, i), key[0], key[1], _ACCESSIBLE, "GetChildAtIndex", GLib.Variant("(i)", (i,)))
                             for key in kept for i in range(count[key])])
        level = []
        for key in kept:
            for i in range(count[key]):
                child = children.get((key, i))
                if child is None:
                    raise _LeftTheTree()
                if child[0] and child[1] != "/org/a11y/atspi/null":
                    child_key = (child[0], child[1], key, i)
                    read[key][1].append(child_key)
                    level.append(child_key)
    found = []

    def walk(key):
        entry = read.get(key)
        if entry is None:
            return  # hidden
        found.append(entry[0])
        for child in entry[1]:
            walk(child)

    walk(root)
    return found


def _readable_nodes_one_by_one(node):
    """`_readable_nodes_by_levels` asked a question at a time, for a node the level reading
    cannot start from."""
    found = []

    def walk(a, depth):
        if depth > 60:
            return
        role = a.get_role()
        name = a.get_name() or ""
        states = a.get_state_set()
        if depth > 0 and not states.contains(Atspi.StateType.VISIBLE):
            return
        try:
            actions = Atspi.Action.get_n_actions(a)
        except (gi.repository.GLib.Error, NotImplementedError, TypeError):
            actions = 0  # no Action interface
        found.append((role, a.get_role_name(), name, a.get_description() or "",
                      states.contains(Atspi.StateType.FOCUSABLE), actions))
        for i in range(a.get_child_count()):
            c = a.get_child_at_index(i)
            if c:
                walk(c, depth + 1)

    walk(node, 0)
    return found


def assert_readable(node, scene):
    """Fails with what `accessibility_faults` finds under `node` (`scene` says where it was)."""
    faults = accessibility_faults(node)
    assert not faults, "%s: %s" % (scene, faults)


def run(cases):
    """Runs the case named on the command line against the Pelwyn on the bus."""
    case = cases[sys.argv[1]]
    app = uncached(wait_for("Pelwyn on the accessibility bus", application, timeout=60))
    wait_for("the main window", lambda: main_window(app), timeout=60)
    case(app)
    # A client that asks for the window past the shown ones, as a screen reader may while a window
    # closes, gets GTK 4.8's last toplevel; GTK crashes when that one is hidden, so Pelwyn keeps no
    # hidden window. The question may go unanswered (a case may have quit Pelwyn); run-ui.sh
    # reports a Pelwyn that crashed.
    try:
        app.get_child_at_index(app.get_child_count())
    except GLib.Error:
        pass
    print("PASS", sys.argv[1])


# MARK: Under a window manager (run-ui.sh with PELWYN_UI_WM)

def _x(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False).stdout


def managed_windows():
    """The windows the window manager manages, as {X window id: title}, from the root window's
    _NET_CLIENT_LIST (EWMH) and each one's _NET_WM_NAME."""
    listed = _x("xprop", "-root", "_NET_CLIENT_LIST")
    if "#" not in listed:
        return {}
    found = {}
    for wid in listed.split("#", 1)[1].split(","):
        wid = wid.strip()
        name = _x("xprop", "-id", wid, "_NET_WM_NAME")
        if "=" in name:
            found[wid] = name.split("=", 1)[1].strip().strip('"')
    return found


def managed_window(title):
    """The X window id of the managed window with this title, or None."""
    return next((wid for wid, name in managed_windows().items() if name == title), None)


def x_geometry(wid):
    """The window's place and size on the screen as X has them (x, y, width, height), less the
    margins GTK draws outside the window itself (_GTK_FRAME_EXTENTS: its shadows)."""
    info = _x("xwininfo", "-id", wid)
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            values[key] = int(value)
    if len(values) < 4:
        return None
    left = right = top = bottom = 0
    extents = _x("xprop", "-id", wid, "_GTK_FRAME_EXTENTS")
    if "=" in extents:
        left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
    return (values["Absolute upper-left X"] + left, values["Absolute upper-left Y"] + top,
            values["Width"] - left - right, values["Height"] - top - bottom)


def wm_resize(title, width, height):
    """Asks the window manager for the window of this title at `width` by `height`, as a user
    dragging its corner would: a configure request (xdotool), again while the window still
    narrows, since a toolkit that folds its layout lowers its minimum size once the window is
    narrower. The window manager keeps every request within the size hints the window sets.
    Gives the width X reports in the end."""
    wid = wait_for("the managed window " + title, lambda: managed_window(title), timeout=20)
    extents = _x("xprop", "-id", wid, "_GTK_FRAME_EXTENTS")
    left = right = top = bottom = 0
    if "=" in extents:
        left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
    seen = []
    for _ in range(12):
        subprocess.run(["xdotool", "windowsize", wid, str(width + left + right), str(height + top + bottom)],
                       check=False)
        time.sleep(0.7)
        now = x_geometry(wid)
        seen.append(now[2] if now else None)
        if now and now[2] == width:
            time.sleep(0.3)
            # Settled: no later answer of the toolkit widens it again.
            if x_geometry(wid)[2] == width:
                return width
        if len(seen) >= 3 and seen[-1] == seen[-2] == seen[-3]:
            break
    return seen[-1]


def minimum_widths():
    """What holds each shown window's minimum width: the widgets at least 300 wide at their
    smallest, with their types, texts and minimum and natural widths, indented by depth."""
    return app_report("test-minimum-widths", "minimum-widths.txt")


def cut_controls():
    """The controls of Pelwyn's windows a user cannot reach whole: each line "past the edge: …"
    for a button, field or switch lying past its window's left or right edge, "shortened: …" for
    a button whose text is cut off with an ellipsis."""
    return app_report("test-cut-controls", "cut-controls.txt").splitlines()
