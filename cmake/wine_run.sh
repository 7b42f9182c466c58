#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest and test discovery:  wine_run.sh <prefix> <program> [args]
# The Wine prefix is private to the build tree. The first start creates it under an exclusive lock, so
# test programs started at the same time wait for one creation instead of each writing a half-made
# prefix; later starts only check the marker file. The program's exit code is passed through.
set -euo pipefail
prefix="$1"
shift

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# Console programs only: no window, no display, and no offer to install Mono or Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -e "$prefix/.kelvra-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -e "$prefix/.kelvra-ready" ]; then
    rm -rf "$prefix"
    wine wineboot --init >/dev/null 2>&1
    # A prefix for window tests has Wine's null graphics driver (KELVRA_WINE_GRAPHICS=null): windows
    # open without a display. Other prefixes have none, so a dialog fails at once instead of waiting.
    if [ -n "${KELVRA_WINE_GRAPHICS:-}" ]; then
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$KELVRA_WINE_GRAPHICS" /f >/dev/null 2>&1
    fi
    wineserver --wait
    touch "$prefix/.kelvra-ready"
  fi
  exec 9>&-
fi

# Start the prefix's server (or find it running) with no tie to our output: Wine's server and the system
# processes it starts outlive the program by seconds and would otherwise hold ctest's output pipe open, so
# a test would seem to last until then, and one hung program would make another test time out too.
wineserver </dev/null >/dev/null 2>&1 || true
exec wine "$@"
