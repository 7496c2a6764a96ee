#!/usr/bin/python3
"""The settings window's scenarios: Control+, opens it on General; each page is chosen from its
sidebar, one setting changed there and read back from the settings file (or from what the page
shows for the records the model stores); closing it returns the stored page to General. Pictures
of every page go to PELWYN_SHOTS (light, and dark in settings_dark)."""
import glob
import json
import os
import re
import sqlite3
import threading
import time

from uilib import *

ESCAPE, RETURN, DOWN, SPACE, TAB, HOME, END = 0xff1b, 0xff0d, 0xff54, 0x20, 0xff09, 0xff50, 0xff57

PAGES = ["General", "Accounts", "Junk Mail", "Fonts & Colours", "Viewing", "Composing", "Signatures", "Rules",
         "Calendar", "AI & API"]
TAGS = ["general", "accounts", "junk", "fonts", "viewing", "composing", "signatures", "rules", "calendar", "ai"]


def settings_file():
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn", "settings.json")
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def stored(key):
    return settings_file().get(key)


def settings_window(app):
    return window_named(app, "Settings")


def page_list(app):
    return find(settings_window(app), R.LIST, "Settings Pages")


def shown_page(app):
    box = page_list(app)
    if not box or not Atspi.Selection.get_n_selected_children(box):
        return None
    return selected_child(box).get_name()


def choose(app, title):
    Atspi.Selection.select_child(page_list(app), PAGES.index(title))
    wait_for("the page " + title, lambda: shown_page(app) == title)
    wait_for("the stored page " + title, lambda: stored("settingsTab") == TAGS[PAGES.index(title)])


def showing(node, role, name):
    """The node with role and name (pages are made when first shown; names are not repeated
    across the pages a scenario visits)."""
    return find(node, role, name)


def no_faults(app, scene):
    """The settings window as a screen reader meets it: every control named, nothing read twice."""
    faults = accessibility_faults(settings_window(app))
    assert not faults, "%s: %s" % (scene, faults)


def picture(name):
    folder = os.environ.get("PELWYN_SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-settings-screenshot",
                    "[<'%s'>]" % path, "{}"], check=True, stdout=subprocess.DEVNULL)
    wait_for("the picture " + path, lambda: os.path.exists(path) and os.path.getsize(path) > 0)


def nothing_kept_hidden(app, scene):
    """Asks the application for the child after its shown windows, as a screen reader may. GTK 4.8
    answers with the last toplevel window it keeps, shown or not; a hidden one has no bus path and
    Pelwyn crashes answering. So a window kept hidden fails here, at once."""
    try:
        app.get_child_at_index(app.get_child_count())
    except gi.repository.GLib.Error:
        pass
    wait_for("Pelwyn answering after %s" % scene, lambda: settings_window(app) is not None)


def open_on(tag):
    app_action("settings-tab", "<'%s'>" % tag)


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def flip(app, name, key=None, expect=None):
    """Clicks the switch `name` on the page shown; the setting `key` then holds `expect`."""
    switch = wait_for("the switch " + name, lambda: showing(settings_window(app), R.CHECK_BOX, name))
    before = checked(switch)
    click(switch)
    wait_for(name + " switched", lambda: checked(switch) != before)
    if key:
        wait_for("%s stored as %s" % (key, expect), lambda: stored(key) == expect)
    return switch


def focus(node):
    Atspi.Component.grab_focus(node)
    wait_for("the field focused", lambda: node.get_state_set().contains(Atspi.StateType.FOCUSED))


def type_into(node, text):
    focus(node)
    type_text(text)


def set_text(node, text):
    Atspi.EditableText.set_text_contents(node, text)


