#!/usr/bin/env bash
# Run before Pelwyn starts (as its seed): GTK shows scroll bars beside the content instead of
# overlaid on it, as GNOME's "Always show scroll bars" has it.
set -eu
mkdir -p "$XDG_CONFIG_HOME/gtk-4.0"
printf '[Settings]\ngtk-overlay-scrolling=false\n' >"$XDG_CONFIG_HOME/gtk-4.0/settings.ini"
