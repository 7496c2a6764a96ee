#!/usr/bin/env bash
# Prepares a message list interface test before Pelwyn starts: the store and keyring through the
# seed program given, and the mailing list's own HTTPS server on loopback for the one-click
# unsubscribe: a test CA with a certificate for lists.example.test, a free port, and the variables
# that Pelwyn (its one-click route and CA) and the test (the server's port and files) read, written
# to $XDG_CACHE_HOME/pelwyn-ui.env, which run-ui.sh reads before it starts Pelwyn.
#   list_seed.sh PELWYN_LIST_SEED
set -euo pipefail
"$1"
dir=$XDG_CACHE_HOME/list-server
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Pelwyn list test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=lists.example.test" 2>/dev/null
printf 'subjectAltName=DNS:lists.example.test\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile ext.cnf 2>/dev/null
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$XDG_CACHE_HOME/pelwyn-ui.env" <<ENV
PELWYN_UI_ONE_CLICK=lists.example.test:443:127.0.0.1:$port
PELWYN_UI_ONE_CLICK_CA=$dir/ca.pem
LIST_SERVER_PORT=$port
LIST_SERVER_CERT=$dir/server.pem
LIST_SERVER_KEY=$dir/server.key
ENV
