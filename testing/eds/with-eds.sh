#!/bin/bash
# Runs a test program against real Evolution Data Server services (source registry, calendar
# factory, address-book factory) on a private session bus, with every folder they write in a
# temporary home that is removed afterwards. Usage: with-eds.sh PROGRAM [ARGS...]
#
# The XDG variables are exported before dbus-run-session on purpose: the bus activates services by
# itself with its own environment, and they would otherwise write into the real home. The registry
# starts first (a factory started beside it activates a second registry), and the factories run
# with --keep-running so that they do not quit between one client and the next.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inside ]; then
  work=$(mktemp -d /tmp/kestovar-eds-XXXXXX)
  mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/run"
  chmod 700 "$work/run"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
         XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" GSETTINGS_BACKEND=memory
  export LSAN_OPTIONS="suppressions=$here/glib-leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  # A service of EDS that crashes under load (evolution-source-registry has segfaulted while a
  # source was removed) is not the test's fault: the test runs once more on fresh services.
  for attempt in 1 2; do
    dbus-run-session -- "$0" --inside "$work" "$@"
    rc=$?
    [ $rc -eq 75 ] && [ $attempt -eq 1 ] || break
    rm -rf "$work"/{home,config,data,cache,run}/* "$work"/*.log
  done
  rm -rf "$work"
  exit $rc
fi
work=$2
shift 2
pids=()
stop() { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; }
trap stop EXIT
/usr/libexec/evolution-source-registry >"$work/registry.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.gnome.evolution.dataserver.Sources5 || { cat "$work/registry.log" >&2; exit 1; }
/usr/libexec/evolution-calendar-factory --keep-running >"$work/calendar.log" 2>&1 &
pids+=($!)
/usr/libexec/evolution-addressbook-factory --keep-running >"$work/addressbook.log" 2>&1 &
pids+=($!)
gdbus wait --session --timeout 20 org.gnome.evolution.dataserver.Calendar8 || exit 1
gdbus wait --session --timeout 20 org.gnome.evolution.dataserver.AddressBook10 || exit 1
"$@"
rc=$?
if [ $rc -ne 0 ]; then
  names=(evolution-source-registry evolution-calendar-factory evolution-addressbook-factory)
  logs=(registry calendar addressbook)
  for i in 0 1 2; do
    if ! kill -0 "${pids[$i]}" 2>/dev/null; then
      echo "${names[$i]} ended during the test; its log:" >&2
      tail -n 20 "$work/${logs[$i]}.log" >&2
      exit 75
    fi
  done
  for i in 0 1 2; do
    echo "${names[$i]} log (the test failed, the service is still running):" >&2
    tail -n 10 "$work/${logs[$i]}.log" >&2
  done
fi
exit $rc
