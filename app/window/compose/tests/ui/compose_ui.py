#!/usr/bin/python3
"""Interface scenarios of the compose window, read and driven through the accessibility tree as a
user would (run by run-ui.sh beside a running Pelwyn whose account lives on the suite's Dovecot and
SMTP sink; the seed leaves a message to answer and a file to attach):
    compose_ui.py CASE
send    a file opened with Pelwyn opens a compose window with it attached; a recipient typed as a
        token (dragged into Cc it moves there, and back), a subject and a body; Send: the sink receives the message whole and the Sent copy
        is on the server; a second message sent and taken back with Undo opens again;
reply   the received message answered from the toolbar, its text written with "Reply with AI"
        by a model server on loopback from the conversation and the words typed: the reply goes
        to its sender with its threading headers and the original is marked answered on the
        server; then Reply All and Forward (its attachment travels along, and it offers no
        "Reply with AI");
draft   Control+S stores a message in Drafts on the server and says so, the window staying open;
        changed and closed with Save it replaces that draft, opens again from the Drafts list, is
        changed and sent: the sink receives the whole text and no stored draft is left;
attach  Attach Files: the file typed into the toolkit's own file chooser (Ctrl+L) is attached to the
        message, and the chooser leaves no window behind;
quit    quitting with a compose window open and a message in its undo delay: the message is sent
        once, the open window's text lands in Drafts, and nothing is left on disk to send again;
complete  the store holds a correspondent of the synced inbox: typing the start of their name in
        To offers them in the suggestions, and Return makes them the recipient;
demo    on the demo accounts alone: the window opens as any other, with no sender to choose and
        Send off; what is written stays through a save that cannot be made (one "OK" to close its
        alert);
quit_live  Ctrl+Q with the account's IMAP connections open and the local API on with a client's
        request in flight: the program ends within a bound (the time is printed), no report of a
        hang or crash is kept, and the next start opens the store and does not say that Pelwyn
        quit unexpectedly;
kill    typing steadily in a new message, Pelwyn is killed (SIGKILL) while the keys still come, once
        its local copy holds what was typed up to a moment before: the next start offers the
        message back, it opens with its subject, and quitting stores the kept text in Drafts;
closed  words typed in the body and the window closed at once (Control+W) with no pause: the save
        question comes, and Save stores every word in Drafts;
keys    from Subject to the body in four Tabs (the format bar one stop, its controls moved along
        with the arrow keys); a window closed gives the keyboard back to the main window, where
        Control+N opens the next one; after Send, Control+Z in the main window takes it back;
picture a received HTML message with a picture of its own forwarded from the toolbar: the editor draws
        the picture in the quote, and the forward as sent carries it;
reply_window  a reply from a message window: the message window, the reply (a window, active and
        showing) and its close question read well by a screen reader (names, roles, actions); the
        keyboard back in the message window after the reply closes; a reply sent from there counts
        down in the message window, and Control+Z there takes it back;
chips   a reply opens with the keyboard in its body and a click in To takes it there at once; the
        forward's attachment chip has a menu without Edit Image… for a text file, and its Remove
        sends the forward without the file;
senders with two accounts: a message stored in the first and addressed to the second is answered
        from the second; the Composing page of an open settings window stops offering an account
        to send new messages from once it is removed on the Accounts page."""
import email
import email.policy
import glob
import http.server
import json
import os
import socket
import subprocess
import threading
import time

from uilib import *  # noqa: F401,F403
from gi.repository import Atspi

CONTROL_L_KEYCODE = 37


AI_REPLY = "Thursday at ten works for me. See you then."


