# Sourced by the interface test scripts. start_xvfb SIZE starts a private Xvfb with the screen size
# SIZE (WIDTHxHEIGHT), its files in $work, and exports DISPLAY; the caller's EXIT trap stops $xvfb.
# Xvfb picks a free display itself and writes its number (no race between parallel tests). It
# tells a taken number by the abstract socket another server holds, and abstract sockets belong to
# a network namespace: every server is started in the host's (tests/web/run-web.sh starts its own
# before it enters a namespace of its own), so no two of them can take one number.
# -noreset: by default the server resets when its last client leaves, and a client that connects
# during that reset is dropped ("cannot open display"). Short-lived clients leave all the time here
# (the accessibility bus launcher sets its root-window property and goes), so under load Pelwyn
# starting at that moment lost its display.
start_xvfb() {
  # Parallel servers compile the same keymap into one shared file named by its hash, and a server
  # that reads it while another writes it fails to start ("Failed to compile keymap"): try again.
  for attempt in 1 2 3 4 5; do
    : >"$work/display"
    exec 3>"$work/display"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    exec 3>&-
    for _ in $(seq 200); do
      [ -s "$work/display" ] && [ -S "/tmp/.X11-unix/X$(head -n1 "$work/display")" ] && break
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.05
    done
    if [ -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null; then
      export DISPLAY=:$(head -n1 "$work/display")
      return 0
    fi
    kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true
    sleep "0.$((RANDOM % 9 + 1))"
  done
  echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1
}