def case_settings_pages(app, scheme="light"):
    dismiss_start_sheets(app)
    assert stored("settingsTab") is None
    press_with([CONTROL_L_KEYCODE], ord(","))
    wait_for("the settings window", lambda: settings_window(app))
    wait_for("General shown first", lambda: shown_page(app) == "General")
    assert stored("settingsTab") is None, "showing the first page writes nothing"

    # General: a stored Boolean, and opening at login through the autostart folder.
    flip(app, "Show in system tray", "showMenuBarItem", False)
    autostart = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", "com.brennacott.kestovar.desktop")
    flip(app, "Open Pelwyn at login")
    wait_for("the autostart entry", lambda: os.path.exists(autostart))
    flip(app, "Open Pelwyn at login")
    wait_for("the autostart entry gone", lambda: not os.path.exists(autostart))
    picture("settings-general-" + scheme)
    no_faults(app, "settings-general")

    # Viewing and Fonts & Colours: stored settings.
    choose(app, "Viewing")
    flip(app, "Display unread messages with bold font", "boldUnread", True)
    # A setting changed elsewhere (the main window's View menu) shows on the open page at once.
    unread_first = showing(settings_window(app), R.CHECK_BOX, "Show unread messages first")
    assert not checked(unread_first)
    app_action("unread-first")
    wait_for("unreadFirst stored", lambda: stored("unreadFirst") is True)
    wait_for("the page showing the change", lambda: checked(unread_first))
    picture("settings-viewing-" + scheme)
    choose(app, "Fonts & Colours")
    flip(app, "Use fixed-width font for plain text messages", "plainUsesFixedFont", True)
    picture("settings-fonts-" + scheme)

    # Junk Mail: the junk record; the colours of a record follow what the model stored.
    choose(app, "Junk Mail")
    flip(app, "Trust junk mail headers in messages")
    picture("settings-junk-" + scheme)
    views = showing(settings_window(app), R.PAGE_TAB_LIST, "Junk Mail Views")
    Atspi.Selection.select_child(views, 1)
    field = wait_for("the address field",
                     lambda: showing(settings_window(app), R.TEXT, "Address or @domain to block"))
    block = showing(settings_window(app), R.PUSH_BUTTON, "Block")
    assert not sensitive(block), "Block needs an @"
    set_text(field, "  Spam@Example.TEST")
    wait_for("Block enabled", lambda: sensitive(block))
    click(block)
    wait_for("the blocked sender listed", lambda: showing(settings_window(app), R.LABEL, "spam@example.test"))
    picture("settings-blocked-" + scheme)

    # Accounts: only the demo account, without buttons of its own.
    choose(app, "Accounts")
    wait_for("the demo notice", lambda: showing(settings_window(app), R.LABEL,
                                                "Showing demo data. It is removed when you add your first account."))
    assert showing(settings_window(app), R.PUSH_BUTTON, "Add Account…")
    assert showing(settings_window(app), R.PUSH_BUTTON, "Add Calendar…")
    picture("settings-accounts-" + scheme)

    # Rules: a new rule needs a text and a mailbox before OK; Cancel keeps the list empty.
    choose(app, "Rules")
    wait_for("no rules yet", lambda: showing(settings_window(app), R.LABEL,
                                             "No rules yet. Rules sort, flag or move new mail as it arrives."))
    assert not sensitive(showing(settings_window(app), R.PUSH_BUTTON, "Edit"))
    click(showing(settings_window(app), R.PUSH_BUTTON, "Add Rule"))
    editor = wait_for("the rule editor", lambda: window_named(app, "Edit Rule"))
    ok = find(editor, R.PUSH_BUTTON, "OK")
    assert not sensitive(ok), "an empty rule cannot be saved"
    set_text(find(editor, R.TEXT, "Value"), "boss")
    assert not sensitive(ok), "still no mailbox"
    shot("settings-rule-editor-" + scheme)
    faults = accessibility_faults(editor)
    assert not faults, "the rule editor: %s" % faults
    click(find(editor, R.PUSH_BUTTON, "Add condition"))
    wait_for("two conditions", lambda: len(find_all(window_named(app, "Edit Rule"), R.TEXT, "Value")) == 2)
    click(find(window_named(app, "Edit Rule"), R.PUSH_BUTTON, "Cancel"))
    wait_for("the editor closed", lambda: not (window_named(app, "Edit Rule") and
                                               window_named(app, "Edit Rule").get_state_set().contains(
                                                   Atspi.StateType.VISIBLE)))
    assert showing(settings_window(app), R.LABEL, "No rules yet. Rules sort, flag or move new mail as it arrives.")
    picture("settings-rules-" + scheme)

    no_faults(app, "the first pages")

    # Closing stores General; opening on a named page shows it.
    press(ESCAPE)
    wait_for("the settings window closed", lambda: settings_window(app) is None)
    wait_for("General stored again", lambda: stored("settingsTab") == "general")
    open_on("rules")
    wait_for("the settings window on Rules", lambda: settings_window(app) and shown_page(app) == "Rules")
    open_on("ai")
    wait_for("the settings window on AI & API", lambda: settings_window(app) and showing(
        settings_window(app), R.CHECK_BOX, "Allow AI apps to use my mail, calendar and contacts"))


