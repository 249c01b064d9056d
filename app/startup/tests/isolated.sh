#!/usr/bin/env bash
# Runs a test of the whole program with loopback as its only network (the engine it starts
# must not reach the machine's network), on a virtual display with a session bus of its own.
# As root a plain network namespace; otherwise one inside a user namespace.
set -euo pipefail
ns=(unshare --net)
if ! "${ns[@]}" true 2>/dev/null; then
  ns=(unshare --net --map-root-user)
  if ! "${ns[@]}" true 2>/dev/null; then
    echo "isolated.sh: cannot make a network namespace (run as root, or enable user namespaces)" >&2
    exit 1
  fi
fi
exec "${ns[@]}" -- sh -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"' sh "$@"
