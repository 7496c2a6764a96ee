#!/bin/sh
# make-certs.sh DIR : a throwaway test CA and a server certificate for localhost and 127.0.0.1.
#   DIR/ca.pem, ca.key        the test CA that signed the server certificate
#   DIR/server.pem, server.key, server-chain.pem (server certificate followed by the CA)
#   DIR/other-ca.pem          a second CA that signed nothing, for "unknown CA" tests
set -eu
D=${1:?usage: make-certs.sh DIR}; mkdir -p "$D"; cd "$D"
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Kestovar Test CA" \
  -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Kestovar Unrelated CA" \
  -keyout other-ca.key -out other-ca.pem -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
  -extfile ext.cnf -out server.pem 2>/dev/null
cat server.pem ca.pem > server-chain.pem
chmod 644 ./*.pem server.key   # the servers read them as root; the key is a throwaway test key
rm -f server.csr ext.cnf ca.srl other-ca.key
openssl verify -CAfile ca.pem server.pem >/dev/null
