#!/usr/bin/env bash
# `scripts/run.sh --windows`: the Windows build of the installer in a fresh Wine prefix against the
# local Kelvra service (native, HTTPS on loopback, its CA trusted in the prefix), on the stand-in
# WebView2 engine whose page is driven from here (stand_in_page.py) as the page drives the bridge. The
# default app installs by itself and is opened; each status update is printed from the debug log
# (read from the debugger output stream by debug_stream_recorder.exe), then the program's "Ran <uri>"
# line; then it ends with exit 0. However it ends, everything it started is stopped (the installer
# with the prefix's wineserver) and the prefix is removed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
bash scripts/setup.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target kelvra-service >&2
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$(nproc)" --target kelvra-installer kelvra_powershell_emulator kelvra-sim-setup \
  webview2_engine_stand_in trust_test_root debug_stream_recorder >&2
build="$here/build/default"
wbuild="$here/build/windows"
port=48443  # the default build's development host

work="$(mktemp -d)"
source "$here/scripts/lib/virtual_display.sh"
source "$here/scripts/lib/simulated_machine.sh"
source "$here/scripts/lib/wine_machine.sh"
trap 'stop_started_processes; stop_wine_machine; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# A service state (and CA) of the run's own: the prefix trusts it for this run only.
start_wine_machine "$wbuild" "$build" "$work" "$work/service" "$port" || exit 1
echo "run: local Kelvra service on https://127.0.0.1:$port, Wine prefix in $WINEPREFIX" >&2

python3 "$here/scripts/lib/status_lines.py" "$here/src/i18n/default/messages.json" \
  "$work/debug.log" "$work/program.out" &
pids+=($!)
python3 "$here/scripts/lib/stand_in_page.py" "$work/page.port" 2>"$work/page.log" &
pids+=($!)
wait_for_line "$work/page.port" "^[0-9]" $! 10 || { echo "run: the stand-in page did not start" >&2; exit 1; }
export KELVRA_STAND_IN_PAGE="$(head -n1 "$work/page.port")"

recorder="$wbuild/tests/windows_host/e2e/debug_stream_recorder.exe"
wine "$recorder" "$(windows_path "$work/debug.log")" "$(windows_path "$wbuild/src/ui/kelvra-installer.exe")" \
  >"$work/program.out" 2>"$work/program.err" &
installer=$!
pids+=($installer)
# The default app installs by itself and is opened: the program prints "Ran <uri>".
if ! wait_for_line "$work/program.out" "^Ran " "$installer" 180; then
  echo "run: the default app was not installed and opened within 3 minutes; the debug log:" >&2
  cat "$work/debug.log" "$work/program.err" "$work/page.log" >&2 2>/dev/null || true
  exit 1
fi
sleep 0.5  # the last status lines reach the terminal
