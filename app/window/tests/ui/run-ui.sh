#!/usr/bin/env bash
# Runs one interface test: Pelwyn under a private Xvfb display and a private session bus, with
# HOME and the XDG folders in a temporary folder, driven through AT-SPI by ui_test.py, or by the
# script PELWYN_UI_SCRIPT names (a window folder's own scenarios, on the helpers of uilib.py).
#   run-ui.sh PELWYN CASE [PELWYN ARGUMENTS...]
# PELWYN_UI_WM=metacity runs GNOME's window manager on the display first, for the cases that need
# one (sizes a user asks for through the window manager's constraints, its frames and focus).
# The variables are exported before dbus-run-session on purpose: the services the bus starts
# (the accessibility bus, dconf) take the bus's environment, and would otherwise write into the
# real HOME.
set -uo pipefail
pelwyn=$1
case=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/pelwyn-ui.XXXXXX)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work"/home "$work"/config "$work"/data "$work"/cache "$work"/run
chmod 700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run
# The GL renderer on Xvfb draws its first frame late with an empty shader cache; cairo does not.
# GDK_DEBUG=gl-disable: GDK otherwise loads the GL driver to probe it and unloads it again, and
# LeakSanitizer then reports 128 bytes of that driver with no name to suppress them by.
export GSK_RENDERER=${GSK_RENDERER:-cairo} GDK_DEBUG=gl-disable
export PELWYN_UI_TEST=1 GTK_A11Y=atspi NO_AT_BRIDGE=0
export GSETTINGS_BACKEND=memory
# The reading pane's web engine shares libstdc++'s shared-pointer code with the sanitized program;
# see ../web/webkit-ubsan.supp.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/../web/webkit-ubsan.supp"
# Test scripts of other folders import the shared helpers (uilib.py) from here.
export PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}"

. "$here/xvfb.sh"
start_xvfb 1280x800

# PELWYN_UI_SEED, when set, is a command that prepares the store and the keyring before Pelwyn
# starts: the case then has a Secret Service (gnome-keyring, unlocked) on its bus.
dbus-run-session -- bash -c '
  if [ -n "${PELWYN_UI_SEED:-}" ]; then
    printf %s testpw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    gdbus wait --session --timeout 10 org.freedesktop.secrets || { echo "no Secret Service"; exit 1; }
    ASAN_OPTIONS=detect_leaks=0 $PELWYN_UI_SEED || { echo "the seed failed: $PELWYN_UI_SEED"; exit 1; }
  fi
  if [ -n "${PELWYN_UI_WM:-}" ]; then
    . "'"$here"'/window-manager.sh"
    start_window_manager "$PELWYN_UI_WM" || exit 1
  fi
  # A seed may leave variables for Pelwyn and the test (its own servers on loopback).
  if [ -f "$XDG_CACHE_HOME/pelwyn-ui.env" ]; then set -a; . "$XDG_CACHE_HOME/pelwyn-ui.env"; set +a; fi
  "$0" "$@" >"$XDG_CACHE_HOME/pelwyn.log" 2>&1 &
  app=$!
  /usr/bin/python3 "${PELWYN_UI_SCRIPT:-'"$here"'/ui_test.py}" "'"$case"'"
  rc=$?
  kill $app 2>/dev/null
  wait $app
  app_rc=$?
  [ -z "${wm:-}" ] || { kill $wm 2>/dev/null; wait $wm 2>/dev/null; }
  # A case that kills Pelwyn on purpose (PELWYN_UI_KILLS) leaves it ended by SIGKILL.
  if [ -n "${PELWYN_UI_KILLS:-}" ] && [ $app_rc -eq 137 ]; then app_rc=0; fi
  if [ $rc -ne 0 ] || { [ $app_rc -ne 0 ] && [ $app_rc -ne 143 ]; }; then
    echo "--- pelwyn output (exit $app_rc) ---"
    # A sanitizer report is shown from its start (its first stack is the one that matters).
    if grep -q "^==[0-9]*==ERROR: \|^SUMMARY: .*Sanitizer\|runtime error:" "$XDG_CACHE_HOME/pelwyn.log"; then
      grep -m1 -B5 -A150 "^==[0-9]*==ERROR: \|runtime error:" "$XDG_CACHE_HOME/pelwyn.log"
    else
      tail -n 60 "$XDG_CACHE_HOME/pelwyn.log"
    fi
    [ $rc -ne 0 ] || rc=$app_rc
  fi
  # A CRITICAL or WARNING line from GLib, GDK or GTK is a fault of the program even when the case
  # passed; stderr-allowed.txt lists the few that come from the toolkit or this harness itself.
  if [ $rc -eq 0 ]; then
    faults=$(grep -a -- "-\(CRITICAL\|WARNING\) \*\*" "$XDG_CACHE_HOME/pelwyn.log" |
             grep -a -v -E -f <(grep -v "^#\|^\$" "'"$here"'/stderr-allowed.txt"))
    if [ -n "$faults" ]; then
      echo "--- CRITICAL or WARNING lines in pelwyn output ---"
      printf "%s\n" "$faults" | head -n 20
      rc=1
    fi
  fi
  # PELWYN_UI_LOGS, when set, is a folder that keeps the output of every case, passed or not.
  [ -z "${PELWYN_UI_LOGS:-}" ] || cp "$XDG_CACHE_HOME/pelwyn.log" "$PELWYN_UI_LOGS/'"$case"'.log"
  exit $rc
' "$pelwyn" "$@"
