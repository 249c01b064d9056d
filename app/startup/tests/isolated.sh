#!/usr/bin/env bash
# Runs a test of the whole program with loopback as its only network (the engine it starts
# must not reach the machine's network), on a virtual display with a session bus of its own.
set -euo pipefail
exec unshare --net -- sh -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"' sh "$@"