def case_settings_pages_more(app, scheme="light"):
    """The pages after Rules: a signature added and typed, Composing, Calendar and AI & API."""
    dismiss_start_sheets(app)
    press_with([CONTROL_L_KEYCODE], ord(","))
    wait_for("the settings window", lambda: settings_window(app))
    wait_for("General shown first", lambda: shown_page(app) == "General")

    # Signatures: one added, renamed, its body typed in both modes; all of it kept.
    choose(app, "Signatures")
    click(wait_for("Add Signature", lambda: showing(settings_window(app), R.PUSH_BUTTON, "Add Signature")))
    name = wait_for("the signature's name", lambda: showing(settings_window(app), R.TEXT, "Signature name"))
    wait_for("the new signature listed", lambda: showing(page_list_of_signatures(app), R.LABEL, "Signature 1"))
    set_text(name, " Work ")
    wait_for("the new name stored and listed", lambda: showing(page_list_of_signatures(app), R.LABEL, "Work"))
    # The body is the rich-text editor: typed into with the keyboard, the edit stored as HTML.
    start_typing(app, "Work")
    type_text("Regards")
    wait_for("the typed signature stored", lambda: "Regards" in (stored_signature("Work") or ""))
    click(next(n for n in find_all(settings_window(app), None, "HTML") if n.get_role() != R.LABEL))
    source = wait_for("the HTML source", lambda: showing(settings_window(app), R.TEXT, "Signature HTML"))
    wait_for("the visual edit carried over at once",
             lambda: "Regards" in Atspi.Text.get_text(source, 0, Atspi.Text.get_character_count(source)))
    picture("settings-signatures-" + scheme)
    # A second signature typed into and left at once for another: the keys the page has not told
    # yet (it tells 300 ms after the last one) are read from it and stored before it goes.
    click(showing(settings_window(app), R.PUSH_BUTTON, "New Signature"))
    wait_for("the second signature listed", lambda: showing(page_list_of_signatures(app), R.LABEL, "Signature 2"))
    start_typing(app, "Signature 2")
    # (The list and the row found first: walking the tree takes longer than the page waits.)
    listing = page_list_of_signatures(app)
    work = next(i for i, r in enumerate(find_all(listing, R.LIST_ITEM)) if r.get_name() == "Work")
    type_text("Fin")
    time.sleep(0.1)
    Atspi.Selection.select_child(listing, work)
    wait_for("the keys typed last stored", lambda: "Fin" in signature_text(stored_signature("Signature 2")), timeout=5)
    wait_for("the other signature's editor", lambda: (lambda n: n and Atspi.Text.get_text(
        n, 0, Atspi.Text.get_character_count(n)) == "Work")(showing(settings_window(app), R.TEXT, "Signature name")))

    # Composing: stored settings, the domain field shown only while marking is on.
    choose(app, "Composing")
    flip(app, "Quote the text of the original message", "quoteOriginal", False)
    flip(app, "Mark addresses outside my organisation", "composeMarkDomains", True)
    wait_for("the domain field", lambda: showing(settings_window(app), R.TEXT, "Addresses not ending with"))
    picture("settings-composing-" + scheme)
    # The signature editor's colour dot left the screen with its page: no window may stay hidden.
    nothing_kept_hidden(app, "settings-composing")

    # The pages other parts fill, and the AI & API page.
    choose(app, "Calendar")
    picture("settings-calendar-" + scheme)
    choose(app, "AI & API")
    wait_for("the AI & API page", lambda: showing(settings_window(app), R.CHECK_BOX,
                                                   "Allow AI apps to use my mail, calendar and contacts"))
    picture("settings-ai-" + scheme)
    # The engine choices are read whole in the list they are chosen from.
    engine = next(n for n in find_all(settings_window(app), R.COMBO_BOX) if n.get_name() == "Translate with")
    mouse_click(engine)
    wait_for("the engine list", lambda: find(settings_window(app), R.LABEL, "Pelwyn Cloud AI (coming soon)"))
    time.sleep(0.5)
    shot("settings-ai-engines-" + scheme)
    assert "Pelwyn Cloud AI (coming soon)" not in cut_texts(), cut_texts()
    press(ESCAPE)
    wait_for("the engine list closed", lambda: not find_all(settings_window(app), R.LABEL, "Claude API", showing_only=True))
    # Every page made so far stays in the window: one walk finds the faults of all of them.
    no_faults(app, "every page")


