#!/usr/bin/env bash
# The README's run command as a new user without a display runs it: `bash scripts/run.sh`, on the
# build folder given (PELWYN_BUILD_DIR: nothing is installed or built), in a fresh home. Fails
# unless it exits 0 and prints the path of a PNG of the main window.
#   run-command.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
work=$(mktemp -d /tmp/pelwyn-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
build=$(cd "$1" && pwd)
# Under the sanitizers, as in run-ui.sh: no GL driver probed (LeakSanitizer could not name its
# allocations), and the web engine's shared-pointer code is not ours to check.
export GDK_DEBUG=gl-disable UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/../web/webkit-ubsan.supp"
# A new user's session without a display: no XDG folders, only a home.
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR \
  -u PELWYN_SCREENSHOT HOME="$work/home" PELWYN_BUILD_DIR="$build" \
  bash "$root/scripts/run.sh" >"$work/stdout" 2>"$work/stderr"
rc=$?
printed=$(tail -n 1 "$work/stdout")
fail() {
  echo "FAIL: $1"
  echo "--- stdout ---"; cat "$work/stdout"
  echo "--- stderr (from a sanitizer's report, else the end) ---"
  if grep -q "^==[0-9]*==ERROR: \|runtime error:" "$work/stderr"; then
    grep -m1 -B5 -A80 "^==[0-9]*==ERROR: \|runtime error:" "$work/stderr"
  else
    tail -n 40 "$work/stderr"
  fi
  exit 1
}
[ $rc -eq 0 ] || fail "run.sh exited $rc"
[ "$printed" = "$build/pelwyn-main-window.png" ] || fail "run.sh printed '$printed', not the picture's path"
# A PNG of the main window: its signature, and at least the window's smallest size.
python3 - "$printed" <<'EOF' || fail "no picture of the main window at $printed"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert width >= 600 and height >= 400, "%dx%d" % (width, height)
EOF
echo "PASS: run.sh printed $printed"
