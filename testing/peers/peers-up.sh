#!/bin/bash
# peers-up.sh DIR : start the test peers on 127.0.0.1 and write DIR/peers.env.
#   Dovecot 2.3  IMAP with STARTTLS, IMAPS, PLAIN/LOGIN and XOAUTH2/OAUTHBEARER (through a local
#                token-introspection endpoint), SPECIAL-USE folders, QUOTA; four more plain-text
#                listeners on 127.0.0.2-5 that advertise fewer extensions (no MOVE/UIDPLUS; CONDSTORE
#                without QRESYNC; neither; UIDPLUS without MOVE)
#   SMTP sink    submission with STARTTLS and with implicit TLS, AUTH PLAIN/LOGIN, keeps every message;
#                a third STARTTLS listener announces a small SIZE limit (RFC 1870); a recipient can
#                have it hold an answer for a client to be killed meanwhile (see smtp-sink.py)
#   Radicale     CalDAV/CardDAV, over plain HTTP and over TLS (one store)
#   Xandikos     a second CalDAV server, without authentication
# Needs root (Dovecot switches to its own users) and no systemd. Stop with peers-down.sh DIR.
# Ports are picked free at start, so several build trees can run their peers side by side.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
D=$(mkdir -p "${1:?usage: peers-up.sh DIR}" && cd "$1" && pwd)
PY=/usr/bin/python3   # Debian's own Python: it has aiosmtpd and radicale

"$here/peers-down.sh" "$D"   # whatever an interrupted run left behind
rm -f "$D/peers.env"

# Dovecot's auth and mail processes run as other users and need +x on every folder of the path to
# their files; a build tree may sit below a 0700 folder, so the state lives under /tmp, one folder
# per build tree. The folder is named after the directory itself (device and inode) as well as its
# path: two build trees seen under one path (containers or private mounts sharing /tmp) would
# otherwise wipe and stop each other's servers.
S=/tmp/kestovar-peers-$({ printf %s "$D"; stat -c %d:%i "$D"; } | sha1sum | cut -c1-16)
rm -rf "$S"; mkdir -p "$S"; chmod 755 "$S"
printf '%s\n' "$S" > "$D/state-dir"

[ -f "$D/certs/server.key" ] && [ -f "$D/certs/other-ca.pem" ] || "$here/make-certs.sh" "$D/certs"
CERTS=$D/certs

# Users: alice and bob, plus a pool test01..test300 so that tests running in parallel can each
# have a mailbox of their own.
POOL=$(for i in $(seq 1 300); do printf 'test%02d@example.test ' "$i"; done)
{ echo 'alice@example.test:alicepw'; echo 'bob@example.test:bobpw'
  for u in $POOL; do echo "$u:testpw"; done; } > "$S/users.plain"
sed 's/:/:{PLAIN}/' "$S/users.plain" > "$S/users.dovecot"
# test62 has a 4 KiB message size limit, announced as APPENDLIMIT (RFC 7889).
sed -i 's/^test62@example\.test:{PLAIN}testpw$/&::::::userdb_quota_max_mail_size=4k userdb_imap_capability=+APPENDLIMIT=4096/' \
  "$S/users.dovecot"
USERS_CSV=$(paste -sd, "$S/users.plain")

SMTP_LIMITED_SIZE=65536   # the SIZE the sink's limited listener announces

pick_ports() {   # N free ports below the ephemeral range, so outgoing connections do not take them
  "$PY" - "$1" <<'PY'
import random, socket, sys
ports = []
while len(ports) < int(sys.argv[1]):
    p = random.randrange(20000, 32000)
    if p in ports:
        continue
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p)); ports.append(p)
    except OSError:
        pass
    finally:
        s.close()
print(*ports)
PY
}

wait_port() {   # wait_port PORT PIDFILE [ADDRESS]: until the port accepts or the process is gone
  local pid; pid=$(cat "$2" 2>/dev/null || true)
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/${3:-127.0.0.1}/$1") 2>/dev/null && return 0
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && return 1
    sleep 0.025
  done
  return 1
}