def stored_row(query, value):
    """The first row `query` finds for `value` in the store (read as another program would)."""
    for path in glob.glob(os.path.join(os.environ["XDG_DATA_HOME"], "**", "kestovar.sqlite"), recursive=True):
        try:
            db = sqlite3.connect("file:" + path + "?mode=ro", uri=True, timeout=5)
            try:
                row = db.execute(query, (value,)).fetchone()
            finally:
                db.close()
        except sqlite3.Error:
            continue
        if row:
            return tuple(row)
    return None


def stored_signature(name):
    """The stored HTML of the signature with this name."""
    row = stored_row("SELECT html FROM signature WHERE name = ?", name)
    return row[0] if row else None


def start_typing(app, signature, key=" "):
    """Puts the keyboard in the visual editor of the signature shown. The web page takes keys a
    moment after the view has the focus: `key` is typed until the store holds a change."""
    body = wait_for("the signature editor", lambda: showing(settings_window(app), R.PANEL, "Signature"))
    mouse_click(body)
    wait_for("the editor focused", lambda: focused(body))
    before = stored_signature(signature)
    for _ in range(20):
        type_text(key)
        try:
            wait_for("the page taking keys", lambda: stored_signature(signature) != before, timeout=2)
            return
        except AssertionError:
            pass
    raise AssertionError("the editor of %s took no key" % signature)


def page_list_of_signatures(app):
    return find(settings_window(app), R.LIST, "Signatures")


def store_has_calendar(title):
    """Whether the desktop's calendar store lists a source of this title (asked as another program)."""
    gi.require_version("EDataServer", "1.2")
    from gi.repository import EDataServer
    registry = EDataServer.SourceRegistry.new_sync(None)
    return any(s.get_display_name() == title for s in registry.list_sources(None))


def response(alert, text):
    """A button of a question (libadwaita's message dialog: its buttons read their label twice,
    and each is there twice, for its wide and its narrow layout)."""
    for b in find_all(alert, R.PUSH_BUTTON):
        if (b.get_name() or "").startswith(text):
            return b
    return None


def case_settings_calendar_removal(app):
    """A calendar account added in a calendar program (seeded) is removed from the Accounts page,
    after a question that Cancel leaves unanswered; the store then no longer lists it."""
    dismiss_start_sheets(app)
    assert store_has_calendar("Team")
    open_on("accounts")
    remove = wait_for("the account's remove button",
                      lambda: settings_window(app) and showing(settings_window(app), R.PUSH_BUTTON,
                                                               "Remove account: Team"))
    # The store's own account and birthdays have no remove button.
    assert not showing(settings_window(app), R.PUSH_BUTTON, "Remove account: On This Computer")
    assert not showing(settings_window(app), R.PUSH_BUTTON, "Remove account: Birthdays")
    click(remove)
    alert = wait_for("the question", lambda: window_named(app, "Remove Team?"))
    shot("settings-calendar-removal")
    click(response(alert, "Cancel"))
    wait_for("the question gone", lambda: window_named(app, "Remove Team?") is None)
    assert store_has_calendar("Team"), "Cancel removes nothing"
    click(showing(settings_window(app), R.PUSH_BUTTON, "Remove account: Team"))
    alert = wait_for("the question again", lambda: window_named(app, "Remove Team?"))
    click(response(alert, "Remove Account"))
    # Each step waited for on its own, so that a time-out says which did not come: the answer
    # taken, the store without the account, the page without it.
    wait_for("the question answered", lambda: window_named(app, "Remove Team?") is None)
    wait_for("the store without the account", lambda: not store_has_calendar("Team"))
    wait_for("the account gone from the page", lambda: not showing(settings_window(app), R.PUSH_BUTTON,
                                                                   "Remove account: Team"))
    no_faults(app, "the Accounts page after the removal")


