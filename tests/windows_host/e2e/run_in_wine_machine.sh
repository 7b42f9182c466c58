#!/usr/bin/env bash
# Runs the end-to-end test on a fresh Wine machine (scripts/lib/wine_machine.sh): the local Kelvra
# service on the default build's port, a fresh prefix, its CA trusted there, the PowerShell emulator
# and the stand-in engine installed; the test then starts the installer itself. Everything started
# here, the prefix's wineserver included, is stopped however the test ends.
#   run_in_wine_machine.sh <windows build> <native service build> <test script>
set -euo pipefail
wbuild="$1" build="$2" test_script="$3"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
work="$(mktemp -d)"
source "$source_dir/scripts/lib/virtual_display.sh"
source "$source_dir/scripts/lib/simulated_machine.sh"
source "$source_dir/scripts/lib/wine_machine.sh"
trap 'stop_started_processes; stop_wine_machine; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

start_wine_machine "$wbuild" "$build" "$work" "$work/service" 48443 || exit 1
export KELVRA_E2E_WORK="$work" KELVRA_E2E_SERVICE_STATE="$work/service"
export KELVRA_E2E_INSTALLER="$wbuild/src/ui/kelvra-installer.exe"
export KELVRA_E2E_RECORDER="$wbuild/tests/windows_host/e2e/debug_stream_recorder.exe"
export KELVRA_E2E_SIM_SETUP="$wbuild/tools/kelvra_service/bin/kelvra-sim-setup.exe"
export PYTHONPATH="$source_dir/scripts/lib"
python3 "$test_script"
