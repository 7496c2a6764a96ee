#!/usr/bin/env bash
# Starts Pelwyn once under a private Xvfb display and session bus, in temporary folders; it saves
# PELWYN_SCREENSHOT after its first complete frame and quits.
#   run-shot.sh PELWYN [ARGUMENTS...]
set -uo pipefail
work=$(mktemp -d /tmp/pelwyn-shot.XXXXXX)
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work"/home "$work"/config "$work"/data "$work"/cache "$work"/run
chmod 700 "$work/run"
# PELWYN_KEEP_HOME=1 (the run command) keeps the user's own store and settings.
if [ -z "${PELWYN_KEEP_HOME:-}" ]; then
  export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
fi
export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run GSK_RENDERER=${GSK_RENDERER:-cairo} GSETTINGS_BACKEND=memory
. "$(dirname "$0")/xvfb.sh"
start_xvfb 1600x1000
timeout 50 dbus-run-session -- "$@"