def shown_switch(app, name):
    """The switch `name` on the page shown, while it takes room on the screen: an account's
    calendars do only while the account is unfolded (GTK 4.8 reports them visible, and the row
    no state of its own, either way)."""
    for switch in find_all(settings_window(app), R.CHECK_BOX, name):
        if Atspi.Component.get_extents(switch, Atspi.CoordType.WINDOW).height > 0:
            return switch
    return None


def case_settings_calendar_unfolded(app):
    """The calendars of an account unfolded on the Accounts page stay unfolded while one of them
    is hidden and shown again: the page is drawn again for each change, and the account stays
    open in it."""
    dismiss_start_sheets(app)
    open_on("accounts")
    # The account's row holds the row that unfolds it, of the same name.
    header = wait_for("the calendar account's row", lambda: settings_window(app) and next(
        iter(find_all(settings_window(app), R.LIST_ITEM, "On This Computer")[1:]), None))
    assert shown_switch(app, "Personal") is None, "the account starts folded"
    assert header.get_description() == "Show calendars", header.get_description()
    mouse_click(header)
    calendar = wait_for("the account unfolded", lambda: shown_switch(app, "Personal"))
    wait_for("the help of an unfolded account", lambda: next(
        iter(find_all(settings_window(app), R.LIST_ITEM, "On This Computer")[1:])).get_description() == "Hide calendars")
    for hidden in (True, False):
        was = stored("hiddenCalendarIds") or []
        click(calendar)
        wait_for("the calendar %s" % ("hidden" if hidden else "shown"),
                 lambda: bool(stored("hiddenCalendarIds")) == hidden and stored("hiddenCalendarIds") != was)
        # The page drawn again: its new switch, still on the screen, shows the change.
        calendar = wait_for("the account still unfolded", lambda: (lambda s: s if s and checked(s) != hidden else None)(
            shown_switch(app, "Personal")), timeout=10)
    no_faults(app, "the Accounts page with an account unfolded")


def case_settings_dark(app):
    case_settings_pages(app, "dark")


def case_settings_dark_more(app):
    case_settings_pages_more(app, "dark")


def signature_text(html):
    """What a stored signature reads as: its HTML without tags, entities of spaces as spaces."""
    return re.sub(r"<[^>]*>", "", html or "").replace("&nbsp;", " ").replace("\u00a0", " ")


def case_settings_signature_kill(app):
    """A signature's body typed steadily, eight keys a second without a pause: Pelwyn is killed
    (SIGKILL) between two keys once the store holds all but the last moment of the typing (it never
    would if the signature waited for a pause); what the store holds after the kill is that text."""
    dismiss_start_sheets(app)
    press_with([CONTROL_L_KEYCODE], ord(","))
    wait_for("the settings window", lambda: settings_window(app))
    choose(app, "Signatures")
    click(wait_for("Add Signature", lambda: showing(settings_window(app), R.PUSH_BUTTON, "Add Signature")))
    name = wait_for("the signature's name", lambda: showing(settings_window(app), R.TEXT, "Signature name"))
    set_text(name, "Kept")
    wait_for("the name stored", lambda: stored_signature("Kept") is not None)
    start_typing(app, "Kept", ".")
    text = "Best regards, Corry Spondent, Field Office"
    typed = ""
    for ch in text:
        type_text(ch)
        typed += ch
        time.sleep(0.12)
        if len(typed) >= 25 and typed[:-12] in signature_text(stored_signature("Kept")):
            break
    else:
        raise AssertionError("the signature did not follow the typing: %r" % stored_signature("Kept"))
    os.kill(app.get_process_id(), 9)
    wait_for("Pelwyn gone from the accessibility bus", lambda: application() is None, timeout=60)
    kept = signature_text(stored_signature("Kept"))
    print("killed after %d keys at 8 a second; the store kept %r" % (len(typed), kept))
    assert typed[:-12] in kept, kept


