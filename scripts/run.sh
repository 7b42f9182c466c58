#!/usr/bin/env bash
# Installs what is missing, builds the installer and runs it on a fresh simulated Windows machine
# against the local Kelvra service, printing each status update as it happens. On a machine without a
# display it runs the window on a virtual display (Xvfb with the metacity window manager), waits until
# the default app has been installed and opened, saves a screenshot, says where, and stops. Whatever
# way it ends (the window closed, Ctrl-C), everything it started is stopped.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
# --windows: the Windows build in a fresh Wine prefix instead (scripts/lib/run_windows.sh).
if [ "${1:-}" = "--windows" ]; then exec bash scripts/lib/run_windows.sh; fi
# Paths below the checkout are cached relative to it, and the build folder is left out of the key, so
# another clone reuses the compiled objects (its debug information may then name the first clone's folder).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
bash scripts/setup.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" \
  --target kelvra-installer kelvra-service kelvra-sim-setup kelvra_powershell_emulator >&2
build="$here/build/default"
program="$build/src/ui/kelvra-installer"
port=48443  # the default build's development host

work="$(mktemp -d)"
source "$here/scripts/lib/virtual_display.sh"
source "$here/scripts/lib/simulated_machine.sh"
trap 'stop_started_processes; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  start_virtual_display "$work" 1280x1024x24 || exit 1
  echo "run: no display; running the installer on the virtual display $DISPLAY" >&2
fi
# The service keeps its test CA in the build tree, so it is made once.
start_simulated_machine "$build" "$work" "$build/local-service" "$port" || exit 1
echo "run: local Kelvra service on https://127.0.0.1:$port, simulated machine in $work/machine" >&2

export KELVRA_DEBUG_LOG="$work/debug.log"
python3 "$here/scripts/lib/status_lines.py" "$here/src/i18n/default/messages.json" \
  "$work/debug.log" "$work/program.out" &
pids+=($!)

if [ "$headless" -eq 0 ]; then
  status=0
  "$program" >"$work/program.out" || status=$?
  sleep 0.3  # the last lines reach the terminal
  exit "$status"
fi

"$program" >"$work/program.out" &
installer=$!
pids+=($installer)
# The default app installs by itself and is opened: the program prints "Ran <uri>".
if ! wait_for_line "$work/program.out" "^Ran " "$installer" 120; then
  echo "run: the default app was not installed and opened within 2 minutes; the debug log:" >&2
  cat "$work/debug.log" >&2 2>/dev/null || true
  exit 1
fi
sleep 1.5  # the page paints the row's final state
shot="$here/build/installer-window.png"
import -window root "$shot"
echo "run: the installer window is in $shot"
