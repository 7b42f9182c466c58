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
source "$here/scripts/lib/virtual_display.sh"
trap 'stop_started_processes; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
start_virtual_display "$work" 1280x1024x24 || exit 1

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
