#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velkora Player (under Xvfb when there is no
# display). Arguments go to the program, e.g. ./run.sh --log-level debug
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/tools/install-deps.sh"
"$root/tools/build.sh" >/dev/null
exe="$root/build/app/Velkora_Player"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a dbus-run-session -- "$exe" "$@"
fi
exec "$exe" "$@"
