#!/usr/bin/env bash
# Installs what is missing, builds the installer and runs it. On a machine without a display it runs
# the window on a virtual display (Xvfb with the metacity window manager), saves a screenshot once the
# page has loaded, says where, and closes everything it started.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target kelvra-installer >&2
program="$here/build/default/src/ui/kelvra-installer"

if [ -n "${DISPLAY:-}" ]; then
  exec "$program"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid="${pids[i]}"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "run: the virtual display did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
metacity --sm-disable >"$work/metacity.log" 2>&1 &
pids+=($!)
sleep 1

echo "run: no display; running the installer on the virtual display $DISPLAY" >&2
KELVRA_DEBUG_LOG="$work/debug.log" "$program" &
pids+=($!)
installer=$!
for _ in $(seq 300); do
  grep -q "installer page loaded" "$work/debug.log" 2>/dev/null && break
  kill -0 "$installer" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "installer page loaded" "$work/debug.log" 2>/dev/null; then
  echo "run: the installer page did not load; its debug log:" >&2
  cat "$work/debug.log" >&2 2>/dev/null || true
  exit 1
fi
sleep 2  # the page renders its rows and the window takes their height
shot="$here/build/installer-window.png"
import -window root "$shot"
echo "run: the installer window is in $shot"
