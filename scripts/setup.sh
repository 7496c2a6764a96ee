#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev lld
  # the compiler of the test build (scripts/test.sh), and the symbolizer its sanitizers call
  clang-19 lld-19 libclang-rt-19-dev llvm-19
  # libraries
  libsqlite3-dev sqlite3 libssl-dev libicu-dev libasio-dev libcurl4-openssl-dev
  nlohmann-json3-dev uuid-dev libexpat1-dev media-types libpoppler-cpp-dev libzip-dev
  libc-ares-dev libsecret-1-dev libpsl-dev publicsuffix libglib2.0-dev libtomlplusplus-dev
  libcairo2-dev libgdk-pixbuf-2.0-dev
  # language detection of messages to translate
  libcld2-dev
  # the system calendar and contact stores (Evolution Data Server)
  evolution-data-server libecal2.0-dev libebook1.2-dev libedataserver1.2-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libgmime-3.0-dev
  openssl ca-certificates python3 libpython3.11-testsuite
  # real peers started by the tests on loopback
  dovecot-imapd python3-aiosmtpd radicale xandikos python3-dnslib
  gnome-keyring libsecret-tools dbus-daemon libglib2.0-bin
  # iCalendar oracles
  libical-dev python3-icalendar python3-recurring-ical-events python3-dateutil
  # .msg fixtures and an independent reader for them
  libole-storage-lite-perl libemail-outlook-message-perl libemail-address-perl
  # the application's windows, and their interface tests (Xvfb, the accessibility bus)
  libgtkmm-4.0-dev libadwaita-1-dev xvfb xauth at-spi2-core gir1.2-atspi-2.0 python3-gi
  # mail pages (the web engine); its tests count what a page fetches inside a network namespace
  libwebkitgtk-6.0-dev iproute2
  # the interface tests' pictures of whole scenes, alerts and popovers included (import)
  imagemagick
  # the window manager of the scenarios that narrow windows as a user does, and its X tools
  metacity xdotool x11-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # The packaged Dovecot and Radicale services are not wanted: the tests start their own.
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now dovecot radicale >/dev/null 2>&1 || true
  fi
fi

# Node.js runs the reference MCP client in the tests. A machine that has one keeps it (Debian's
# nodejs would replace it); a machine without one gets Debian's (Node 18, which the client supports).
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing nodejs and npm"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# The reference MCP client (npm) for the bridge's tests, with the machine's Node.js; without
# Node.js that test is skipped.
sdk_dir="$(cd "$(dirname "$0")/.." && pwd)/bridge/tests/sdk"
if command -v npm >/dev/null 2>&1 && [ ! -d "$sdk_dir/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "setup: installing the MCP reference SDK for the bridge's tests"
  (cd "$sdk_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

# llhttp (HTTP/1.1 parsing of the local API server) is built from the C sources that Debian ships
# in node-llhttp. Installing that package would pull in Debian's nodejs in place of the Node.js the
# tests run with, so only its files are unpacked, into /opt/node-llhttp.
llhttp_root=/opt/node-llhttp
if [ ! -f /usr/share/llhttp/llhttp.c ] && [ ! -f "$llhttp_root/usr/share/llhttp/llhttp.c" ]; then
  echo "setup: unpacking node-llhttp into $llhttp_root"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  download_dir=$(mktemp -d)
  if ! (cd "$download_dir" && apt-get download -qq node-llhttp 2>/dev/null); then
    "${sudo_cmd[@]}" apt-get update -qq
    (cd "$download_dir" && apt-get download -qq node-llhttp)
  fi
  "${sudo_cmd[@]}" mkdir -p "$llhttp_root"
  "${sudo_cmd[@]}" dpkg-deb -x "$download_dir"/node-llhttp_*.deb "$llhttp_root"
  rm -rf "$download_dir"
fi

# The reference MCP TypeScript SDK, a real client of the local API in the tests. It runs with the
# Node.js already on the machine (Debian's nodejs would replace it).
mcp_client_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/api/tools/tests/mcp_client"
if [ -f "$mcp_client_dir/package.json" ] && [ ! -d "$mcp_client_dir/node_modules/@modelcontextprotocol/sdk" ]; then
  if command -v npm >/dev/null 2>&1; then
    echo "setup: installing the MCP client of the tests (npm ci)"
    (cd "$mcp_client_dir" && npm ci --no-audit --no-fund --loglevel=error)
  else
    echo "setup: npm is missing; the MCP client tests of api/ will fail" >&2
  fi
fi
