#!/bin/sh
# A file where the web views keep their compiled content rules: no rule list can be saved there,
# so every page stands in with its fallback and says why.
mkdir -p "$XDG_CACHE_HOME/Pelwyn" && : >"$XDG_CACHE_HOME/Pelwyn/content-rules"
