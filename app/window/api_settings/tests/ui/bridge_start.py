#!/usr/bin/python3
"""The bridge starts the real Pelwyn through the user's session bus (run by bridge-start.sh, in
the session's environment, with the session's runtime folder at /run/user/<uid>).
1. The session: its bus at $XDG_RUNTIME_DIR/bus and a Secret Service on it.
2. Pelwyn, started as the user starts it, connects Claude through Settings → AI & API (the case
   "bridge_connect" of connect_assistants_ui.py), which turns the local API on; then it quits,
   with status 0 and no complaint.
3. With Pelwyn not running, the MCP SDK's client starts the bridge from Claude's entry with the
   SDK's default environment only: the bridge has the bus start Pelwyn, and the client's
   initialize and tools/list are answered.
4. The Pelwyn the bus started (with the session's display) quits: status 0, no complaint.
This program is the nearest ancestor that waits for orphans (a child subreaper), so that the
Pelwyn the bus started, whose starter leaves once it has its name, ends as its child."""
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

PELWYN, UI = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.environ["XDG_CACHE_HOME"]
APP_ID = "com.brennacott.kestovar"
PR_SET_CHILD_SUBREAPER = 36
# What the SDK's client passes on of its own environment to a program it starts.
SDK_DEFAULT_ENVIRONMENT = ("HOME", "LOGNAME", "PATH", "SHELL", "TERM", "USER")
SANITIZERS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def fail(text, log=None):
    print("FAIL:", text)
    if log and os.path.exists(log):
        with open(log, errors="replace") as f:
            lines = f.read().splitlines()
        start = next((i for i, line in enumerate(lines) if re.search(r"^==\d+==ERROR: |runtime error:", line)), None)
        print("--- %s ---" % os.path.basename(log))
        print("\n".join(lines[max(0, start - 5):start + 150] if start is not None else lines[-60:]))
    sys.exit(1)


def complaints(log):
    """A sanitizer's report, or the CRITICAL and WARNING lines that are not on the allowed list."""
    with open(log, errors="replace") as f:
        text = f.read()
    if re.search(r"^==\d+==ERROR: |^SUMMARY: .*Sanitizer|runtime error:", text, re.M):
        return ["a sanitizer's report"]
    with open(os.path.join(UI, "stderr-allowed.txt")) as f:
        allowed = [re.compile(line.rstrip("\n")) for line in f if line.strip() and not line.startswith("#")]
    return [line for line in text.splitlines()
            if re.search(r"-(CRITICAL|WARNING) \*\*", line) and not any(a.search(line) for a in allowed)]


def gdbus(*arguments, check=True):
    return subprocess.run(["gdbus", "call", "--session", *arguments], capture_output=True, text=True, check=check)


def owner_pid():
    """The process that holds Pelwyn's name on the bus, or None."""
    done = gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                 "org.freedesktop.DBus.GetConnectionUnixProcessID", APP_ID, check=False)
    found = re.search(r"\(uint32 (\d+),\)", done.stdout)
    return int(found.group(1)) if found else None


def quit_pelwyn():
    gdbus("--dest", APP_ID, "--object-path", "/com/brennacott/kestovar", "--method", "org.gtk.Actions.Activate",
          "test-command", "[<('quit', @av [])>]", "{}")