class Model(http.server.BaseHTTPRequestHandler):
    """A model server in the chat-completions format that streams AI_REPLY in pieces."""
    requests = []

    def do_POST(self):  # noqa: N802 (the server's own name)
        Model.requests.append(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        for piece in ["Thursday at ten ", "works for me. ", "See you then."]:
            event = {"id": "c", "object": "chat.completion.chunk", "model": "test-model",
                     "choices": [{"index": 0, "delta": {"content": piece}, "finish_reason": None}]}
            self.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
            self.wfile.flush()
        self.wfile.write(b"data: [DONE]\n\n")

    def log_message(self, *args):
        pass


def compose_window(app, title=None):
    """A compose window (the one with a Subject field), optionally the one with this title."""
    for w in windows(app):
        if w is None or (title is not None and w.get_name() != title):
            continue
        if find(w, R.PUSH_BUTTON, "Attach"):
            return w
    return None


def sent_to(values, subject, recipient):
    """The message the sink received for `recipient` with `subject`, parsed; None until then."""
    for envelope in sorted(glob.glob(os.path.join(values["SMTP_OUT"], "*.json"))):
        if not os.path.exists(envelope[:-5] + ".eml"):
            continue  # still being received: the message appears last
        with open(envelope) as f:
            data = json.load(f)
        if recipient.lower() not in [r.lower() for r in data.get("rcpt_tos", data.get("rcpt", []))]:
            continue
        with open(envelope[:-5] + ".eml", "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        if message["Subject"] == subject:
            return message
    return None


def on_server(values, folder, needle):
    """The file of a message in a folder of the user's Dovecot maildir holding `needle`."""
    for path in glob.glob(os.path.join(values["MAILDIR"], "." + folder, "*", "*")):
        try:
            with open(path, errors="replace") as f:
                if needle in f.read():
                    return path
        except OSError:
            pass
    return None


def type_into(node, text):
    """Types into the field once it has the keyboard (a click gives it when it has not)."""
    if not focused(node):
        mouse_click(node)
        wait_for("the keyboard in " + (node.get_name() or "the field"), lambda: focused(node))
    type_text(text)


def body_text(message):
    part = message.get_body(preferencelist=("plain",))
    return part.get_content() if part else ""


def write_body(window, text):
    body = wait_for("the editor", lambda: find(window, None, "Message body"))
    mouse_click(body)
    time.sleep(0.5)
    type_text(text)


def case_send(app):
    values = compose_seed()
    peer = values["CORRESPONDENT"]
    # A file opened with Pelwyn becomes the attachment of a new message.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    subprocess.run([os.environ["PELWYN_BIN"], values["FILE"]], env=env, check=True, timeout=60)
    window = wait_for("the compose window", lambda: compose_window(app, "New Message"), timeout=60)
    name = os.path.basename(values["FILE"])
    wait_for("the attachment chip", lambda: find(window, None, name))

    to = wait_for("the To field", lambda: find(window, R.TEXT, "To"))
    type_into(to, peer + ",")
    wait_for("the recipient token", lambda: find(window, None, peer))
    # Dragged into Cc the token moves there; dragged back it is in To alone again.
    def tokens_of(line):
        box = find(window, None, line + " recipients")
        return [box.get_child_at_index(i).get_name() for i in range(box.get_child_count())] if box else []

    def drag_token(into):
        token = find(find(window, None, ("Cc" if into == "To" else "To") + " recipients"), None, peer)
        source = Atspi.Component.get_extents(token, Atspi.CoordType.WINDOW)
        target = Atspi.Component.get_extents(find(window, R.TEXT, into), Atspi.CoordType.WINDOW)
        drag((source.x + source.width // 2, source.y + source.height // 2),
             (target.x + target.width // 2, target.y + target.height // 2))
    drag_token("Cc")
    wait_for("the token moved to Cc", lambda: tokens_of("Cc") == [peer] and tokens_of("To") == [])
    drag_token("To")
    wait_for("the token back in To", lambda: tokens_of("To") == [peer] and tokens_of("Cc") == [])
    subject = "Notes " + values["TOKEN"]
    type_into(find(window, R.TEXT, "Subject"), subject)
    wait_for("the title following the subject", lambda: compose_window(app, subject))
    write_body(window, "Here are the notes.")
    # What was typed is read through the tree, on the body's own node.
    body = find(window, None, "Message body")
    wait_for("the typed text on the body", lambda: "Here are the notes." in (body.get_description() or ""))
    shot("compose-new")
    click(find(window, R.PUSH_BUTTON, "Send"))

    message = wait_for("the message at the sink", lambda: sent_to(values, subject, peer), timeout=60)
    assert "Here are the notes." in body_text(message), body_text(message)
    attached = [part for part in message.iter_attachments() if part.get_filename() == name]
    assert attached, [p.get_filename() for p in message.iter_attachments()]
    assert attached[0].get_content().strip() == "notes " + values["TOKEN"], attached[0].get_content()
    wait_for("the Sent copy on the server", lambda: on_server(values, "Sent", subject), timeout=60)
    wait_for("the window gone", lambda: compose_window(app, subject) is None)

    # A second message taken back within its undo delay opens again, and nothing is sent.
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new compose window", lambda: compose_window(app, "New Message"), timeout=30)
    type_into(wait_for("the To field", lambda: find(window, R.TEXT, "To")), peer + ",")
    undone = "Undone " + values["TOKEN"]
    type_into(find(window, R.TEXT, "Subject"), undone)
    write_body(window, "Not yet.")
    click(find(window, R.PUSH_BUTTON, "Send"))
    undo = wait_for("Undo in the notice", lambda: find(main_window(app), R.PUSH_BUTTON, "Undo"), timeout=30)
    click(undo)
    window = wait_for("the message open again", lambda: compose_window(app, undone), timeout=30)
    wait_for("its recipient kept", lambda: find(window, None, peer))
    shot("compose-undone")
    time.sleep(6)  # past the undo delay: a message taken back must not arrive later
    assert sent_to(values, undone, peer) is None, "an undone message was sent"


def case_attach(app):
    values = compose_seed()
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new compose window", lambda: compose_window(app, "New Message"), timeout=30)
    click(wait_for("Attach", lambda: find(window, R.PUSH_BUTTON, "Attach")))
    chooser = wait_for("the file chooser", lambda: window_named(app, "Attach Files"), timeout=30)
    # The chooser's location entry takes a typed path; Return answers with the default, Attach.
    press_with([CONTROL_L_KEYCODE], ord("l"))
    wait_for("the location entry", lambda: (focused(chooser) is not None
                                            and focused(chooser).get_role() == R.TEXT))
    type_text(values["FILE"])
    time.sleep(0.3)
    shot("compose-attach-chooser")
    press(0xff0d)  # Return
    name = os.path.basename(values["FILE"])
    wait_for("the attachment chip", lambda: find(window, None, name), timeout=30)
    wait_for("the chooser gone", lambda: window_named(app, "Attach Files") is None)
    shot("compose-attached")


def answer(app, values, button, title, subject=None):
    subject = subject or values["SUBJECT"]
    row = wait_for("the message in the inbox", lambda: message_row(app, subject), timeout=90)
    e = Atspi.Component.get_extents(row, Atspi.CoordType.WINDOW)
    Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, "b1c")
    pressed = wait_for(button, lambda: next((b for b in find_all(main_window(app), R.PUSH_BUTTON, button)
                                              if sensitive(b)), None))
    click(pressed)
    return wait_for("the " + button + " window", lambda: compose_window(app, title), timeout=30)


def case_reply(app):
    values = compose_seed()
    peer = values["CORRESPONDENT"]
    title = "Re: " + values["SUBJECT"]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(values["MODEL_PORT"])), Model)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    window = answer(app, values, "Reply", title)
    wait_for("the sender as recipient", lambda: find(window, None, "Corry Spondent <%s>" % peer))
    wait_for("the editor ready", lambda: find(window, None, "Message body"))
    time.sleep(1)
    # What the reply should say, typed; the model writes it from the conversation in its place.
    type_text("Thursday suits me. ")
    click(wait_for("Reply with AI", lambda: find(window, R.PUSH_BUTTON, "Reply with AI")))
    keep = wait_for("the written reply to keep", lambda: find(window, R.PUSH_BUTTON, "Keep"), timeout=30)
    assert len(Model.requests) == 1, Model.requests
    asked = json.dumps(Model.requests[0]["messages"])
    assert "Shall we meet on Thursday?" in asked and "Thursday suits me." in asked, asked
    shot("compose-reply")
    click(keep)
    wait_for("Reply with AI enabled again", lambda: sensitive(find(window, R.PUSH_BUTTON, "Reply with AI")))
    click(find(window, R.PUSH_BUTTON, "Send"))
    reply = wait_for("the reply at the sink", lambda: sent_to(values, title, peer), timeout=60)
    server.shutdown()
    assert reply["In-Reply-To"] == values["MESSAGE_ID"], reply["In-Reply-To"]
    assert values["MESSAGE_ID"] in (reply["References"] or ""), reply["References"]
    written = body_text(reply)
    assert AI_REPLY in written and "Thursday suits me." not in written, written

    def answered():
        for path in glob.glob(os.path.join(values["MAILDIR"], "cur", "*")):
            with open(path, errors="replace") as f:
                if values["MESSAGE_ID"] not in f.read():
                    continue
            return ":2," in path and "R" in path.rsplit(":2,", 1)[1]
        return False
    wait_for("the original marked answered on the server", answered, timeout=60)

    # Reply All keeps the other recipient in Cc.
    window = answer(app, values, "Reply All", title)
    other = "other%s@example.test" % values["TOKEN"]
    wait_for("the other recipient in Cc", lambda: find(window, None, other))
    time.sleep(1)
    type_text("To all of you. ")
    click(find(window, R.PUSH_BUTTON, "Send"))
    wait_for("the reply to all at the other recipient", lambda: sent_to(values, title, other), timeout=60)

    # Forward takes the attachment along.
    forwarded = "Fwd: " + values["SUBJECT"]
    window = answer(app, values, "Forward", forwarded)
    wait_for("the original attachment", lambda: find(window, None, "agenda.txt"), timeout=60)
    offered = find_all(window, R.PUSH_BUTTON, "Reply with AI", showing_only=True)
    assert not offered, "a forward offers Reply with AI"
    type_into(find(window, R.TEXT, "To"), "third%s@example.test," % values["TOKEN"])
    click(find(window, R.PUSH_BUTTON, "Send"))
    message = wait_for("the forward at the sink",
                       lambda: sent_to(values, forwarded, "third%s@example.test" % values["TOKEN"]), timeout=60)
    attached = [p for p in message.iter_attachments() if p.get_filename() == "agenda.txt"]
    assert attached and attached[0].get_content().strip() == "agenda " + values["TOKEN"], attached


MAGENTA = b"\xff\x00\xff"


def magenta_pixels(title):
    """How many pixels of the window titled `title` are pure magenta (the seeded picture's colour)."""
    grab = subprocess.run(["import", "-window", title, "-depth", "8", "rgb:-"], capture_output=True, check=False)
    data = grab.stdout
    return sum(1 for i in range(0, len(data) - 2, 3) if data[i:i + 3] == MAGENTA)


def case_picture(app):
    values = compose_seed()
    subject = values["PICTURE_SUBJECT"]
    forwarded = "Fwd: " + subject
    # The reader shows the message's own picture; Forward from the toolbar quotes it, and the
    # editor shows it as the reader does.
    window = answer(app, values, "Forward", forwarded, subject)
    wait_for("the quote in the editor", lambda: "The new sign:" in (
        (find(window, None, "Message body") or window).get_description() or ""), timeout=30)
    try:
        wait_for("the picture drawn in the editor", lambda: magenta_pixels(forwarded) >= 64 * 48 // 2, timeout=30)
    finally:
        shot("compose-forward-picture")
    # As sent, the forward carries the picture as a part of its own that its HTML names.
    third = "third%s@example.test" % values["TOKEN"]
    type_into(find(window, R.TEXT, "To"), third + ",")
    click(find(window, R.PUSH_BUTTON, "Send"))
    message = wait_for("the forward at the sink", lambda: sent_to(values, forwarded, third), timeout=60)
    pictures = [p for p in message.walk() if p.get_content_type() == "image/png"]
    assert len(pictures) == 1, [p.get_content_type() for p in message.walk()]
    content_id = (pictures[0]["Content-ID"] or "").strip("<>")
    assert content_id, str(pictures[0])
    assert pictures[0].get_content()[:8] == b"\x89PNG\r\n\x1a\n", pictures[0].get_content()[:8]
    html = message.get_body(preferencelist=("html",)).get_content()
    assert "cid:" + content_id in html, html


def away_from_windows():
    """Puts the pointer in the corner of the screen that no window covers (the display is 1280 by
    800 and has no window manager: without one a key goes to the window under the pointer when
    no window has the keyboard)."""
    Atspi.generate_mouse_event(1275, 795, "abs")
    time.sleep(0.3)


TAB = 0xff09
RIGHT = 0xff53


def case_keys(app):
    values = compose_seed()
    peer = values["CORRESPONDENT"]
    wait_for("the message in the inbox", lambda: message_row(app, values["SUBJECT"]), timeout=90)
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new compose window", lambda: compose_window(app, "New Message"), timeout=30)
    type_into(wait_for("the To field", lambda: find(window, R.TEXT, "To")), peer + ",")
    subject = "Keys " + values["TOKEN"]
    type_into(find(window, R.TEXT, "Subject"), subject)
    wait_for("the title following the subject", lambda: compose_window(app, subject))
    # From the subject to the body: the sender, the signature, the format bar (one stop), the body.
    bar = wait_for("the format bar", lambda: find(window, None, "Formatting"))
    body = find(window, None, "Message body")
    walk = []
    moved = None
    for _ in range(8):
        before = focused(window)
        press(TAB)
        now = wait_for("the focus to move on", lambda: (lambda n: n if n is not None and n != before else None)(
            focused(window)), timeout=10)
        inside = is_inside(now, bar)
        walk.append("bar" if inside else now.get_name() or now.get_role_name())
        if inside and moved is None:
            # Within the bar the arrow keys move along its controls; the bar stays one stop.
            press(RIGHT)
            moved = wait_for("the next control of the bar", lambda: (
                lambda n: n if n is not None and is_inside(n, bar) and n != now else None)(focused(window)),
                timeout=10)
            print("Right moved from %r to %r" % (now.get_name(), moved.get_name()))
        if now == body or is_inside(now, body):
            break
    print("Tab walk from Subject:", walk)
    assert walk[-1] == "Message body" and walk.count("bar") == 1 and len(walk) == 4, walk
    type_text("Words to keep.")
    time.sleep(0.5)

    # Closed without saving: the main window has the keyboard again, and Control+N works there.
    press_with([CONTROL_L_KEYCODE], ord("w"))
    alert = wait_for("the save question", lambda: next(
        (w for w in windows(app) if w and find(w, R.LABEL, "Do you want to save this message as a draft?")), None))
    click(next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith("Don")))
    wait_for("the window gone", lambda: compose_window(app, subject) is None, timeout=30)
    # The pointer over no window: the keys reach only the window that has the keyboard.
    away_from_windows()
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a compose window from Control+N", lambda: compose_window(app, "New Message"), timeout=30)

    # Sent: the main window has the keyboard, and Control+Z there takes the message back.
    type_into(wait_for("the To field", lambda: find(window, R.TEXT, "To")), peer + ",")
    type_into(find(window, R.TEXT, "Subject"), subject)
    write_body(window, "Not yet.")
    click(find(window, R.PUSH_BUTTON, "Send"))
    wait_for("Undo in the notice", lambda: find(main_window(app), R.PUSH_BUTTON, "Undo"), timeout=30)
    wait_for("the window gone", lambda: compose_window(app, subject) is None, timeout=30)
    away_from_windows()
    press_with([CONTROL_L_KEYCODE], ord("z"))
    window = wait_for("the message open again", lambda: compose_window(app, subject), timeout=30)
    shot("compose-undone-by-key")
    time.sleep(5)  # past the undo delay: a message taken back must not arrive later
    assert sent_to(values, subject, peer) is None, "a message taken back with Control+Z was sent"


def local_copy(subject):
    """The kept copy of an open compose window holding `subject`, under the data folder."""
    pattern = os.path.join(os.environ["XDG_DATA_HOME"], "**", "Unsent Messages", "*.json")
    for path in glob.glob(pattern, recursive=True):
        with open(path, errors="replace") as f:
            if subject in f.read():
                return path
    return None


def select_sidebar_row(app, name):
    sidebar = wait_for("the sidebar", lambda: find(main_window(app), R.LIST, "Sidebar"))
    names = [r.get_name() or "" for r in sidebar_rows(sidebar)]
    # A row's name may carry its count after the folder's name.
    index = next((i for i, n in enumerate(names) if n == name or n.startswith(name + ",")
                  or n.startswith(name + " ")), None)
    assert index is not None, names
    Atspi.Selection.select_child(sidebar, index)


def case_draft(app):
    values = compose_seed()
    peer = values["CORRESPONDENT"]
    subject = "Draft " + values["TOKEN"]
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new compose window", lambda: compose_window(app, "New Message"), timeout=30)
    type_into(wait_for("the To field", lambda: find(window, R.TEXT, "To")), peer + ",")
    type_into(find(window, R.TEXT, "Subject"), subject)
    write_body(window, "First words.")
    # A few seconds after the last change the window's text is kept on disk (a crash loses nothing).
    wait_for("the local copy of the window", lambda: local_copy(subject), timeout=30)
    # Control+S stores it now and says so; the window stays open.
    press_with([CONTROL_L_KEYCODE], ord("s"))
    wait_for("the answer of the save", lambda: find(window, R.LABEL, "Draft saved"), timeout=30, brief=True)
    shot("compose-draft-saved")
    wait_for("the saved draft on the server", lambda: on_server(values, "Drafts", "First words."), timeout=60)
    assert compose_window(app, subject) is not None, "the window closed on Control+S"
    # Changed after the save: the close asks again, and its Save replaces the saved draft (the
    # end of the case finds no draft left once the message is sent).
    type_text(" Then more.")
    press_with([CONTROL_L_KEYCODE], ord("w"))
    def question():
        return next((w for w in windows(app) if w and find(w, R.LABEL, "Do you want to save this message as a draft?")),
                    None)
    alert = wait_for("the save question", question)
    # An alert's button is named with its label twice over.
    save = next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith("Save"))
    shot("compose-save-question")
    click(save)
    wait_for("the window gone", lambda: compose_window(app, subject) is None, timeout=60)
    wait_for("the draft on the server", lambda: on_server(values, "Drafts", subject), timeout=60)
    wait_for("the local copy gone once saved", lambda: local_copy(subject) is None)

    # Opened again from the Drafts list, changed and sent.
    select_sidebar_row(app, "All Drafts")
    row = wait_for("the draft in the list", lambda: message_row(app, subject), timeout=60)
    e = Atspi.Component.get_extents(row, Atspi.CoordType.WINDOW)
    Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, "b1d")
    window = wait_for("the draft open again", lambda: compose_window(app, subject), timeout=60)
    wait_for("its recipient", lambda: find(window, None, peer))
    write_body(window, "")
    press_with([CONTROL_L_KEYCODE], 0xff57)  # Control+End
    type_text(" More words.")
    time.sleep(0.5)
    click(find(window, R.PUSH_BUTTON, "Send"))
    message = wait_for("the message at the sink", lambda: sent_to(values, subject, peer), timeout=60)
    text = body_text(message)
    assert "First words." in text and "Then more." in text and "More words." in text, text
    wait_for("no draft left on the server", lambda: on_server(values, "Drafts", subject) is None, timeout=60)


