#!/usr/bin/env bash
# Runs a test program that needs a display on a private Xvfb display, with a private session bus
# and temporary folders.
#   run-gtk.sh PROGRAM [ARGUMENTS...]
set -uo pipefail
work=$(mktemp -d /tmp/pelwyn-gtk.XXXXXX)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work"/home "$work"/config "$work"/data "$work"/cache "$work"/run
chmod 700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
# GDK_DEBUG=gl-disable: GDK otherwise loads the GL driver to probe it and unloads it again, and
# LeakSanitizer then reports 128 bytes of that driver with no name to suppress them by.
export XDG_RUNTIME_DIR=$work/run GSK_RENDERER=${GSK_RENDERER:-cairo} GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GDK_DEBUG=gl-disable
. "$(dirname "$0")/xvfb.sh"
start_xvfb 1024x768
dbus-run-session -- "$@"
