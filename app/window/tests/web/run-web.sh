#!/usr/bin/env bash
# Runs the web-view tests on a private Xvfb display with a private session bus and temporary
# folders. Where the system allows user namespaces, inside a network namespace of their own as
# well: only loopback exists there, so nothing a page does can reach any other address, and the
# system resolver (which the engine's network process uses) asks the DNS server the tests start
# on 127.0.0.1:53, so the tests can count every name a page makes the engine look up.
#   run-web.sh PROGRAM [ARGUMENTS...]
set -uo pipefail
program=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${PELWYN_WEB_INSIDE:-}" ]; then
  work=$(mktemp -d /tmp/pelwyn-web.XXXXXX)
  trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
  mkdir -p "$work"/home "$work"/config "$work"/data "$work"/cache "$work"/run
  chmod 700 "$work/run"
  # The X server starts out here, before the network namespace: a server picks a free display by
  # the abstract socket it can bind, and abstract sockets belong to a network namespace, so only
  # servers of one namespace cannot take the same number. Inside, the test reaches this one
  # through its socket file in the shared /tmp (as the engine's sandboxed web process does).
  . "$here/../ui/xvfb.sh"
  start_xvfb 1280x800
  if unshare --user --map-root-user --net --mount true 2>/dev/null; then
    PELWYN_WEB_INSIDE=$work unshare --user --map-root-user --net --mount bash "$0" "$program" "$@"
    exit $?
  fi
else
  work=$PELWYN_WEB_INSIDE
fi
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
# GDK_DEBUG=gl-disable: GDK otherwise loads the GL driver to probe it and unloads it again, and
# LeakSanitizer then reports 128 bytes of that driver with no name to suppress them by.
export XDG_RUNTIME_DIR=$work/run GSK_RENDERER=${GSK_RENDERER:-cairo} GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GTK_A11Y=none \
       GDK_DEBUG=gl-disable
if [ -n "${PELWYN_WEB_INSIDE:-}" ]; then
  ip link set lo up
  # glibc answers a name only while the host has an address beyond loopback (AI_ADDRCONFIG), and
  # the engine asks nothing while no route leads anywhere: both are made, and both stay inside
  # this namespace, whose only device is loopback.
  ip addr add 10.213.0.2/32 dev lo
  ip route add default dev lo
  echo "nameserver 127.0.0.1" >"$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf
  printf '127.0.0.1 localhost\n::1 localhost\n' >"$work/hosts"
  mount --bind "$work/hosts" /etc/hosts
  export PELWYN_WEB_PRIVATE_NETWORK=1
fi
# The engine's sandbox (bubblewrap) needs user namespaces too; where there are none it cannot
# start its web process at all, and these tests run without it.
if ! bwrap --ro-bind / / true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
# See webkit-ubsan.supp: JavaScriptCore's own shared pointers are not ours to check.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/webkit-ubsan.supp"
dbus-run-session -- "$program" "$@"
