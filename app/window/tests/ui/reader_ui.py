#!/usr/bin/python3
"""Interface scenarios of the reading pane, read and driven through the accessibility tree.

The store (reader_seed.cpp) holds a message with pictures and a digest that name remote content on this
script's loopback HTTP server, a plain-text message with quotes, a link and attachments, and a
conversation of 20 messages. The server counts what reaches it, so the scenario sees remote
content stay away until the user loads it, for one message or for its sender.
    reader_ui.py reader | reader_conversation | reader_tab | reader_dark | reader_links_desktop (with
    PELWYN_UI_DESKTOP)"""
import http.server
import os
import threading
import time

import uilib
from uilib import *  # noqa: F401,F403
from gi.repository import Atspi


class Counter(http.server.BaseHTTPRequestHandler):
    paths = []

    def do_GET(self):  # noqa: N802 (the server's own name)
        Counter.paths.append(self.path)
        body = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                             "1f15c4890000000d49444154789c63000100000500010d0a2db40000000049454e44ae426082")
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_server():
    with open(os.path.join(os.environ["XDG_CACHE_HOME"], "reader-http-port")) as f:
        port = int(f.read().strip())
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Counter)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def select_subject(subject):
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-select-subject",
                    "[<'%s'>]" % subject, "{}"], check=True, stdout=subprocess.DEVNULL)


def pane(app):
    window = main_window(app)
    return find(window, None, "Reading pane") if window else None


def label_starting(node, text):
    return next((l for l in find_all(node, R.LABEL) if (l.get_name() or "").startswith(text)), None)


def shown_subject(app, subject):
    return find(pane(app), R.LABEL, subject) if pane(app) else None


def web_view(app):
    reader = pane(app)
    return find(reader, None, "Message") if reader else None


def requests_settle(seconds=2.0):
    before = len(Counter.paths)
    time.sleep(seconds)
    return len(Counter.paths) - before


def open_message(app, subject):
    select_subject(subject)
    wait_for("the message " + subject, lambda: shown_subject(app, subject))


def open_conversation(app):
    select_subject("Launch plan")
    def selected_card():
        view = web_view(app)
        return view if view and (view.get_description() or "").startswith("Selected message ") else None

    return wait_for("the conversation's selected card", selected_card)


def start(app):
    dismiss_start_sheets(app)
    server = start_server()
    steady("listed total", lambda: listed_total(app))
    return server


def case_reader(app):
    """An HTML message: its header read from the tree; remote content blocked, then loaded for
    this message, then for another message, each for that view of it only."""
    server = start(app)
    open_message(app, "Spring photos")
    reader = pane(app)
    sender = wait_for("the sender", lambda: label_starting(reader, "Ayla Demir"))
    assert "ayla@reader.test" in sender.get_name(), sender.get_name()
    to = wait_for("the recipients", lambda: label_starting(reader, "To: "))
    assert "Elif Yıldırım" in to.get_name() and "team@reader.test" in to.get_name(), to.get_name()
    cc = label_starting(reader, "Cc: ")
    assert cc and "archive@reader.test" in cc.get_name(), cc
    year = time.strftime("%Y")
    assert any(year in (l.get_name() or "") for l in find_all(reader, R.LABEL)), "a date"
    # The page's text is read through the tree: the web view holds what the page shows (its own
    # tree from the web process cannot be embedded under GTK 4.8).
    page_text = lambda: (web_view(app).get_description() or "") if web_view(app) else ""
    wait_for("the page's text on the web view", lambda: "Here are the photos from our trip." in page_text())
    assert "Reading mail safely" in page_text() and "<" not in page_text(), page_text()
    wait_for("the remote-content bar", lambda: find(reader, R.LABEL, "This message contains remote content."))
    time.sleep(2)  # the page has long loaded: remote loads would have arrived
    assert not Counter.paths, Counter.paths
    save_scene("reader-html-remote-bar")

    # Remote content for this message: the bar goes and the loads arrive.
    click(find(reader, R.PUSH_BUTTON, "Load Remote Content"))
    wait_for("the message's remote images", lambda: {"/pixel.png", "/banner.png"} <= set(Counter.paths))
    wait_for("the bar gone", lambda: find(pane(app), R.LABEL, "This message contains remote content.") is None)
    time.sleep(1)
    save_scene("reader-html")

    # Another message: its remote content stays blocked until it is loaded for it; the bar offers
    # nothing for its sender (anyone can write a sender's address).
    open_message(app, "Weekly digest")
    bar_text = wait_for("the digest's bar", lambda: find(pane(app), R.LABEL, "This message contains remote content."))
    assert requests_settle() == 0 and "/digest.png" not in Counter.paths, Counter.paths
    buttons = [b.get_name() for b in find_all(bar_text.get_parent().get_parent(), R.PUSH_BUTTON)]
    assert buttons == ["Load Remote Content"], buttons
    click(find(pane(app), R.PUSH_BUTTON, "Load Remote Content"))
    wait_for("the digest's image", lambda: "/digest.png" in Counter.paths)
    # Each allowance was for that view of its message only.
    open_message(app, "Spring photos")
    wait_for("the bar again", lambda: find(pane(app), R.LABEL, "This message contains remote content."))
    loads = len(Counter.paths)
    assert requests_settle(1.5) == 0, Counter.paths[loads:]
    open_message(app, "Weekly digest")
    wait_for("the digest's bar again", lambda: find(pane(app), R.LABEL, "This message contains remote content."))
    header_translate(app)
    server.shutdown()