def case_settings_signature_error(app):
    """The signature editor's rules cannot be had (the seed put a file where they are kept): its
    page stands in empty and the application's error alert says why."""
    dismiss_start_sheets(app)
    press_with([CONTROL_L_KEYCODE], ord(","))
    wait_for("the settings window", lambda: settings_window(app))
    choose(app, "Signatures")
    click(wait_for("Add Signature", lambda: showing(settings_window(app), R.PUSH_BUTTON, "Add Signature")))
    wait_for("the signature editor", lambda: showing(settings_window(app), R.PANEL, "Signature"))
    alert = wait_for("the error alert", lambda: next((w for w in windows(app) if w and find(
        w, R.LABEL, "The editor could not show the message: the rules that block remote content could not be "
        "prepared.")), None))
    click(find(alert, R.PUSH_BUTTON, "OK"))
    wait_for("the alert closed", lambda: not any(w and find(w, R.LABEL, "Error") for w in windows(app)))


def focus_now(app):
    return focused(settings_window(app))


def list_stops(app, listing, presses):
    """The nodes Tab reaches inside `listing` in `presses` presses from where the focus is."""
    inside = []
    for _ in range(presses):
        press(TAB)
        time.sleep(0.15)
        node = focus_now(app)
        if node is not None and is_inside(node, listing):
            inside.append(node.get_name())
    return inside


def add_rule(app, name):
    """A rule made in the editor: its text, then Mark as Read chosen in the Action list."""
    click(showing(settings_window(app), R.PUSH_BUTTON, "Add Rule"))
    editor = wait_for("the rule editor", lambda: window_named(app, "Edit Rule"))
    set_text(find(editor, R.TEXT, "Description"), name)
    set_text(find(editor, R.TEXT, "Value"), name)
    action = wait_for("the Action list's button", lambda: next(
        (n for n in find_all(editor, None, "Action") if n.get_role() == R.PUSH_BUTTON), None))
    click(action)
    time.sleep(0.8)
    # The list opens under its button, its entries one under another from the one chosen (Move
    # Message): Mark as Read is the second. (Its popup is a surface of its own, which GTK 4.8 gives
    # no position on the bus; the display has no window manager, so it lies where GTK placed it.)
    e = Atspi.Component.get_extents(action, Atspi.CoordType.WINDOW)
    Atspi.generate_mouse_event(e.x + 60, e.y + e.height + 63, "b1c")
    ok = find(editor, R.PUSH_BUTTON, "OK")
    wait_for("OK enabled with Mark as Read", lambda: sensitive(ok))
    click(ok)
    wait_for("the rule listed", lambda: find(find(settings_window(app), R.LIST, "Rules"), R.LIST_ITEM, name))