def received_count(values, subject, recipient):
    count = 0
    for envelope in glob.glob(os.path.join(values["SMTP_OUT"], "*.json")):
        if not os.path.exists(envelope[:-5] + ".eml"):
            continue  # still being received: the message appears last
        with open(envelope) as f:
            data = json.load(f)
        if recipient.lower() not in [r.lower() for r in data.get("rcpt_tos", data.get("rcpt", []))]:
            continue
        with open(envelope[:-5] + ".eml", "rb") as f:
            if email.message_from_binary_file(f, policy=email.policy.default)["Subject"] == subject:
                count += 1
    return count


def case_quit(app):
    values = compose_seed()
    peer = values["CORRESPONDENT"]
    kept = "Kept " + values["TOKEN"]
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new compose window", lambda: compose_window(app, "New Message"), timeout=30)
    type_into(wait_for("the To field", lambda: find(window, R.TEXT, "To")), peer + ",")
    type_into(find(window, R.TEXT, "Subject"), kept)
    write_body(window, "Words to keep.")
    # A second message sent: it waits out its undo delay when the quit comes.
    press_with([CONTROL_L_KEYCODE], ord("n"))
    other = wait_for("a second compose window", lambda: compose_window(app, "New Message"), timeout=30)
    type_into(wait_for("the To field", lambda: find(other, R.TEXT, "To")), peer + ",")
    waiting = "Waiting " + values["TOKEN"]
    type_into(find(other, R.TEXT, "Subject"), waiting)
    write_body(other, "Sent at the quit.")
    click(find(other, R.PUSH_BUTTON, "Send"))
    wait_for("Undo in the notice", lambda: find(main_window(app), R.PUSH_BUTTON, "Undo"), timeout=30)
    shot("compose-quit-waiting")
    app_action("quit")
    wait_for("Pelwyn gone from the accessibility bus", lambda: application() is None, timeout=60)
    wait_for("the waiting message at the sink", lambda: sent_to(values, waiting, peer), timeout=30)
    wait_for("the open window's text in Drafts", lambda: on_server(values, "Drafts", "Words to keep."), timeout=30)
    assert local_copy(kept) is None, "the saved window's local copy is left"
    assert local_copy(waiting) is None, "the sent message is still kept to be sent at the next start"
    time.sleep(5)  # past the undo delay: the message went once
    assert received_count(values, waiting, peer) == 1, received_count(values, waiting, peer)


