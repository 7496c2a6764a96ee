#!/usr/bin/env bash
# Prepares the assistant panel's scenario: the reading pane's store, and settings that choose a
# model server on loopback (this scenario's own, started by the script on the port left in
# $XDG_CACHE_HOME/ai-model-port) with the panel shown, and German as the language last chosen to
# translate into.
#   ai_panel_seed.sh READER-SEED
set -euo pipefail
"$1"
python3 - <<'PY'
import json, os, socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
with open(os.path.join(os.environ["XDG_CACHE_HOME"], "ai-model-port"), "w") as f:
    f.write("%d\n" % port)
folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "Pelwyn")
os.makedirs(folder, exist_ok=True)
path = os.path.join(folder, "settings.json")
settings = {}
if os.path.exists(path):
    with open(path) as f:
        settings = json.load(f)
settings.update({"replyWriter": "local", "aiLocalURL": "http://127.0.0.1:%d/v1" % port, "aiLocalModel": "test-model",
                 "aiPanelShown": True, "translateTo": "de"})
with open(path, "w") as f:
    json.dump(settings, f)
PY
