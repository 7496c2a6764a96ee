#!/usr/bin/python3
"""The assistant panel, read and driven through the accessibility tree, against a model server on
loopback that speaks the chat-completions format: a question about the open message, a tool call
that changes something held on an approval card that shows each argument, the user's refusal, and
the answer after it; the panel's menu and a hand-off to an app not connected; then the assistant under
a message in the reading pane, asked about it, and a summary asked for from the list's row menu; last,
an answer about that message opened as a reply to it.
    ai_panel_ui.py ai_panel_chat"""
import http.server
import json
import os
import subprocess
import threading
import time

import uilib
from uilib import *  # noqa: F401,F403
from gi.repository import Atspi

ANSWER = "They were taken on the trip, by the lake."
DRAFT = {"to": "ann@example.org", "subject": "Lunch on Friday", "body": "Shall we meet at noon by the river?"}


class Model(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_POST(self):  # noqa: N802 (the server's own name)
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        Model.requests.append(body)
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()

        def chunk(delta, finish=None):
            event = {"id": "c", "object": "chat.completion.chunk", "model": "test-model",
                     "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
            self.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
            self.wfile.flush()

        if "tools" not in body:
            # The assistant under a message: a plain answer, no tools offered.
            if not body.get("stream"):
                answer = {"id": "c", "object": "chat.completion", "model": "test-model",
                          "choices": [{"index": 0, "finish_reason": "stop",
                                       "message": {"role": "assistant", "content": ANSWER}}]}
                self.wfile.write(json.dumps(answer).encode())
                return
            chunk({"role": "assistant", "content": ANSWER})
            chunk({}, "stop")
        elif len(Model.requests) == 1:
            chunk({"role": "assistant", "content": None,
                   "tool_calls": [{"index": 0, "id": "call_1", "type": "function",
                                   "function": {"name": "create_draft", "arguments": json.dumps(DRAFT)}}]})
            chunk({}, "tool_calls")
        else:
            for piece in ["I didn't create the draft, ", "as you asked. **Nothing** was changed."]:
                chunk({"content": piece})
            chunk({}, "stop")
        self.wfile.write(b"data: [DONE]\n\n")

    def log_message(self, *args):
        pass


def start_model():
    with open(os.path.join(os.environ["XDG_CACHE_HOME"], "ai-model-port")) as f:
        port = int(f.read().strip())
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Model)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def panel(app):
    return find(main_window(app), None, "AI Assistant")


def texts(node):
    return [(l.get_name() or "") for l in find_all(node, R.LABEL)]


def case_ai_panel_chat(app):
    server = start_model()
    dismiss_start_sheets(app)
    side = wait_for("the assistant panel", lambda: panel(app))
    save_scene("ai-panel-empty")
    field = wait_for("the question field", lambda: find(side, None, "Ask the AI") or find(side, None,
                                                                                          "Ask about this message"))
    mouse_click(field)
    type_text("Draft a note to Ann about lunch on Friday")
    press(0xff0d)  # Return
    card = wait_for("the approval card", lambda: find(side, R.PUSH_BUTTON, "Approve"))
    shown = texts(side)
    for label, value in [("To", DRAFT["to"]), ("Subject", DRAFT["subject"]), ("Text", DRAFT["body"])]:
        assert label in shown and label + ": " + value in shown, (label, value, shown)
    assert "The AI asked for this. Nothing changes until you approve it." in shown, shown
    save_scene("ai-panel-approval")
    click(find(side, R.PUSH_BUTTON, "Don\u2019t"))
    wait_for("the answer after the refusal", lambda: any(
        "Nothing was changed." in Atspi.Text.get_text(t, 0, -1) for t in find_all(side, R.TEXT)
        if t.get_name() == "Answer"))
    assert find(side, R.PUSH_BUTTON, "Approve") is None
    assert len(Model.requests) == 2, len(Model.requests)
    refused = [m for m in Model.requests[1]["messages"] if m.get("role") == "tool"]
    assert refused and "declined" in refused[0]["content"], Model.requests[1]["messages"]
    time.sleep(1)  # the text view lays out its wrapped lines after the text arrives; only the picture waits
    save_scene("ai-panel-answer")

    # The panel's menu: the model in use, the AI settings and, with a message, the hand-off to an
    # outside AI app, which for an app not connected to Pelwyn only says to connect it first.
    subprocess.run(["gdbus", "call", "--session", "--dest", "com.brennacott.kestovar", "--object-path",
                    "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate", "test-select-subject",
                    "[<'Spring photos'>]", "{}"], check=True, stdout=subprocess.DEVNULL)
    wait_for("the panel about the message", lambda: "Spring photos" in texts(side))
    # The translate chip goes where a plain translation of the message would: the language last
    # chosen (German), as the message is not in it.
    wait_for("the chip naming German", lambda: find(side, R.PUSH_BUTTON, "Translate into German"))
    click(wait_for("the menu", lambda: find(side, R.TOGGLE_BUTTON, "Model and settings") or
                   find(side, R.PUSH_BUTTON, "Model and settings")))
    ask_claude = wait_for("the hand-off entries", lambda: find(side, R.MENU_ITEM, "Ask Claude"))
    entries = [m.get_name() for m in find_all(side, R.MENU_ITEM)]
    for entry in ["Ollama / LM Studio", "AI Settings\u2026", "Ask ChatGPT"]:
        assert entry in entries, (entry, entries)
    assert "Model" in texts(side) and "Hand Off" in texts(side), texts(side)
    shot("ai-panel-menu")
    click(ask_claude)
    wait_for("the notice to connect Claude first",
             lambda: "Connect Claude to Pelwyn first" in texts(main_window(app)))

    # Under a message in the reading pane (the panel closed, which leaves it room): a question
    # about the message, answered by the same engine.
    click(find(side, R.PUSH_BUTTON, "Close"))
    wait_for("the panel closed", lambda: panel(app) is None or not panel(app).get_state_set().contains(
        Atspi.StateType.SHOWING))
    reading = wait_for("the reading pane", lambda: find(main_window(app), None, "Reading pane"))
    wait_for("the message shown", lambda: find(reading, R.LABEL, "Spring photos"))
    click(wait_for("Ask About This Message", lambda: find(reading, R.PUSH_BUTTON, "Ask About This Message")))
    question = wait_for("the question field", lambda: find(reading, None, "Ask about this message"))
    Atspi.EditableText.set_text_contents(question, "Where were they taken?")
    ask = wait_for("Ask enabled", lambda: next((b for b in find_all(reading, R.PUSH_BUTTON, "Ask")
                                                if is_enabled(b)), None))
    asked = len(Model.requests)
    click(ask)
    wait_for("the answer under the message", lambda: ANSWER in texts(reading))
    wait_for("the question as heading", lambda: "Where were they taken?" in texts(reading))
    sent = json.dumps(Model.requests[asked]["messages"])
    assert "Spring photos" in sent and "Where were they taken?" in sent, sent
    assert "tools" not in Model.requests[asked]
    save_scene("reader-assistant-answer")

    # The list's Assistant submenu on another row: Summarize selects it and the summary shows
    # under that message, from the same engine.
    rows = wait_for("the message list", lambda: find(main_window(app), R.LIST, "Message list"))
    row = wait_for("the Quarterly report row", lambda: next(
        (r for r in (rows.get_child_at_index(i) for i in range(rows.get_child_count()))
         if r and "Quarterly report" in (r.get_name() or "")), None))
    e = Atspi.Component.get_extents(row, Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(e.x + e.width // 3, e.y + e.height // 2, "b3c")
    click(wait_for("the Assistant submenu", lambda: find(rows, R.MENU_ITEM, "Assistant")))
    # The submenu's own Summarize comes before those of its Ask Claude and Ask ChatGPT submenus.
    summarize = wait_for("Summarize", lambda: find(rows, R.MENU_ITEM, "Summarize"))
    assert is_enabled(summarize), [(m.get_name(), is_enabled(m)) for m in find_all(rows, R.MENU_ITEM)]
    asked = len(Model.requests)
    click(summarize)
    wait_for("the summary under the message", lambda: find(reading, R.LABEL, "Quarterly report") and
             "Summary" in texts(reading) and ANSWER in texts(reading))
    sent = json.dumps(Model.requests[asked]["messages"])
    assert "Summarize this email" in sent and "Quarterly report" in sent, sent

    # The panel again, about that message: an answer opened as a reply answers the message as every
    # reply does (its sender, "Re: " and the quote), with the answer as its text.
    # The notice to connect Claude, still shown, keeps clear of the panel's field and send button.
    notice = find(main_window(app), R.LABEL, "Connect Claude to Pelwyn first")
    while notice is not None and find(notice, R.PUSH_BUTTON, "Close") is None:
        notice = notice.get_parent()
    assert notice is not None, "the notice to connect Claude is still shown"
    click(find(main_window(app), R.CHECK_BOX, "AI"))
    side = wait_for("the panel", lambda: panel(app))
    wait_for("the panel about the report", lambda: "Quarterly report" in texts(side))
    field = wait_for("the question field", lambda: find(side, None, "Ask about this message"))
    send = find(side, R.PUSH_BUTTON, "Send")

    def apart(a, b):
        a, b = (Atspi.Component.get_extents(n, Atspi.CoordType.WINDOW) for n in (a, b))
        return a.x + a.width <= b.x or b.x + b.width <= a.x or a.y + a.height <= b.y or b.y + b.height <= a.y

    wait_for("the notice clear of the field and Send", lambda: find(
        main_window(app), R.LABEL, "Connect Claude to Pelwyn first") and apart(notice, field) and apart(notice, send))
    save_scene("ai-panel-notice")
    mouse_click(field)
    type_text("Thank Deniz for the report")
    press(0xff0d)  # Return
    click(wait_for("Open as Reply", lambda: find(side, R.PUSH_BUTTON, "Open as Reply")))
    reply = wait_for("the reply window", lambda: window_named(app, "Re: Quarterly report"))
    # Its recipient is the message's sender, shown by name in the To line; the quote below the answer
    # is in the body's web editor, which the picture shows.
    wait_for("the sender as its recipient", lambda: find(reply, None, "Deniz Aksoy") is not None)
    time.sleep(1)  # the body's editor draws the quote after the window shows; only the picture waits
    shot("ai-panel-reply")
    server.shutdown()


if __name__ == "__main__":
    uilib.run({"ai_panel_chat": case_ai_panel_chat})