def case_complete(app):
    values = compose_seed()
    peer = values["CORRESPONDENT"]
    wait_for("the message in the inbox", lambda: message_row(app, values["SUBJECT"]), timeout=90)
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new compose window", lambda: compose_window(app, "New Message"), timeout=30)
    type_into(wait_for("the To field", lambda: find(window, R.TEXT, "To")), "Corr")

    def offered():
        # Each address line keeps its own list of suggestions; the one offering holds rows.
        for suggestions in find_all(window, R.LIST, "Suggestions"):
            names = [label.get_name() or "" for label in find_all(suggestions, R.LABEL)]
            if any(peer in name for name in names):
                return names
        return None
    names = wait_for("the correspondent offered", offered, timeout=30)
    assert any("Corry Spondent" in name for name in names), names
    shot("compose-completion")
    press(0xff0d)  # Return: the offered address becomes the recipient
    wait_for("the recipient token", lambda: find(find(window, None, "To recipients"), None,
                                                  "Corry Spondent <%s>" % peer) or
             find(find(window, None, "To recipients"), None, peer))


def case_demo(app):
    dismiss_start_sheets(app)
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new compose window", lambda: compose_window(app, "New Message"), timeout=30)
    wait_for("the body", lambda: find(window, None, "Message body"))
    type_into(wait_for("the To field", lambda: find(window, R.TEXT, "To")), "friend@example.org,")
    wait_for("the recipient token", lambda: find(window, None, "friend@example.org"))
    subject = "Trying the demo"
    type_into(find(window, R.TEXT, "Subject"), subject)
    wait_for("the title following the subject", lambda: compose_window(app, subject))
    write_body(window, "Words written in the demo.")
    send = find(window, R.PUSH_BUTTON, "Send")
    assert not sensitive(send), "Send is on without an account to send from"
    shot("compose-demo")
    assert_readable(window, "the compose window")

    press_with([CONTROL_L_KEYCODE], ord("w"))
    def question():
        return next((w for w in windows(app) if w and find(w, R.LABEL, "Do you want to save this message as a draft?")),
                    None)
    alert = wait_for("the save question", question)
    assert_readable(alert, "the save question")
    click(next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith("Save")))

    def failure():
        return next((w for w in windows(app) if w and find(w, R.LABEL, "The draft could not be saved")), None)
    failed = wait_for("the alert of the save", failure, timeout=30)
    alerts = [w for w in windows(app) if w and find(w, R.LABEL, "The draft could not be saved")]
    # (The alert keeps its buttons in a row and in a column, and gives a size to one of them.)
    def shown(button):
        extents = Atspi.Component.get_extents(button, Atspi.CoordType.WINDOW)
        return extents.width > 0 and extents.height > 0
    shown_buttons = [b for b in find_all(failed, R.PUSH_BUTTON) if shown(b)]
    buttons = [b.get_name() for b in shown_buttons]
    assert len(alerts) == 1 and buttons == ["OK"], (len(alerts), buttons)
    assert_readable(failed, "the alert of the save")
    shot("compose-demo-save-failed")
    click(shown_buttons[0])
    wait_for("the alert gone", lambda: failure() is None)
    window = wait_for("the window still open", lambda: compose_window(app, subject))
    wait_for("its recipient kept", lambda: find(window, None, "friend@example.org"))


