#!/bin/bash
# Runs a test program against a real Secret Service: gnome-keyring-daemon, unlocked with a test
# password, on a private session bus, in a temporary home. Usage: with-keyring.sh PROGRAM [ARGS...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/kestovar-keyring-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" "$work/.local/share"
chmod 700 "$work/run"
export LSAN_OPTIONS="suppressions=$here/glib-leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export HOME="$work" XDG_DATA_HOME="$work/.local/share" XDG_RUNTIME_DIR="$work/run"
dbus-run-session -- bash -c '
  printf %s testpw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  gdbus wait --session --timeout 10 org.freedesktop.secrets
  "$@"' bash "$@"
