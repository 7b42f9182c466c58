#!/usr/bin/env bash
# The real installer window on a virtual display (Xvfb + metacity), on a fresh simulated machine with
# the local Kelvra service: it opens 575 x 120 with a localised (non-ASCII) title, centred and not
# resizable; the service sizes it to the manifest's two rows (575 x 284); the default app installs by
# itself and is opened; a screenshot shows the page; SIGTERM closes it with exit code 0.
# Usage: window_test.sh <kelvra-installer> <build folder> <screenshot folder>
set -euo pipefail
trap 'echo "window_test: line $LINENO failed" >&2' ERR
program="$1"
build="$2"
shots="$3"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/scripts/lib/simulated_machine.sh"
trap 'stop_started_processes; rm -rf "$work"' EXIT
fail() { echo "window_test: $*" >&2; cat "$work/debug.log" >&2 2>/dev/null || true; exit 1; }
start_virtual_display "$work" 1280x1024x24 || fail "the virtual display did not start"
# The build's development host is the local service on its usual port.
start_simulated_machine "$build" "$work" "$work/service" 48443 || fail "the simulated machine did not start"

title="$(python3 -c 'import json,sys; e=json.load(open(sys.argv[1]))["desktopWindowsInstaller.window.title"]; print(e if isinstance(e,str) else e["defaultMessage"])' \
  "$repo/src/i18n/he_IL/messages.json") Dev"
KELVRA_INSTALLER_LOCALE=he-IL KELVRA_DEBUG_LOG="$work/debug.log" "$program" >"$work/program.out" &
installer=$!
pids+=($installer)

wid=""
for _ in $(seq 400); do
  # The frame's class is the application name (xdotool cannot match non-ASCII titles).
  wid="$(xwininfo -root -tree 2>/dev/null | awk '/"Kelvra Desktop Installer"\)/ && !/ 1x1\+/ && !/ 10x10\+/ {print $1; exit}' || true)"
  [ -n "$wid" ] && xwininfo -id "$wid" 2>/dev/null | grep -q IsViewable && break
  wid=""
  sleep 0.025
done
[ -n "$wid" ] || fail "no window appeared"
geometry() { xwininfo -id "$wid" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'; }
first="$(geometry)"
# On a busy machine the page may load and size the window before the first look; only then is the
# two-row height an acceptable first sight.
if [ "$first" != "575x120" ]; then
  [ "$first" = "575x284" ] || fail "the window opened at $first, not 575x120"
  wait_for_line "$work/debug.log" "installer page loaded" "$installer" 10 ||
    fail "the window opened at $first before its page loaded"
fi
[ "$(xdotool getwindowname "$wid")" = "$title" ] || fail "title is '$(xdotool getwindowname "$wid")', not '$title'"

wait_for_line "$work/debug.log" "installer page loaded" "$installer" 30 || fail "the page did not load"
for _ in $(seq 150); do [ "$(geometry)" = "575x284" ] && break; sleep 0.1; done
[ "$(geometry)" = "575x284" ] || fail "the window was not sized to two rows: $(geometry)"
# Centred with its frame: the frame's middle is the screen's middle (1280 x 1024). The window manager
# re-places the frame after the resize, so give it a moment.
centred() {
  read -r x y < <(xwininfo -id "$wid" | awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print x, y}')
  read -r l r t b < <(xprop -id "$wid" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  cx=$(( (x - l) * 2 + l + r + 575 )); cy=$(( (y - t) * 2 + t + b + 284 ))
  [ $((cx - 1280)) -ge -2 ] && [ $((cx - 1280)) -le 2 ] && [ $((cy - 1024)) -ge -2 ] && [ $((cy - 1024)) -le 2 ]
}
for _ in $(seq 50); do centred && break; sleep 0.1; done
centred || fail "not centred (frame at $((x - l)),$((y - t)))"
# The default app installs by itself and is opened through its launch URL.
wait_for_line "$work/program.out" "^Ran kelvra-dev:" "$installer" 60 || fail "the default app was not installed and opened: $(cat "$work/program.out")"
grep -q "kelvra-dev:" "$KELVRA_PS_STARTED" || fail "the launch URL did not reach PowerShell"
grep -q 'appInstallUpdate {"appName":"Kelvra Dev".*"installationStatus":"Success"' "$work/debug.log" ||
  fail "the default app's row never showed success"
sleep 1  # the page paints its rows

# Not resizable by the user: the window manager is told minimum = maximum = current size.
hints="$(xprop -id "$wid" WM_NORMAL_HINTS)"
grep -q "minimum size: 575 by 284" <<<"$hints" || fail "no fixed minimum size: $hints"
grep -q "maximum size: 575 by 284" <<<"$hints" || fail "no fixed maximum size: $hints"

mkdir -p "$shots"
import -window root "$shots/installer-window-he-IL.png"
colours="$(convert "$shots/installer-window-he-IL.png" -crop "575x284+$x+$y" +repage -format %k info:)"
[ "$colours" -gt 20 ] || fail "the page area looks empty ($colours colours)"
echo "window_test: screenshot in $shots/installer-window-he-IL.png"

kill -TERM "$installer"
for _ in $(seq 100); do kill -0 "$installer" 2>/dev/null || break; sleep 0.1; done
kill -0 "$installer" 2>/dev/null && fail "the installer did not close on SIGTERM"
status=0
wait "$installer" || status=$?
[ "$status" -eq 0 ] || fail "the installer ended with $status"
echo "window_test: ok"
