#!/usr/bin/env bash
# Pelwyn started by the session bus: nothing runs it, the bus's service folder holds the activation
# file (as scripts/run.sh installs it, Exec= pointed at this build), and a call of its intents
# starts it as a service and is answered. Then it is asked to quit and must leave the bus.
#   activation.sh PELWYN
set -uo pipefail
pelwyn=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/pelwyn-activation.XXXXXX)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work"/home "$work"/config "$work"/data/dbus-1/services "$work"/cache "$work"/run
chmod 700 "$work/run"
# Exported before dbus-run-session: the bus starts Pelwyn with its own environment.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run GSK_RENDERER=cairo GDK_DEBUG=gl-disable GSETTINGS_BACKEND=memory PELWYN_UI_TEST=1
export LSAN_OPTIONS="suppressions=$here/gtk-leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/../web/webkit-ubsan.supp"
sed -e "s|^Exec=pelwyn|Exec=$pelwyn|" "$here/../../data/com.brennacott.kestovar.service" \
  >"$XDG_DATA_HOME/dbus-1/services/com.brennacott.kestovar.service"

. "$here/xvfb.sh"
start_xvfb 1024x768

dbus-run-session -- bash -c '
  owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner com.brennacott.kestovar | grep -q true
  }
  owned && { echo "Pelwyn runs before it was called"; exit 1; }
  reply=$(gdbus call --session --timeout 120 --dest com.brennacott.kestovar \
    --object-path /com/brennacott/kestovar/Intents --method com.brennacott.kestovar.Intents.InboxSummary) ||
    { echo "the call that starts Pelwyn was not answered"; exit 1; }
  echo "answered: ${reply:0:200}"
  case "$reply" in "('"'"'"*) ;; *) echo "not the summary"; exit 1 ;; esac
  gdbus call --session --dest com.brennacott.kestovar --object-path /com/brennacott/kestovar \
    --method org.gtk.Actions.Activate test-command "[<('"'"'quit'"'"', @av [])>]" "{}" >/dev/null
  for _ in $(seq 300); do owned || exit 0; sleep 0.1; done
  echo "Pelwyn did not quit"; exit 1
'
