#!/usr/bin/python3
"""The mail intents as another program of the user calls them on the session bus: what it finds,
and a change it asks for, which the application asks the user about over its main window first.
Cancel changes nothing; the action's button makes the change."""
import threading

from gi.repository import Gio, GLib

from uilib import *

NAME = "com.brennacott.kestovar"
PATH = "/com/brennacott/kestovar/Intents"
INTERFACE = "com.brennacott.kestovar.Intents"


def call(method, parameters=None):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    return bus.call_sync(NAME, PATH, INTERFACE, method, parameters, None, Gio.DBusCallFlags.NONE, 60000,
                         None).unpack()


class Call(threading.Thread):
    """A call that waits for the user (the question is answered while it runs)."""

    def __init__(self, method, parameters):
        super().__init__(daemon=True)
        self.method, self.parameters = method, parameters
        self.result, self.error = None, None
        self.start()

    def run(self):
        try:
            self.result = call(self.method, self.parameters)
        except GLib.Error as e:
            self.error = Gio.DBusError.get_remote_error(e)

    def answer(self):
        self.join(60)
        assert not self.is_alive(), self.method + " still waits"
        return self.result, self.error


def question(app, heading):
    """The application's window that asks `heading`."""
    for w in windows(app):
        if w and find(w, R.LABEL, heading):
            return w
    return None


def button(window, label):
    """An alert's button."""
    found = next((b for b in find_all(window, R.PUSH_BUTTON)
                  if (b.get_name() or "").split(" ")[0] == label), None)
    assert found, [(n.get_role_name(), n.get_name()) for n in find_all(window)]
    return found


def trashed(subject):
    dialog, found = call("Search", GLib.Variant("(ssx)", (subject, "trash", 5)))
    return len(found)


def case_intents(app):
    dismiss_start_sheets(app)
    assert len(call("Shortcuts")[0]) == 4
    emails = wait_for("suggested emails", lambda: call("SuggestedEmails")[0])
    id_, subject = emails[0][0], emails[0][1]
    assert trashed(subject) == 0

    # Asked first; Cancel: the caller is told no and nothing moved.
    declined = Call("MoveEmails", GLib.Variant("(axs)", ([id_], "trash")))
    asking = wait_for("the move question", lambda: question(app, "Move 1 email to the Trash?"))
    shot("intents-question")
    # Each response is one button to a screen reader, named once.
    responses = [b.get_name() for b in find_all(asking, R.PUSH_BUTTON)]
    assert sorted(responses) == ["Cancel", "Move"], responses
    click(button(asking, "Cancel"))
    result, error = declined.answer()
    assert error == INTERFACE + ".Error.Declined", (result, error)
    assert trashed(subject) == 0

    # The question's own button: moved.
    moved = Call("MoveEmails", GLib.Variant("(axs)", ([id_], "trash")))
    asking = wait_for("the move question again", lambda: question(app, "Move 1 email to the Trash?"))
    click(button(asking, "Move"))
    result, error = moved.answer()
    assert error is None and result == ("Moved 1 email.",), (result, error)
    wait_for("the email in the Trash", lambda: trashed(subject) == 1)

    # Only the demo account: nothing to send from, and nobody is asked.
    sent = Call("SendEmail", GLib.Variant("(a{sv})", ({"to": GLib.Variant("s", "a@example.org"),
                                                       "body": GLib.Variant("s", "Hi")},)))
    result, error = sent.answer()
    assert error == INTERFACE + ".Error.NoAccount", (result, error)


run({"intents": case_intents})
