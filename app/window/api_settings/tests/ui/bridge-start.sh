#!/usr/bin/env bash
# An outside assistant starts Pelwyn's bridge while Pelwyn is not running, from the entry that
# Pelwyn wrote into its settings and the SDK's default environment only. The user's session runs
# its bus where the desktop keeps it, /run/user/<uid>/bus (here a runtime folder of the test's
# own, mounted there in a mount namespace of the test's), and its services folder holds Pelwyn's
# activation file as the installation writes it. See bridge_start.py for the steps.
#   bridge-start.sh PELWYN
set -uo pipefail
pelwyn=$1
here=$(cd "$(dirname "$0")" && pwd)
ui=$(cd "$here/../../../tests/ui" && pwd)

if [ -z "${PELWYN_BRIDGE_INSIDE:-}" ]; then
  work=$(mktemp -d /tmp/pelwyn-bridge.XXXXXX)
  trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
  # The display is the host's (see xvfb.sh); only the runtime folders are the test's own.
  . "$ui/xvfb.sh"
  start_xvfb 1280x800
  if unshare --user --map-current-user --mount true 2>/dev/null; then
    PELWYN_BRIDGE_INSIDE=$work unshare --user --map-current-user --mount bash "$0" "$@"
  elif unshare --user --map-root-user --mount true 2>/dev/null; then
    PELWYN_BRIDGE_INSIDE=$work unshare --user --map-root-user --mount bash "$0" "$@"
  else
    echo "this test needs a mount namespace of its own (unshare --user --mount)"
    exit 1
  fi
  exit $?
fi

work=$PELWYN_BRIDGE_INSIDE
[ -d /run/user ] || { echo "this machine has no /run/user"; exit 1; }
mount -t tmpfs -o mode=755 tmpfs /run/user || { echo "could not mount a runtime folder on /run/user"; exit 1; }
runtime=/run/user/$(id -u)
mkdir -m 700 "$runtime"
mkdir -p "$work"/home "$work"/config "$work"/data/dbus-1/services "$work"/cache
# The session's environment, which the bus gives the programs it starts.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$runtime
export GSK_RENDERER=${GSK_RENDERER:-cairo} GDK_DEBUG=gl-disable GSETTINGS_BACKEND=memory
export PELWYN_UI_TEST=1 GTK_A11Y=atspi NO_AT_BRIDGE=0
export LSAN_OPTIONS="suppressions=$ui/gtk-leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$ui/../web/webkit-ubsan.supp"
export PYTHONPATH="$ui${PYTHONPATH:+:$PYTHONPATH}"
# The activation file as the installation writes it, its program this build's.
sed -e "s|^Exec=pelwyn|Exec=$pelwyn|" "$ui/../../data/com.brennacott.kestovar.service" \
  >"$XDG_DATA_HOME/dbus-1/services/com.brennacott.kestovar.service"
exec /usr/bin/python3 "$here/bridge_start.py" "$pelwyn" "$ui"