start_all() {
  read -r IMAP_PORT IMAPS_PORT OAUTH_PORT SUBMISSION_PORT SMTPS_PORT CALDAV_PORT CALDAVS_PORT XANDIKOS_PORT \
    IMAP_TRIMMED_PORT IMAP_CONDSTORE_PORT IMAP_BASIC_PORT SMTP_LIMITED_PORT IMAP_UIDPLUS_PORT < <(pick_ports 13)

  # Dovecot. A stale anvil-auth-penalty socket would stall authentication, so run/ starts empty.
  rm -rf "$S/dovecot"; mkdir -p "$S/dovecot/run" "$S/dovecot/state" "$S/dovecot/home"; chmod 755 "$S/dovecot"
  cp "$S/users.dovecot" "$S/dovecot/users"
  for f in dovecot.conf dovecot-oauth2.conf.ext; do
    sed -e "s|@T@|$S/dovecot|g" -e "s|@CERTS@|$CERTS|g" -e "s|@IMAP@|$IMAP_PORT|g" \
        -e "s|@IMAPS@|$IMAPS_PORT|g" -e "s|@OAUTH@|$OAUTH_PORT|g" \
        -e "s|@IMAPTRIMMED@|$IMAP_TRIMMED_PORT|g" -e "s|@IMAPCONDSTORE@|$IMAP_CONDSTORE_PORT|g" \
        -e "s|@IMAPBASIC@|$IMAP_BASIC_PORT|g" -e "s|@IMAPUIDPLUS@|$IMAP_UIDPLUS_PORT|g" "$here/$f.in" > "$S/dovecot/$f"
  done
  chown -R mail:mail "$S/dovecot/home"
  "$PY" "$here/oauth-introspect.py" "$OAUTH_PORT" "$S/users.plain" </dev/null >>"$S/introspect.log" 2>&1 &
  echo $! > "$S/introspect.pid"

  mkdir -p "$S/smtp/out"
  "$PY" -W ignore "$here/smtp-sink.py" --dir "$S/smtp/out" --starttls-port "$SUBMISSION_PORT" \
    --tls-port "$SMTPS_PORT" --limited-port "$SMTP_LIMITED_PORT" --limited-size "$SMTP_LIMITED_SIZE" --cert "$CERTS/server-chain.pem" --key "$CERTS/server.key" \
    --users "$USERS_CSV" </dev/null >"$S/smtp.log" 2>&1 &
  echo $! > "$S/smtp.pid"

  mkdir -p "$S/radicale/collections"
  cp "$S/users.plain" "$S/radicale/users"
  sed -e "s|@T@|$S/radicale|g" -e "s|@PORT@|$CALDAV_PORT|g" "$here/radicale.conf.in" > "$S/radicale/config"
  "$PY" -m radicale --config "$S/radicale/config" </dev/null >"$S/radicale.log" 2>&1 &
  echo $! > "$S/radicale.pid"
  # The same Radicale store over TLS, for clients that insist on https (DNS-announced servers).
  sed -e "s|^hosts = .*|hosts = 127.0.0.1:$CALDAVS_PORT\nssl = True\ncertificate = $CERTS/server-chain.pem\nkey = $CERTS/server.key|" \
    "$S/radicale/config" > "$S/radicale/config-tls"
  "$PY" -m radicale --config "$S/radicale/config-tls" </dev/null >"$S/radicale-tls.log" 2>&1 &
  echo $! > "$S/radicale-tls.pid"

  # Xandikos, a second CalDAV server, without authentication: /user/calendars/calendar/.
  rm -rf "$S/xandikos"; mkdir -p "$S/xandikos"
  /usr/bin/xandikos -d "$S/xandikos" --defaults -l 127.0.0.1 -p "$XANDIKOS_PORT" </dev/null >"$S/xandikos.log" 2>&1 &
  echo $! > "$S/xandikos.pid"

  # Dovecot binds its listeners before it daemonizes, so a taken port fails here.
  /usr/sbin/dovecot -c "$S/dovecot/dovecot.conf" </dev/null >>"$S/dovecot-start.log" 2>&1 || return 1
  wait_port "$IMAP_PORT" "$S/dovecot/run/master.pid" && wait_port "$IMAPS_PORT" "$S/dovecot/run/master.pid" &&
  wait_port "$IMAP_TRIMMED_PORT" "$S/dovecot/run/master.pid" 127.0.0.2 &&
  wait_port "$IMAP_CONDSTORE_PORT" "$S/dovecot/run/master.pid" 127.0.0.3 &&
  wait_port "$IMAP_BASIC_PORT" "$S/dovecot/run/master.pid" 127.0.0.4 &&
  wait_port "$IMAP_UIDPLUS_PORT" "$S/dovecot/run/master.pid" 127.0.0.5 &&
  wait_port "$OAUTH_PORT" "$S/introspect.pid" &&
  wait_port "$SUBMISSION_PORT" "$S/smtp.pid" && wait_port "$SMTPS_PORT" "$S/smtp.pid" &&
  wait_port "$SMTP_LIMITED_PORT" "$S/smtp.pid" &&
  wait_port "$CALDAV_PORT" "$S/radicale.pid" && wait_port "$CALDAVS_PORT" "$S/radicale-tls.pid" &&
  wait_port "$XANDIKOS_PORT" "$S/xandikos.pid"
}