def pelwyn_process():
    """The id of the Pelwyn that run-ui.sh started beside this script (a child of its shell)."""
    shell = os.getppid()
    binary = os.path.realpath(os.environ["PELWYN_BIN"])
    with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
        for pid in f.read().split():
            try:
                if os.path.realpath("/proc/%s/exe" % pid) == binary:
                    return int(pid)
            except OSError:
                pass
    return None


def ended(pid):
    """The process is gone, or a zombie its shell has not collected yet."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def connections_to(port):
    """The established TCP connections on loopback to `port` (of any process)."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "01" and int(fields[2].rsplit(":", 1)[1], 16) == port:
                        count += 1
        except OSError:
            pass
    return count


def kept_reports():
    return glob.glob(os.path.join(os.environ["XDG_DATA_HOME"], "**", "CrashReports", "*"), recursive=True)


def case_quit_live(app):
    values = compose_seed()
    pid = wait_for("the Pelwyn process", pelwyn_process)
    wait_for("the message in the inbox", lambda: message_row(app, values["SUBJECT"]), timeout=90)
    wait_for("the account's IMAP connection", lambda: connections_to(int(values["IMAP_PORT"])) > 0, timeout=30)
    api = int(values["API_PORT"])
    client = wait_for("the local API listening", lambda: socket_to(api), timeout=30)
    # A client's request in flight: its headers sent, its body still to come.
    client.sendall(b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   b"Content-Length: 1000\r\n\r\n{")
    wait_for("the client's connection open", lambda: connections_to(api) > 0)
    click(wait_for("the main window's list", lambda: find(main_window(app), R.LIST, "Message list")))
    started = time.monotonic()
    press_with([CONTROL_L_KEYCODE], ord("q"))
    wait_for("Pelwyn ended", lambda: ended(pid), timeout=20)
    took = time.monotonic() - started
    print("quit with live connections took %.2f s" % took)
    client.close()
    assert not kept_reports(), "a report of a hang or crash was kept: %s" % kept_reports()

    # The next start finds the store closed and nothing to report.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    again = subprocess.Popen([os.environ["PELWYN_BIN"]], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        app = uncached(wait_for("Pelwyn on the bus again", lambda: application() if again.poll() is None else None,
                                timeout=60))
        wait_for("the message in the inbox again", lambda: message_row(app, values["SUBJECT"]), timeout=60)
        assert find(main_window(app), None, "Pelwyn quit unexpectedly") is None, "the start offers a crash report"
        shot("compose-quit-live-again")
        app_action("quit")
        again.wait(timeout=30)
    finally:
        if again.poll() is None:
            again.kill()
            again.wait()


