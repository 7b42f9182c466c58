#!/usr/bin/env bash
# Runs bench_startup as the window test runs the installer: on a virtual display (Xvfb + metacity),
# with the local Kelvra service on the build's development host (127.0.0.1:48443). Everything it
# starts is stopped when it ends.
# Usage: bench/startup.sh <build folder> [bench_startup options, e.g. --runs 9]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
shift
work="$(mktemp -d)"
source "$repo/scripts/lib/virtual_display.sh"
source "$repo/scripts/lib/simulated_machine.sh"
trap 'stop_started_processes; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
start_virtual_display "$work" 1280x1024x24 || exit 1
start_simulated_machine "$build" "$work" "$work/service" 48443 || exit 1
"$build/bench/bench_startup" --installer "$build/src/ui/kelvra-installer" \
  --empty-page "$build/bench/bench_empty_page" --page-dir "$build/src/shell/page" "$@"
