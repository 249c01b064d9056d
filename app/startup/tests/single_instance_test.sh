#!/usr/bin/env bash
# The real program under a virtual display: it starts and creates its files, shows the window
# "Velkora-Player" with its minimum size, and a second launch hands over to the running
# instance without touching its "console.log".
# Usage (under xvfb-run -a dbus-run-session --): single_instance_test.sh PATH_TO_EXECUTABLE
set -euo pipefail
exe_src=$1
root=$(mktemp -d)
first=""
cleanup() {
  if [ -n "$first" ]; then kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$root/first.out" "$root/second.out" "$root/bin/console.log"; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# Waits up to 60 s for a condition (a command line).
wait_for() {
  for _ in $(seq 1 600); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

mkdir -p "$root/bin" "$root/home"
cp "$exe_src" "$root/bin/Velkora_Player"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
# The executable's folder is writable: the runtime directory is that folder.
rt="$root/bin"

"$root/bin/Velkora_Player" >"$root/first.out" 2>&1 &
first=$!

wait_for 'xdotool search --name "^Velkora-Player$" >/dev/null 2>&1' || fail "no window Velkora-Player"
win=$(xdotool search --name "^Velkora-Player$" | head -n1)
xprop -id "$win" WM_NORMAL_HINTS | grep -q "program specified minimum size: 900 by 600" \
  || fail "minimum size: $(xprop -id "$win" WM_NORMAL_HINTS)"

[ -f "$rt/settings.json" ] || fail "settings.json missing"
[ -d "$rt/torvex" ] || fail "torvex missing"
[ -f "$rt/console.log" ] || fail "console.log missing"
[ ! -e "$rt/.zu-write-test" ] || fail "write probe left behind"
grep -q "runtime directory chosen" "$rt/console.log" || fail "console.log lacks the start-up lines"
before=$(wc -l <"$rt/console.log")

# The second launch ends at once with success and leaves the first's log alone.
timeout 30 "$root/bin/Velkora_Player" --log-level=debug >"$root/second.out" 2>&1 || fail "second launch status $?"
kill -0 "$first" 2>/dev/null || fail "the first instance died"
wait_for 'grep -q "second instance launched — focusing existing main window" "$rt/console.log"' \
  || fail "no INFO line of the second launch in console.log"
after=$(wc -l <"$rt/console.log")
[ "$after" -gt "$before" ] || fail "console.log was emptied ($before -> $after lines)"
grep -q "logging to file" "$rt/console.log" || fail "the first lines of console.log are gone"
[ "$(grep -c 'logging to file' "$rt/console.log")" -eq 1 ] || fail "the second launch logged into console.log"
echo PASS