def socket_to(port):
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=2)
    except OSError:
        return None


def kept_body(subject):
    """The body of the local copy holding `subject`, or None while there is none."""
    path = local_copy(subject)
    if path is None:
        return None
    try:
        with open(path) as f:
            body = json.load(f).get("body")
        # The page keeps a space typed last as a no-break space until the next word comes.
        return body.replace("\u00a0", " ") if body is not None else None
    except (OSError, ValueError):
        return None  # being replaced


STEADY_TEXT = ("The quarterly figures came in this morning and they look better than we feared, "
               "so I would like to go over them with you before the meeting on Thursday afternoon.")


def case_kill(app):
    values = compose_seed()
    peer = values["CORRESPONDENT"]
    subject = "Steady " + values["TOKEN"]
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new compose window", lambda: compose_window(app, "New Message"), timeout=30)
    type_into(wait_for("the To field", lambda: find(window, R.TEXT, "To")), peer + ",")
    type_into(find(window, R.TEXT, "Subject"), subject)
    body = wait_for("the editor", lambda: find(window, None, "Message body"))
    mouse_click(body)
    time.sleep(0.5)
    # Five keys a second, as a user types, without a pause. The kill falls between two keys once
    # the copy on disk holds all but the last couple of seconds of typing; it never would if the
    # copy waited for a pause. Typing ends with a failure when the copy has not caught up by then.
    typed = ""
    kept = None
    for ch in STEADY_TEXT:
        type_text(ch)
        typed += ch
        time.sleep(0.2)
        kept = kept_body(subject)
        if len(typed) >= 40 and kept and STEADY_TEXT.startswith(kept.rstrip()) and len(kept) >= len(typed) - 15:
            break
    else:
        raise AssertionError("the local copy did not follow the typing: %r after %d keys" % (kept, len(typed)))
    pid = app.get_process_id()
    os.kill(pid, 9)
    print("killed after %d keys typed at 5 a second; the local copy held %d" % (len(typed), len(kept)))
    wait_for("Pelwyn gone from the accessibility bus", lambda: application() is None, timeout=60)

    # The next start offers the message back.
    log = open(os.path.join(os.environ["XDG_CACHE_HOME"], "pelwyn-after-kill.log"), "w")
    again = subprocess.Popen([os.environ["PELWYN_BIN"]], stdout=log, stderr=subprocess.STDOUT)
    try:
        app = uncached(wait_for("Pelwyn started again", application, timeout=60))
        wait_for("the main window", lambda: main_window(app), timeout=60)
        wait_for("the notice of the kept message",
                 lambda: find(main_window(app), R.LABEL, "1 message you were writing was kept"), timeout=60)
        shot("compose-kill-kept")
        click(find(main_window(app), R.PUSH_BUTTON, "Open"))
        wait_for("the kept message open again", lambda: compose_window(app, subject), timeout=60)
        app_action("quit")
        wait_for("Pelwyn gone after the quit", lambda: application() is None, timeout=60)
        wait_for("the kept text in Drafts", lambda: on_server(values, "Drafts", kept.rstrip()[:40]), timeout=60)
        try:
            code = again.wait(timeout=30)
        except subprocess.TimeoutExpired:
            # The window has gone and the draft is stored; a quit with live connections may still
            # not end the process by itself (a fault of its own): it is ended as run-ui.sh ends
            # the first Pelwyn.
            again.terminate()
            code = again.wait(timeout=30)
    finally:
        if again.poll() is None:
            again.kill()
            again.wait()
    log.close()
    with open(os.path.join(os.environ["XDG_CACHE_HOME"], "pelwyn-after-kill.log"), errors="replace") as f:
        output = f.read()
    assert code in (0, -15), "the second Pelwyn ended with %s:\n%s" % (code, output[-4000:])
    assert "runtime error:" not in output and "ERROR: AddressSanitizer" not in output, output[-4000:]


def case_closed(app):
    values = compose_seed()
    # A few keys only, so that the page has reported none of them when the close comes.
    words = "Z" + values["TOKEN"]
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new compose window", lambda: compose_window(app, "New Message"), timeout=30)
    wait_for("the To field", lambda: find(window, R.TEXT, "To"))
    # Only the body changes, and the window is closed right after the last key.
    write_body(window, words)
    press_with([CONTROL_L_KEYCODE], ord("w"))

    def question():
        return next((w for w in windows(app) if w and find(w, R.LABEL, "Do you want to save this message as a draft?")),
                    None)
    alert = wait_for("the save question", question)
    save = next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith("Save"))
    click(save)
    wait_for("the window gone", lambda: compose_window(app, "New Message") is None, timeout=60)
    wait_for("every word in Drafts", lambda: on_server(values, "Drafts", words), timeout=60)


