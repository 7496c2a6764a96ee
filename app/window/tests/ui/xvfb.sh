# Sourced by the interface test scripts. start_xvfb SIZE starts a private Xvfb with the screen size
# SIZE (WIDTHxHEIGHT), its files in $work, and exports DISPLAY; the caller's EXIT trap stops $xvfb.
# Xvfb picks a free display itself and writes its number (no race between parallel tests).
# -noreset: by default the server resets when its last client leaves, and a client that connects
# during that reset is dropped ("cannot open display"). Short-lived clients leave all the time here
# (the accessibility bus launcher sets its root-window property and goes), so under load Pelwyn
# starting at that moment lost its display.
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 200); do
    [ -s "$work/display" ] && [ -S "/tmp/.X11-unix/X$(head -n1 "$work/display")" ] && break
    sleep 0.05
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  export DISPLAY=:$(head -n1 "$work/display")
}
