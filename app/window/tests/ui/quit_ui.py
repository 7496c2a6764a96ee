#!/usr/bin/python3
"""Quitting at any moment: early in the start (before the window, before the model), just after
the first frame, and while a message opens in the reading pane or in a window of its own. Each
quit ends the program with exit 0 (run-ui.sh checks it, and shows a sanitizer's report), lets
the application model go and closes the store.

The case names the moment: "after-S" quits S seconds after the start, "reading" as the first
message opens in the reading pane, "message-window" as a message window opens."""
import os
import subprocess
import sys
import time

import uilib
from uilib import R, app_action, click, dismiss_start_sheets, find, main_window, mouse_click, wait_for

STARTED = time.monotonic()
NAME = "com.brennacott.kestovar"


def bus(method, *args):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus." + method, *args],
                         capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


def pelwyn_pid():
    # "(uint32 1234,)"
    answer = bus("GetConnectionUnixProcessID", NAME)
    return int(answer.strip("(),").split()[1]) if answer else None


def quit_now():
    """Asks for the quit until Pelwyn takes the request: early in the start it is not on the bus
    yet. Returns its process id."""
    end = time.monotonic() + 60
    while time.monotonic() < end:
        pid = pelwyn_pid()
        if pid:
            try:
                app_action("test-quit")
                return pid
            except subprocess.CalledProcessError:
                pass
        time.sleep(0.02)
    raise AssertionError("Pelwyn never took the quit")


def ended(pid):
    # Pelwyn is a child of run-ui.sh's shell, which reaps it: until then it stays a zombie.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def check_quit(pid):
    # The sanitizer's leak check runs as the process ends, well after the quit itself.
    wait_for("Pelwyn ended", lambda: ended(pid), timeout=50)
    log = open(os.path.join(os.environ["XDG_CACHE_HOME"], "pelwyn.log"), errors="replace").read()
    assert "the application model is still held" not in log, "the model outlived the quit"
    # Closed, the store folds its write-ahead log in.
    store = os.path.join(os.environ["XDG_DATA_HOME"], "Kestovar", "kestovar.sqlite")
    assert not os.path.exists(store + "-wal"), "the store is still open"


def quit_after(seconds):
    time.sleep(max(0.0, STARTED + seconds - time.monotonic()))
    check_quit(quit_now())


def started_app():
    app = uilib.uncached(wait_for("Pelwyn on the accessibility bus", uilib.application, timeout=60))
    wait_for("the main window", lambda: main_window(app), timeout=60)
    dismiss_start_sheets(app)
    return app


def quit_reading():
    started_app()
    app_action("test-select-first")
    check_quit(quit_now())


def quit_message_window():
    app = started_app()
    app_action("test-select-first")
    wait_for("Reply enabled", lambda: uilib.is_enabled(find(main_window(app), R.PUSH_BUTTON, "Reply")))
    mouse_click(find(main_window(app), None, "More"))
    click(wait_for("the menu's open item", lambda: find(app, None, "Open in New Window")))
    check_quit(quit_now())


if __name__ == "__main__":
    case = sys.argv[1]
    if case.startswith("after-"):
        quit_after(float(case[len("after-"):]))
    else:
        {"reading": quit_reading, "message-window": quit_message_window}[case]()
    print("PASS", case)