def active(window):
    return window.get_state_set().contains(Atspi.StateType.ACTIVE)


def case_reply_window(app):
    """A reply written from a message window: the message window, the reply and the close question
    read well by a screen reader, and the reply closes with Don't Save, the keyboard back in the
    message window; a reply sent from there counts down in the message window, and Control+Z
    there takes it back."""
    values = compose_seed()
    row = wait_for("the message in the inbox", lambda: message_row(app, values["SUBJECT"]), timeout=90)
    e = Atspi.Component.get_extents(row, Atspi.CoordType.WINDOW)
    Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, "b1d")
    reader = wait_for("the message window", lambda: next(
        (w for w in windows(app) if w and w.get_name() == values["SUBJECT"] and is_message_window(w)), None), timeout=30)
    wait_for("the message window active", lambda: active(reader))
    assert_readable(reader, "the message window")
    click(wait_for("its Reply", lambda: next((b for b in find_all(reader, R.PUSH_BUTTON, "Reply") if sensitive(b)), None)))
    title = "Re: " + values["SUBJECT"]
    window = wait_for("the reply", lambda: compose_window(app, title), timeout=30)
    assert window.get_role() == R.FRAME, window.get_role_name()
    wait_for("the reply active and showing", lambda: active(window)
             and window.get_state_set().contains(Atspi.StateType.SHOWING))
    wait_for("the editor ready", lambda: find(window, None, "Message body"))
    time.sleep(1)
    type_text("Noted. ")
    assert_readable(window, "the reply")
    press_with([CONTROL_L_KEYCODE], ord("w"))

    def question():
        return next((w for w in windows(app) if w and find(w, R.LABEL, "Do you want to save this message as a draft?")),
                    None)
    alert = wait_for("the save question", question)
    assert_readable(alert, "the save question")
    # (The alert keeps its buttons twice, in a row and in a column.)
    names = sorted({b.get_name() for b in find_all(alert, R.PUSH_BUTTON)})
    assert names == ["Cancel", "Don't Save", "Save"], names
    click(next(b for b in find_all(alert, R.PUSH_BUTTON, "Don't Save")))
    wait_for("the reply gone", lambda: compose_window(app, title) is None, timeout=60)
    # The keyboard is back in the message window the reply was started from.
    away_from_windows()
    wait_for("the message window active again", lambda: active(reader))
    assert not active(main_window(app)), "the main window took the keyboard"

    # A reply sent from there: the message window shows the countdown with its Undo, and
    # Control+Z in the message window takes the reply back.
    click(next(b for b in find_all(reader, R.PUSH_BUTTON, "Reply") if sensitive(b)))
    window = wait_for("the second reply", lambda: compose_window(app, title), timeout=30)
    wait_for("the second reply's editor", lambda: find(window, None, "Message body"))
    write_body(window, "Not yet.")
    click(find(window, R.PUSH_BUTTON, "Send"))
    wait_for("Undo in the message window", lambda: find(reader, R.PUSH_BUTTON, "Undo"), timeout=30)
    wait_for("the second reply gone", lambda: compose_window(app, title) is None, timeout=30)
    away_from_windows()
    wait_for("the message window active after the send", lambda: active(reader))
    shot("message-window-undo-send")
    assert_readable(reader, "the message window counting down a send")
    press_with([CONTROL_L_KEYCODE], ord("z"))
    window = wait_for("the reply open again", lambda: compose_window(app, title), timeout=30)
    wait_for("the countdown gone from the message window", lambda: find(reader, R.PUSH_BUTTON, "Undo") is None)
    time.sleep(5)  # past the undo delay: a reply taken back must not arrive later
    assert sent_to(values, title, values["CORRESPONDENT"]) is None, "a reply taken back with Control+Z was sent"


def case_format(app):
    """The format bar on the demo accounts: collapsed in a new window, the wide row after its
    toggle, a paragraph style chosen from its menu, the menus' faces reading what the page reports
    back, and the bar collapsed again after the Format button hid and showed it."""
    dismiss_start_sheets(app)
    press_with([CONTROL_L_KEYCODE], ord("n"))
    window = wait_for("a new compose window", lambda: compose_window(app, "New Message"), timeout=30)
    write_body(window, "A line to style")
    bar = wait_for("the format bar", lambda: find(window, None, "Formatting"))
    click(wait_for("the bar collapsed", lambda: find(bar, None, "More Formatting Options")))
    wait_for("the bar expanded", lambda: find(bar, None, "Fewer Formatting Options"))
    style = wait_for("the wide row's style menu", lambda: find(bar, None, "Paragraph Style"))

    def face(menu):
        label = find(menu, R.LABEL)
        return label.get_name() if label else None
    wait_for("the style menu reading Body", lambda: face(style) == "Body")
    size = find(bar, None, "Size")
    assert face(size) == "14", face(size)
    click(style)
    click(wait_for("the Title item", lambda: find(style, R.CHECK_BOX, "Title")))
    # The page carries the choice out and reports; the faces follow its report.
    wait_for("the style menu reading Title", lambda: face(style) == "Title", timeout=15)
    wait_for("the size menu reading the heading's own size", lambda: face(size) not in (None, "14"), timeout=15)
    shot("compose-format-title")
    assert_readable(window, "the compose window with its format bar expanded")
    # Body chosen again turns the heading back into a plain line.
    click(style)
    click(wait_for("the Body item", lambda: find(style, R.CHECK_BOX, "Body")))
    wait_for("the style menu reading Body again", lambda: face(style) == "Body", timeout=15)
    wait_for("the size back to 14", lambda: face(size) == "14", timeout=15)
    # Hidden through the Format button and shown again, the bar starts collapsed.
    toggle = find(window, None, "Format")
    click(toggle)
    wait_for("the bar hidden", lambda: find(window, None, "Formatting") is None)
    click(toggle)
    bar = wait_for("the bar shown again", lambda: find(window, None, "Formatting"))
    wait_for("the bar collapsed again", lambda: find(bar, None, "More Formatting Options"))

    press_with([CONTROL_L_KEYCODE], ord("w"))
    alert = wait_for("the save question", lambda: next(
        (w for w in windows(app) if w and find(w, R.LABEL, "Do you want to save this message as a draft?")), None))
    click(next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith("Don")))
    wait_for("the window gone", lambda: compose_window(app, "New Message") is None, timeout=30)