def parent_of(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(next(line.split()[1] for line in f if line.startswith("PPid:")))


def wait_exit(pid, what, log, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            code = os.waitstatus_to_exitcode(status)
            if code != 0:
                fail("%s ended with status %d" % (what, code), log)
            return
        time.sleep(0.1)
    fail("%s did not quit" % what, log)


def end_the_rest():
    """Every process left of the session (the bus, the accessibility services, the keyring)."""
    for pid in [int(p) for p in os.listdir("/proc") if p.isdigit()]:
        try:
            if parent_of(pid) == os.getpid():
                os.kill(pid, signal.SIGTERM)
        except (OSError, StopIteration):
            pass
    end = time.monotonic() + 10
    while time.monotonic() < end:
        try:
            if os.waitpid(-1, os.WNOHANG) == (0, 0):
                time.sleep(0.05)
        except ChildProcessError:
            return


def main():
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        fail("could not wait for orphans (prctl)")
    bus_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "bus")
    session_log = os.path.join(CACHE, "session.log")
    # 1. The session's bus, where the desktop keeps it. The programs it starts write to its output.
    read, write = os.pipe()
    with open(session_log, "w") as out:
        subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus_path,
                          "--print-address=%d" % write], stdout=out, stderr=subprocess.STDOUT, pass_fds=(write,))
    os.close(write)
    with os.fdopen(read) as f:
        if not f.readline().startswith("unix:"):
            fail("the session's bus did not start", session_log)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus_path
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="testpw", text=True,
                   stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["gdbus", "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"], check=True)
    script = os.path.join(HERE, "connect_assistants_ui.py")
    subprocess.run([sys.executable, script, "--seed-folders"], check=True)

    # 2. Claude connected by the user, then Pelwyn quits.
    log = os.path.join(CACHE, "pelwyn.log")
    with open(log, "w") as out:
        app = subprocess.Popen([PELWYN], stdout=out, stderr=subprocess.STDOUT)
    case = subprocess.run([sys.executable, script, "bridge_connect"])
    if case.returncode != 0:
        app.kill()
        app.wait()
        fail("connecting Claude failed", log)
    try:
        code = app.wait(timeout=60)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
        fail("Pelwyn did not quit after connecting Claude", log)
    if code != 0:
        fail("Pelwyn ended with status %d after connecting Claude" % code, log)
    if complaints(log):
        fail("Pelwyn complained while connecting Claude: %s" % complaints(log)[:20], log)
    with open(os.path.join(CACHE, "claude-entry.json")) as f:
        entry = json.load(f)

    # 3. The bridge from Claude's entry, Pelwyn not running, through the SDK's client.
    if owner_pid() is not None:
        fail("Pelwyn still runs")
    node = shutil.which("node")
    if not node:
        fail("node is not installed")
    bare = {name: os.environ[name] for name in SDK_DEFAULT_ENVIRONMENT + SANITIZERS if name in os.environ}
    bare.setdefault("LOGNAME", "someone")
    bare.setdefault("USER", "someone")
    bare.setdefault("SHELL", "/bin/sh")
    bare.setdefault("TERM", "xterm-256color")
    started = time.monotonic()
    done = subprocess.run([node, os.path.join(HERE, "assistant_client.mjs"), os.environ["KESTOVAR_SDK_DIR"],
                           json.dumps({"command": entry["command"], "args": entry.get("args", []),
                                       "env": entry.get("env", {})}), ""],
                          capture_output=True, text=True, timeout=120, env=bare)
    lines = done.stdout.strip().splitlines()
    if not lines:
        fail("the SDK's client said nothing: %s" % done.stderr, session_log)
    report = json.loads(lines[-1])
    print("answered after %.1f s" % (time.monotonic() - started))
    if "error" in report or "search_emails" not in report.get("tools", []):
        fail("the bridge did not answer: %s" % json.dumps(report), session_log)
    if re.search(r"==\d+==ERROR: |^SUMMARY: .*Sanitizer|runtime error:", report.get("stderr", ""), re.M):
        fail("the bridge's sanitizer reported: %s" % report["stderr"])

    # 4. The Pelwyn the bus started, in the session's environment, quits.
    pid = owner_pid()
    if pid is None:
        fail("no Pelwyn on the bus after it answered", session_log)
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        command = f.read().split(b"\0")
    if command[0].decode() != PELWYN or b"--gapplication-service" not in command:
        fail("Pelwyn was not started from its activation file: %s" % command, session_log)
    with open("/proc/%d/environ" % pid, "rb") as f:
        environment = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
    if environment.get(b"DISPLAY", b"").decode() != os.environ["DISPLAY"]:
        fail("Pelwyn was not started with the session's display: %s" % environment.get(b"DISPLAY"))
    end = time.monotonic() + 30
    while parent_of(pid) != os.getpid():
        if time.monotonic() > end:
            fail("the bus's starter of Pelwyn did not leave", session_log)
        time.sleep(0.05)
    quit_pelwyn()
    wait_exit(pid, "the Pelwyn the bus started", session_log)
    if complaints(session_log):
        fail("the Pelwyn the bus started complained: %s" % complaints(session_log)[:20], session_log)
    end_the_rest()
    print("PASS bridge_start")


if __name__ == "__main__":
    try:
        main()
    finally:
        end_the_rest()
        # PELWYN_UI_LOGS, when set, is a folder that keeps the output of every case, passed or not.
        if os.environ.get("PELWYN_UI_LOGS"):
            for name in ("pelwyn.log", "session.log"):
                if os.path.exists(os.path.join(CACHE, name)):
                    shutil.copy(os.path.join(CACHE, name), os.path.join(os.environ["PELWYN_UI_LOGS"], "bridge_start-" + name))
