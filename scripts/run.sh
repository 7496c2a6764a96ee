#!/usr/bin/env bash
# Installs what Pelwyn needs, builds it (a Release build of its own in build/run) and starts it.
# With a display it opens the main window. Without one (no DISPLAY or WAYLAND_DISPLAY) it starts
# Pelwyn on a private Xvfb display with a private session bus, waits for the main window's first
# complete frame, saves it as a PNG, prints the file's path and quits.
set -euo pipefail
# PELWYN_BUILD_DIR, when set, names a build folder that already holds bin/pelwyn (the suite's
# test of this command runs it on the build it has): nothing is installed or built then.
cd "$(dirname "$0")/.."
root=$(pwd)
if [ -n "${PELWYN_BUILD_DIR:-}" ]; then
  build=$(cd "$PELWYN_BUILD_DIR" && pwd)
  [ -x "$build/bin/pelwyn" ] || { echo "No Pelwyn in $build/bin." >&2; exit 1; }
else
  build=$root/build/run
  bash scripts/setup.sh
  . scripts/build-jobs.sh
  cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTOVAR_TESTS=OFF -DKESTOVAR_BENCH=OFF \
    -DKESTOVAR_FUZZ=OFF -DKESTOVAR_SANITIZE=OFF >/dev/null
  # The bridge that outside assistants start is built with it, into the same folder.
  cmake --build build/run -j "$(build_jobs)" --target pelwyn kestovar-mcp
fi
pelwyn=$build/bin/pelwyn

# The desktop file and icons go into the user's data folder, so that the desktop lists Pelwyn
# and offers it for mailto: links and message files.
data=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$data/applications" "$data/icons/hicolor/scalable/apps" "$data/icons/hicolor/symbolic/apps"
# It also claims the OAuth providers' callback schemes, so that a provider's redirect after a
# sign-in in the browser comes back to Pelwyn: Microsoft's scheme is fixed, Google's is made from
# the client identifier the build was configured with.
schemes=
google_id=$(sed -n 's/^KESTOVAR_OAUTH_GOOGLE_CLIENT_ID:STRING=//p' "$build/CMakeCache.txt")
if [ -n "$google_id" ]; then
  schemes="x-scheme-handler/com.googleusercontent.apps.${google_id//.apps.googleusercontent.com/};"
fi
sed -e "s|^Exec=pelwyn|Exec=$pelwyn|" -e "s|^MimeType=\(.*\)$|MimeType=\1$schemes|" \
  app/window/data/com.brennacott.kestovar.desktop >"$data/applications/com.brennacott.kestovar.desktop"
# Beside it, the session bus's activation file: a shortcut, the desktop's search or another
# program that calls Pelwyn's name while it is not running starts it as a service (no window
# until one is needed).
mkdir -p "$data/dbus-1/services"
sed -e "s|^Exec=pelwyn|Exec=$pelwyn|" \
  app/window/data/com.brennacott.kestovar.service >"$data/dbus-1/services/com.brennacott.kestovar.service"
cp app/window/data/com.brennacott.kestovar.svg "$data/icons/hicolor/scalable/apps/"
cp app/window/data/com.brennacott.kestovar-symbolic.svg "$data/icons/hicolor/symbolic/apps/"
command -v update-desktop-database >/dev/null && update-desktop-database -q "$data/applications" || true

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$pelwyn" "$@"
fi

# No display: a private one, and a picture of the window.
shot=${PELWYN_SCREENSHOT:-$build/pelwyn-main-window.png}
rm -f "$shot"
echo "No display: starting Pelwyn on a private Xvfb display to take a picture of its window." >&2
PELWYN_KEEP_HOME=1 PELWYN_SCREENSHOT=$shot bash app/window/tests/ui/run-shot.sh "$pelwyn" "$@" >/dev/null
if [ ! -s "$shot" ]; then
  echo "Pelwyn did not draw its window." >&2
  exit 1
fi
echo "$shot"