def case_chips(app):
    """The attachment chip's menu, and the keyboard in a reply while its body keeps it."""
    values = compose_seed()
    # A reply opens with the keyboard in its body; a click in To still takes it there at once,
    # while the body holds it against the window's own moves.
    window = answer(app, values, "Reply", "Re: " + values["SUBJECT"])
    body = wait_for("the editor", lambda: find(window, None, "Message body"))
    wait_for("the keyboard in the body", lambda: focused(body))
    to = find(window, R.TEXT, "To")
    mouse_click(to)
    wait_for("the keyboard in To after a click", lambda: focused(to))
    time.sleep(1)
    assert focused(to), "To gave the keyboard up after the click"
    # Nothing was written: it closes without a question.
    press_with([CONTROL_L_KEYCODE], ord("w"))
    wait_for("the reply gone", lambda: compose_window(app, "Re: " + values["SUBJECT"]) is None, timeout=60)

    # The forward's attachment: its menu has no picture editing for a text file, and Remove
    # takes it off.
    forwarded = "Fwd: " + values["SUBJECT"]
    window = answer(app, values, "Forward", forwarded)
    chip = wait_for("the original attachment", lambda: find(window, None, "agenda.txt"), timeout=60)
    e = Atspi.Component.get_extents(chip, Atspi.CoordType.WINDOW)
    Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, "b3c")
    remove = wait_for("the chip's menu", lambda: menu_item(app, "Remove"))
    assert menu_item(app, "Edit Image…") is None, "a text file offers Edit Image…"
    shot("compose-chip-menu")
    click(remove)
    wait_for("the attachment removed", lambda: find(window, None, "agenda.txt") is None)
    type_into(find(window, R.TEXT, "To"), "third%s@example.test," % values["TOKEN"])
    click(find(window, R.PUSH_BUTTON, "Send"))
    message = wait_for("the forward at the sink",
                       lambda: sent_to(values, forwarded, "third%s@example.test" % values["TOKEN"]), timeout=60)
    assert not [p for p in message.iter_attachments() if p.get_filename() == "agenda.txt"], "the removed file went"


def senders_offered(app, settings, me):
    """Opens the choices of "Send new messages from" and answers whether `me` is among them."""
    row = wait_for("the sender row", lambda: find(settings, None, "Send new messages from"))
    mouse_click(row)
    # (The choice shown under the row's title, and the same choice in the list; GTK reports
    # neither as showing.)
    wait_for("the sender choices", lambda: len(find_all(app, R.LABEL, "Automatically select best account")) >= 2)
    offered = bool(find_all(app, R.LABEL, me))
    press(0xff1b)  # Escape
    wait_for("the sender choices closed",
             lambda: len(find_all(app, R.LABEL, "Automatically select best account")) < 2)
    return offered


def case_senders(app):
    """A message stored in the first account and addressed to the second is answered from the
    second. The Composing page of an open settings window follows the accounts: one removed on
    the Accounts page is no longer offered to send new messages from."""
    values = compose_seed()
    me, second = values["USER"], values["CORRESPONDENT"]
    subject = "Addressed " + values["TOKEN"]
    third = "third%s@example.test" % values["TOKEN"]
    window = answer(app, values, "Reply", "Re: " + subject, subject)
    wait_for("the sender as recipient", lambda: find(window, None, "Third <%s>" % third))
    wait_for("the editor ready", lambda: find(window, None, "Message body"))
    time.sleep(1)
    type_text("Answered from the address it came to. ")
    click(find(window, R.PUSH_BUTTON, "Send"))
    reply = wait_for("the reply at the sink", lambda: sent_to(values, "Re: " + subject, third), timeout=60)
    assert second in reply["From"], reply["From"]

    press_with([CONTROL_L_KEYCODE], ord(","))
    settings = wait_for("the settings window", lambda: window_named(app, "Settings"))
    pages = wait_for("the pages", lambda: find(settings, R.LIST, "Settings Pages"))
    Atspi.Selection.select_child(pages, 5)  # Composing
    assert senders_offered(app, settings, me), "the account is not offered"
    Atspi.Selection.select_child(pages, 1)  # Accounts
    click(wait_for("the account's remove button", lambda: find(settings, R.PUSH_BUTTON, "Remove account: " + me)))
    alert = wait_for("the question", lambda: window_named(app, "Remove %s?" % me))
    click(next(b for b in find_all(alert, R.PUSH_BUTTON) if (b.get_name() or "").startswith("Remove Account")))
    wait_for("the account gone", lambda: not find(settings, R.PUSH_BUTTON, "Remove account: " + me), timeout=60)
    Atspi.Selection.select_child(pages, 5)
    # Its entry has left the choices; the other account's stays.
    assert not senders_offered(app, settings, me), "the removed account is still offered"
    assert senders_offered(app, settings, second), "the other account is no longer offered"
    shot("compose-senders-after-removal")


CASES = {name: with_failure_picture(case, "compose-" + name) for name, case in {"send": case_send, "reply": case_reply,
                                                                       "draft": case_draft, "attach": case_attach,
                                                                       "quit": case_quit, "quit_live": case_quit_live,
                                                                       "demo": case_demo, "complete": case_complete,
                                                                       "kill": case_kill, "picture": case_picture, "keys": case_keys,
                                                                       "closed": case_closed, "reply_window": case_reply_window,
                                                                       "format": case_format,
                                                                       "chips": case_chips, "senders": case_senders}.items()}

if __name__ == "__main__":
    run(CASES)