def header_translate(app):
    """The translate button in the header's action row, with its arrow: reached by Tab, left
    unfocused by a click, which translates (no model is chosen here: the assistant says so); the
    header at 1280 and at 360 pixels wide."""
    def buttons():
        translate = find(pane(app), R.PUSH_BUTTON, "Translate")
        return (translate, find(translate.get_parent(), R.PUSH_BUTTON, "Translate Into")) if translate else None

    translate, arrow = wait_for("the translate button and its arrow", buttons)
    for b in (translate, arrow):
        assert b.get_state_set().contains(Atspi.StateType.FOCUSABLE), b.get_name()
    mouse_click(translate)
    wait_for("the assistant's answer", lambda: label_starting(pane(app), "No AI model is chosen."))
    translate, arrow = buttons()
    assert not translate.get_state_set().contains(Atspi.StateType.FOCUSED), "a click leaves the focus"
    # The keyboard reaches both: Shift+Tab from the question field that Ask About This Message
    # opens (and focuses) comes back over the assistant's controls to the arrow, then the button.
    has_focus = lambda node: node.get_state_set().contains(Atspi.StateType.FOCUSED)
    mouse_click(find(pane(app), R.PUSH_BUTTON, "Ask About This Message"))
    wait_for("the question field focused", lambda: has_focus(find(pane(app), None, "Ask about this message")))
    for _ in range(6):
        press(0xfe20)  # Shift+Tab (ISO_Left_Tab)
        time.sleep(0.2)
        if has_focus(buttons()[1]):
            break
    assert has_focus(buttons()[1]), "the arrow reached by Shift+Tab"
    press(0xfe20)
    wait_for("Translate reached by Shift+Tab", lambda: has_focus(buttons()[0]))
    click(find(pane(app), R.PUSH_BUTTON, "Cancel"))  # the question row the click opened
    for width, height in [(1280, 800), (360, 700)]:
        resize(width, height)
        wait_for("the window %d wide" % width, lambda: abs(Atspi.Component.get_extents(
            main_window(app), Atspi.CoordType.SCREEN).width - width) < 40)
        time.sleep(1)
        open_message(app, "Weekly digest")
        translate = wait_for("the translate button", lambda: find(pane(app), R.PUSH_BUTTON, "Translate"))
        time.sleep(1)
        b = Atspi.Component.get_extents(translate, Atspi.CoordType.WINDOW)
        assert 0 <= b.x and b.x + b.width <= width, "Translate inside the window at %d: %s" % (width, (b.x, b.width))
        save_scene("reader-header-translate-%d" % width)
        assert_readable(translate.get_parent(), "the translate button at %d" % width)


