#!/usr/bin/env bash
# Starts the program; on a machine without a display it runs on a virtual one
# (Xvfb), so that cameras set to record on start-up record. Ctrl+C ends it
# the orderly way: every recording file is closed first.
set -euo pipefail
exe="$1"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Tollvane on a virtual display (Xvfb, 1600x900)." >&2
  exec xvfb-run -a -s "-screen 0 1600x900x24" "$exe"
fi
exec "$exe"