def case_settings_keys(app):
    """The keyboard in the lists of the settings: the mail accounts and the rules are each one stop
    of Tab, the arrows (Home, End) moving inside; a rule and a blocked sender left selected as the
    window closes cost no toolkit complaint (run-ui.sh reads stderr)."""
    dismiss_start_sheets(app)
    press_with([CONTROL_L_KEYCODE], ord(","))
    wait_for("the settings window", lambda: settings_window(app))
    choose(app, "Accounts")
    accounts = wait_for("the mail accounts", lambda: find(settings_window(app), R.LIST, "Mail Accounts"))
    inside = list_stops(app, accounts, 16)
    assert inside, "Tab never reached the mail accounts"
    assert len(set(inside)) <= 1, "Tab walked the accounts row by row: %s" % inside

    choose(app, "Rules")
    for name in ("First rule", "Second rule", "Third rule"):
        add_rule(app, name)
    rules = find(settings_window(app), R.LIST, "Rules")
    first = find(rules, R.LIST_ITEM, "First rule")
    mouse_click(first)
    wait_for("the first rule focused", lambda: focus_now(app) is not None and focus_now(app).get_name() == "First rule")
    press(TAB)
    wait_for("Tab left the rules", lambda: focus_now(app) is not None and not is_inside(focus_now(app), rules))
    press_with([SHIFT_L_KEYCODE], 0xfe20)
    wait_for("Shift+Tab back in the rules", lambda: focus_now(app) is not None and is_inside(focus_now(app), rules))
    for key, name in ((END, "Third rule"), (HOME, "First rule"), (DOWN, "Second rule")):
        press(key)
        wait_for("the arrows in the rules to " + name, lambda: focus_now(app) is not None
                 and focus_now(app).get_name() == name)
    # The arrows select as they go.
    wait_for("the rule selected", lambda: sensitive(showing(settings_window(app), R.PUSH_BUTTON, "Edit")))
    press(TAB)
    wait_for("Tab on to the buttons", lambda: focus_now(app) is not None and not is_inside(focus_now(app), rules))

    choose(app, "Junk Mail")
    views = showing(settings_window(app), R.PAGE_TAB_LIST, "Junk Mail Views")
    Atspi.Selection.select_child(views, 1)
    field = wait_for("the address field", lambda: showing(settings_window(app), R.TEXT, "Address or @domain to block"))
    set_text(field, "spam@example.test")
    click(showing(settings_window(app), R.PUSH_BUTTON, "Block"))
    senders = wait_for("the blocked senders", lambda: find(settings_window(app), R.LIST, "Blocked senders"))
    wait_for("the sender listed", lambda: find(senders, R.LIST_ITEM, "spam@example.test"))
    Atspi.Selection.select_child(senders, 0)
    wait_for("Remove enabled", lambda: sensitive(showing(settings_window(app), R.PUSH_BUTTON, "Remove")))
    press_with([CONTROL_L_KEYCODE], ord("w"))
    wait_for("the settings window closed", lambda: settings_window(app) is None)
    time.sleep(1.0)  # the pages' widgets go after the window


def placeholder(node):
    """The prompt a text field shows while it is empty, as a screen reader reads it."""
    return (Atspi.Accessible.get_attributes(node) or {}).get("placeholder-text")


def stored_account(email):
    """The stored full name and display name of the account with this address."""
    return stored_row("SELECT fullName, displayName FROM account WHERE email = ?", email)


ACCOUNT = "test162@example.test"


def case_settings_account(app):
    """A real account whose saved password the server refuses (seeded): its problem is listed with
    the warning sign and a message that can be selected; its details ask for the two names with
    their prompts and store them without the no-break spaces around them. A signature's name field
    shows its prompt, and a selection the user clears leaves the empty state although signatures
    exist, also when the signature is written after it."""
    wait_for("the main window", lambda: main_window(app))
    open_on("accounts")
    window = wait_for("the settings window", lambda: settings_window(app))
    wait_for("the account's problem", lambda: showing(settings_window(app), R.PUSH_BUTTON, "Sign In…"), timeout=60)
    problem = find(settings_window(app), R.LIST_ITEM, ACCOUNT)
    assert problem, "the problem's row is named by its account"
    messages = [n for n in find_all(problem, R.LABEL) if n.get_name() and n.get_name() != ACCOUNT]
    assert messages, "the problem's message"
    assert messages[0].get_state_set().contains(Atspi.StateType.FOCUSABLE), \
        "the message can be selected (a selectable label takes the focus)"
    picture("settings-account-problem")

    click(showing(settings_window(app), R.PUSH_BUTTON, "Account details: " + ACCOUNT))
    details = wait_for("the account details", lambda: window_named(app, "Account Details"))
    full_name = find(details, R.TEXT, "Full Name")
    description = find(details, R.TEXT, "Description")
    text = Atspi.Text.get_text(full_name, 0, Atspi.Text.get_character_count(full_name))
    assert text == "Test User", (text, Atspi.Accessible.get_attributes(full_name))
    set_text(full_name, "")
    set_text(description, "")
    wait_for("the prompts", lambda: placeholder(full_name) == "First and last name" and
             placeholder(description) == "e.g. Work")
    shot("settings-account-details")
    assert not accessibility_faults(details), accessibility_faults(details)
    set_text(full_name, "\u00a0Ada Lovelace\u00a0")
    set_text(description, "\u202fWork\u00a0\t")
    click(find(details, R.PUSH_BUTTON, "Save"))
    wait_for("both names stored trimmed", lambda: stored_account(ACCOUNT) == ("Ada Lovelace", "Work"))
    wait_for("the row renamed", lambda: find(settings_window(app), R.LIST_ITEM, "Work"))

    choose(app, "Signatures")
    click(wait_for("Add Signature", lambda: showing(settings_window(app), R.PUSH_BUTTON, "Add Signature")))
    name = wait_for("the signature's name", lambda: showing(settings_window(app), R.TEXT, "Signature name"))
    wait_for("the new signature listed", lambda: showing(page_list_of_signatures(app), R.LABEL, "Signature 1"))
    set_text(name, "")
    wait_for("the name's prompt", lambda: placeholder(name) == "Signature name")
    set_text(name, "Home")
    # Cleared while the rename is still to be written: the editor writes it as it goes, and the
    # list drawn again afterwards keeps nothing selected.
    Atspi.Selection.clear_selection(page_list_of_signatures(app))
    wait_for("the rename stored", lambda: stored_signature("Home") is not None)
    wait_for("the renamed signature listed", lambda: showing(page_list_of_signatures(app), R.LABEL, "Home"))
    time.sleep(1.0)
    assert showing(settings_window(app), R.LABEL, "No Signatures"), "the empty state stays"
    assert not Atspi.Selection.get_n_selected_children(page_list_of_signatures(app))
    assert not sensitive(showing(settings_window(app), R.PUSH_BUTTON, "Delete Signature"))
    no_faults(app, "the Accounts and Signatures pages with an account")


WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


class FakeWatcher:
    """A panel's StatusNotifierWatcher on the session bus, in a thread of its own: it records the
    bus names of the items that register."""

    def __init__(self):
        self.registered = []
        ready = threading.Event()
        threading.Thread(target=self._run, args=(ready,), daemon=True).start()
        ready.wait(10)

    def _run(self, ready):
        context = GLib.MainContext.new()
        context.push_thread_default()
        bus = Gio.DBusConnection.new_for_address_sync(
            os.environ["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

        def call(connection, sender, path, interface, method, parameters, invocation):
            self.registered.append(parameters.unpack()[0])
            invocation.return_value(None)

        def get(connection, sender, path, interface, name):
            return {"IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                    "RegisteredStatusNotifierItems": GLib.Variant("as", self.registered),
                    "ProtocolVersion": GLib.Variant("i", 0)}[name]

        bus.register_object("/StatusNotifierWatcher", info, call, get, None)
        bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 0)), None, Gio.DBusCallFlags.NONE,
                      -1, None)
        ready.set()
        GLib.MainLoop(context).run()


def item_on_bus(name):
    """Whether the status item answers at its path under this bus name."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    try:
        bus.call_sync(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Id")), None, Gio.DBusCallFlags.NONE,
                      5000, None)
        return True
    except GLib.Error:
        return False


def case_settings_tray(app):
    """"Show in system tray" switched off takes the status item off the panel at once, and switched
    on again puts it back, while Pelwyn runs."""
    dismiss_start_sheets(app)
    watcher = FakeWatcher()
    wait_for("the item registered", lambda: watcher.registered)
    item = watcher.registered[0]
    wait_for("the item on the bus", lambda: item_on_bus(item))
    press_with([CONTROL_L_KEYCODE], ord(","))
    wait_for("the settings window", lambda: settings_window(app))
    flip(app, "Show in system tray", "showMenuBarItem", False)
    wait_for("the item gone from the bus", lambda: not item_on_bus(item))
    flip(app, "Show in system tray", "showMenuBarItem", True)
    wait_for("the item registered again", lambda: len(watcher.registered) >= 2)
    wait_for("the item back on the bus", lambda: item_on_bus(watcher.registered[-1]))


run({"settings_pages": case_settings_pages, "settings_dark": case_settings_dark,
     "settings_pages_more": case_settings_pages_more, "settings_dark_more": case_settings_dark_more,
     "settings_calendar_removal": case_settings_calendar_removal,
     "settings_calendar_unfolded": case_settings_calendar_unfolded,
     "settings_signature_kill": case_settings_signature_kill, "settings_keys": case_settings_keys,
     "settings_signature_error": case_settings_signature_error,
     "settings_account": case_settings_account, "settings_tray": case_settings_tray})