started=no
for attempt in 1 2 3; do
  if start_all; then started=yes; break; fi
  echo "peers-up: attempt $attempt failed (a port may have been taken meanwhile), retrying" >&2
  "$here/peers-down.sh" "$D" --keep-state
done
if [ $started != yes ]; then
  echo "peers-up: could not start the peers; logs:" >&2
  tail -n 20 "$S"/*.log "$S/dovecot/dovecot.log" 2>/dev/null >&2 || true
  "$here/peers-down.sh" "$D"
  exit 1
fi

cat > "$D/peers.env.tmp" <<ENV
PEERS_DIR=$D
PEERS_STATE=$S
PEERS_HOST=127.0.0.1
PEERS_CA=$CERTS/ca.pem
PEERS_OTHER_CA=$CERTS/other-ca.pem
IMAP_PORT=$IMAP_PORT
IMAPS_PORT=$IMAPS_PORT
OAUTH_PORT=$OAUTH_PORT
SUBMISSION_PORT=$SUBMISSION_PORT
SMTPS_PORT=$SMTPS_PORT
SMTP_LIMITED_PORT=$SMTP_LIMITED_PORT
SMTP_LIMITED_SIZE=$SMTP_LIMITED_SIZE
CALDAV_PORT=$CALDAV_PORT
CALDAVS_PORT=$CALDAVS_PORT
XANDIKOS_PORT=$XANDIKOS_PORT
IMAP_TRIMMED_HOST=127.0.0.2
IMAP_TRIMMED_PORT=$IMAP_TRIMMED_PORT
IMAP_CONDSTORE_HOST=127.0.0.3
IMAP_CONDSTORE_PORT=$IMAP_CONDSTORE_PORT
IMAP_BASIC_HOST=127.0.0.4
IMAP_BASIC_PORT=$IMAP_BASIC_PORT
IMAP_UIDPLUS_HOST=127.0.0.5
IMAP_UIDPLUS_PORT=$IMAP_UIDPLUS_PORT
SMTP_OUT=$S/smtp/out
MAILDIR_ROOT=$S/dovecot/home
ALICE_USER=alice@example.test
ALICE_PASSWORD=alicepw
ALICE_TOKEN=tok-alice
BOB_USER=bob@example.test
BOB_PASSWORD=bobpw
BOB_TOKEN=tok-bob
POOL_USERS=$(printf %s "${POOL% }" | tr " " ,)
POOL_PASSWORD=testpw
ENV
mv "$D/peers.env.tmp" "$D/peers.env"
echo "peers up: imap $IMAP_PORT imaps $IMAPS_PORT submission $SUBMISSION_PORT smtps $SMTPS_PORT caldav $CALDAV_PORT caldavs $CALDAVS_PORT xandikos $XANDIKOS_PORT (env $D/peers.env)"
