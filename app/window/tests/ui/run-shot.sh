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
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 200); do
  [ -s "$work/display" ] && [ -S "/tmp/.X11-unix/X$(head -n1 "$work/display")" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
timeout 50 dbus-run-session -- "$@"
