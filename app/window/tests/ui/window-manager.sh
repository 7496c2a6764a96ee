# Sourced inside run-ui.sh's session bus. start_window_manager NAME starts that window manager on
# $DISPLAY (only metacity, GNOME's own for X11, is known here) and waits until it manages the
# screen: it has set _NET_SUPPORTING_WM_CHECK on the root window (EWMH). Sets $wm to its process.
# A missing window manager fails the case with what to install.
start_window_manager() {
  case "$1" in
    metacity) ;;
    *) echo "PELWYN_UI_WM=$1: only metacity is known"; return 1 ;;
  esac
  local tool
  for tool in metacity xdotool xwininfo xprop; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "this case needs a window manager and its tools: $tool is not installed (bash scripts/setup.sh installs metacity, xdotool and x11-utils)"
      return 1
    fi
  done
  # No compositing: Xvfb has no GL, and GTK then draws its windows without the shadow margins.
  metacity --sm-disable --no-composite >"$XDG_CACHE_HOME/metacity.log" 2>&1 &
  wm=$!
  local _
  for _ in $(seq 200); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
      return 0
    fi
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
  done
  echo "metacity did not start on $DISPLAY"
  cat "$XDG_CACHE_HOME/metacity.log"
  return 1
}