def case_reader_conversation(app):
    """A plain-text message with its quotes, link and attachments; a conversation of 20 messages
    in one page, moved through by keyboard."""
    server = start(app)
    open_message(app, "Quarterly report")
    text = wait_for("the plain text", lambda: next(
        (t for t in find_all(pane(app), R.TEXT) if "We need the figures" in Atspi.Text.get_text(t, 0, -1)), None))
    body = Atspi.Text.get_text(text, 0, -1)
    assert ">> Can we move the review?" in body and "https://reader.test/report?id=7" in body, body
    for name in ["report.pdf, 48.2\u00a0kB", "figures.xlsx, 9.1\u00a0kB"]:
        assert find(pane(app), None, name), name
    save_scene("reader-plain")

    view = open_conversation(app)
    first = view.get_description()
    # A click on the line above the cards gives the page the focus and selects nothing.
    e = Atspi.Component.get_extents(view, Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(e.x + 40, e.y + 14, "b1c")
    wait_for("the page focused", lambda: view.get_state_set().contains(Atspi.StateType.FOCUSED))
    assert view.get_description() == first, (first, view.get_description())
    seen = [first]
    for _ in range(3):
        press(0xff54, ALT_L_KEYCODE)  # Alt+Down
        wait_for("the next card selected", lambda: view.get_description() != seen[-1])
        seen.append(view.get_description())
    press(0xff52, ALT_L_KEYCODE)  # Alt+Up
    last = []

    def back_one():
        last[:] = [view.get_description()]
        return last[0] == seen[-2]
    try:
        wait_for("the card before selected again", back_one)
    except AssertionError as e:
        raise AssertionError("%s: after %s the pane says %s" % (e, seen, last)) from None
    # "Selected message N of 20: ..." walks down the cards and back.
    numbers = [int(text.split(" ")[2]) for text in seen]
    assert numbers == [numbers[0] + i for i in range(4)] and seen[0].split(" ")[4] == "20:", seen
    assert not Counter.paths, Counter.paths
    time.sleep(1)
    save_scene("reader-conversation")
    # Narrow, each card's date goes under its recipients and its translate button on a line of
    # its own.
    resize(360, 700)
    wait_for("the window 360 wide", lambda: abs(Atspi.Component.get_extents(
        main_window(app), Atspi.CoordType.SCREEN).width - 360) < 40)
    open_conversation(app)
    time.sleep(2)
    save_scene("reader-conversation-360")
    server.shutdown()


def case_reader_dark(app):
    """The scenes in the dark style."""
    server = start(app)
    open_message(app, "Spring photos")
    wait_for("the remote-content bar", lambda: find(pane(app), R.LABEL, "This message contains remote content."))
    time.sleep(1.5)
    save_scene("reader-html-remote-bar-dark")
    open_message(app, "Quarterly report")
    wait_for("the attachments", lambda: find(pane(app), None, "report.pdf, 48.2\u00a0kB"))
    save_scene("reader-plain-dark")
    open_conversation(app)
    time.sleep(2)
    save_scene("reader-conversation-dark")
    server.shutdown()


def case_reader_tab(app):
    """Keyboard alone beside the reading pane: Tab from the message list goes through the pane (its
    header's actions, the page, the files) and then on; Shift+Tab from there comes back the same
    way to the row it left. An HTML page is reached the same way, after the header's actions."""
    server = start(app)
    win = main_window(app)
    listing = wait_for("the message list", lambda: find(win, R.LIST, "Message list"))

    def describe(node):
        return (node.get_role_name(), node.get_name()) if node is not None else None

    def walk(keys, until):
        """The stops the keyboard rests on, pressing `keys` until the focus is on a stop `until`
        takes (that stop is the last one given)."""
        stops = []
        for _ in range(40):
            keys()
            time.sleep(0.3)
            node = focused(win)
            if node is None or (stops and stops[-1] == node):
                continue
            stops.append(node)
            if until(node):
                return stops
        raise AssertionError("the keyboard never got there: %s" % [describe(n) for n in stops])

    def from_list(subject, page_name):
        open_message(app, subject)
        reader = pane(app)
        page = wait_for("the page", lambda: find(reader, None, page_name))
        for _ in range(3):
            if focused(listing) is not None:
                break
            press(0xffc3)  # F6: between the sidebar and the content
            time.sleep(0.5)
        return reader, page, wait_for("the keyboard on the list", lambda: focused(listing))

    tab = lambda: press(0xff09)
    shift_tab = lambda: press_with([SHIFT_L_KEYCODE], 0xfe20)  # Shift+Tab (ISO_Left_Tab)
    files = ["report.pdf, 48.2\u00a0kB", "figures.xlsx, 9.1\u00a0kB"]
    reader, page, row = from_list("Quarterly report", "Message text")
    wait_for("the files", lambda: find(reader, None, files[-1]))
    forward = walk(tab, lambda node: not is_inside(node, reader))
    stops, after = forward[:-1], forward[-1]
    print("Tab:", [describe(n) for n in forward])
    assert stops, "Tab went from the list to %s, past the reading pane" % (describe(after),)
    assert not is_inside(after, listing), "Tab came back to the list from the pane"
    at_page = stops.index(page) if page in stops else None
    assert at_page and stops[0].get_role() == R.PUSH_BUTTON, "the header's actions, then the page"
    at_files = [i for i, n in enumerate(stops) if n.get_name() in files]
    assert len(at_files) == len(files) and min(at_files) > at_page, "the files after the page"
    backward = walk(shift_tab, lambda node: is_inside(node, listing))
    print("Shift+Tab:", [describe(n) for n in backward])
    assert backward[:-1] == stops[::-1] and backward[-1] == row, "Shift+Tab did not come back the same way"
    assert shown_subject(app, "Quarterly report"), "the keyboard chose another message"

    # An HTML page: the keyboard goes through its link (Enter opens it) and on to the window's next
    # stop after the pane, the one the files went on to; Shift+Tab comes back through the link and
    # every stop of the pane to the row. Each key moves one stop: the page handing the keyboard
    # back must not move it a second time.
    links = os.path.join(os.environ["XDG_CACHE_HOME"], "pelwyn-opened-links.txt")

    def opened():
        return open(links).read().split() if os.path.exists(links) else []

    def on_link(times):
        press(0xff0d)  # Return
        wait_for("the link opened from the keyboard", lambda: opened().count("https://reader.test/spring") == times)

    next_stop = after
    reader, page, row = from_list("Spring photos", "Message")
    stops = walk(tab, lambda node: node == page)
    print("Tab:", [describe(n) for n in stops])
    assert all(is_inside(n, reader) for n in stops) and stops[0].get_role() == R.PUSH_BUTTON, "the header first"
    assert find(reader, R.PUSH_BUTTON, "Load Remote Content") in stops, "the remote-content bar before the page"
    tab()  # from the page itself to its link
    on_link(1)
    after = walk(tab, lambda node: node != page)
    print("Tab from the page:", [describe(n) for n in after])
    assert after == [next_stop], "Tab from the page's link went to %s" % [describe(n) for n in after]
    shift_tab()
    wait_for("Shift+Tab back on the page", lambda: focused(win) == page)
    shift_tab()
    on_link(2)
    backward = walk(shift_tab, lambda node: is_inside(node, listing))
    print("Shift+Tab:", [describe(n) for n in backward])
    assert backward[:-1] == stops[-2::-1] and backward[-1] == row, "Shift+Tab did not come back the same way"
    server.shutdown()


def case_reader_links_desktop(app):
    """A link clicked with no program here to open it (PELWYN_UI_DESKTOP: links go to the
    desktop, which has no web browser): a notice says so, and goes by itself once read."""
    server = start(app)
    win = main_window(app)
    listing = wait_for("the message list", lambda: find(win, R.LIST, "Message list"))
    open_message(app, "Spring photos")
    page = wait_for("the page", lambda: find(pane(app), None, "Message"))
    for _ in range(3):
        if focused(listing) is not None:
            break
        press(0xffc3)  # F6: between the sidebar and the content
        time.sleep(0.5)
    # Tab from the list to the page, once more to its link, and Return on it.
    for _ in range(20):
        if focused(win) == page:
            break
        press(0xff09)
        time.sleep(0.3)
    assert focused(win) == page, "Tab never reached the page"
    press(0xff09)
    time.sleep(0.5)
    press(0xff0d)
    notice = wait_for("the notice", lambda: find(main_window(app), None, "No app can open the link"), brief=True)
    said = " ".join(n.get_name() or "" for n in find_all(notice, R.LABEL))
    assert "https://reader.test/spring" in said, said
    shot("reader-link-without-browser")
    wait_for("the notice gone by itself", lambda: find(main_window(app), None, "No app can open the link") is None,
             timeout=30)
    server.shutdown()


uilib.run({"reader": case_reader, "reader_conversation": case_reader_conversation, "reader_tab": case_reader_tab,
           "reader_dark": case_reader_dark, "reader_links_desktop": case_reader_links_desktop})
