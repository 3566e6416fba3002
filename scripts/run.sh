#!/usr/bin/env bash
# Starts the program; on a machine without a display it runs on a virtual one.
set -euo pipefail
exe="$1"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x900x24" "$exe"
fi
exec "$exe"
