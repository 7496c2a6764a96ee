#!/usr/bin/env bash
# Saves a PNG of each main scene in screenshot mode (the screenshot data at 09:41), light and
# dark, into FOLDER, for people to look at. No pixels are compared.
#   screenshots.sh PELWYN FOLDER
set -uo pipefail
pelwyn=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
rc=0
for scheme in light dark; do
  for scene in inbox; do
    file=$out/main-$scene-$scheme.png
    rm -f "$file"
    # The picture is the result. (Under the sanitizers the program's exit status also carries a
    # leak of 128 bytes that LeakSanitizer finds in a library unloaded before exit, with no name
    # to suppress it by.)
    # A second try when the first left no picture: on a machine busy with other tests the
    # private display and session of the first may not have come up in time.
    for attempt in 1 2; do
      PELWYN_COLOR_SCHEME=$scheme PELWYN_SCREENSHOT=$file \
        bash "$here/run-shot.sh" "$pelwyn" -ScreenshotMode -ScreenshotScene "$scene"
      [ -s "$file" ] && break
      echo "no picture on try $attempt"
    done
    if [ -s "$file" ]; then echo "saved $file"; else echo "missing $file"; rc=1; fi
  done
done
exit $rc
