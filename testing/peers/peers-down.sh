#!/bin/bash
# peers-down.sh DIR [--keep-state] : stop what peers-up.sh DIR started, by its pid files only.
# Never fails: it also runs when nothing was started.
D=${1:?usage: peers-down.sh DIR}
[ -f "$D/state-dir" ] || exit 0
S=$(cat "$D/state-dir")
case "$S" in /tmp/kestovar-peers-*) ;; *) exit 0 ;; esac

pids=()
stop() {   # stop PIDFILE: signal the process only when its command line still names our state folder
  local f=$1 pid
  [ -f "$f" ] || return 0
  pid=$(cat "$f" 2>/dev/null) || return 0
  if [ -n "$pid" ] && tr '\0' ' ' 2>/dev/null < "/proc/$pid/cmdline" | grep -qF "$S"; then
    kill "$pid" 2>/dev/null && pids+=("$pid")
  fi
  rm -f "$f"
}
stop "$S/dovecot/run/master.pid"
stop "$S/introspect.pid"
stop "$S/smtp.pid"
stop "$S/radicale.pid"
stop "$S/radicale-tls.pid"
stop "$S/xandikos.pid"
# Wait until they are gone, so that their ports are free and the next start finds nothing running.
# A zombie counts as gone: whoever adopted it may be slow to reap it.
alive() { local st; st=$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null); [ -n "$st" ] && [ "$st" != Z ]; }
for pid in "${pids[@]}"; do
  for _ in $(seq 200); do alive "$pid" || break; sleep 0.025; done
done
if [ "${2:-}" != --keep-state ]; then
  rm -rf "$S"; rm -f "$D/state-dir" "$D/peers.env"
fi
exit 0
