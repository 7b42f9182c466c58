# Sourced by scripts that run the Windows build of the installer: a fresh Wine prefix set up as the
# Windows machine the installer expects, with the local Kelvra service (native) answering for it.
# Uses `pids` and `wait_for_line` from virtual_display.sh and start_local_service from
# simulated_machine.sh.
#   start_wine_machine <windows build folder> <native build folder> <work folder> <service state folder> <port>
#       exports WINEPREFIX (<work>/prefix) and what the PowerShell emulator reads of the machine
#   stop_wine_machine   ends every process of that prefix (its wineserver included)
#   windows_path <path>   the path as Windows programs in the prefix see it (drive Z:)
#
# The prefix gets: Wine's null graphics driver (windows open without a display); the Windows build of
# the PowerShell emulator as C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe, where Windows
# keeps PowerShell and the prefix's PATH finds it; the local service's CA in the user's ROOT store, as
# Windows trusts a root (WinHTTP checks the service's certificate against it); and the stand-in
# WebView2 engine installed per user where the runtime's registry records say.

# The runtime's per-user records (src/platform/web_runtime_registry.h) and the version recorded.
KELVRA_WEB_RUNTIME_GUID='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
KELVRA_STAND_IN_VERSION='120.0.2210.91'

windows_path() {
  local path="$1"
  path="${path//\//\\}"
  printf 'Z:%s' "$path"
}

stop_wine_machine() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1 || true
}

start_wine_machine() {
  local wbuild="$1" build="$2" work="$3" state="$4" port="$5"
  local emulator="$wbuild/tools/powershell_emulator/bin/powershell.exe"
  local sim_setup="$wbuild/tools/kelvra_service/bin/kelvra-sim-setup.exe"
  local engine trust
  engine="$(find "$wbuild/tests" -name EmbeddedBrowserWebView.dll -path '*stand_in_runtime*' | head -n1)"
  trust="$(find "$wbuild/tests" -name trust_test_root.exe | head -n1)"
  for file in "$emulator" "$sim_setup" "$engine" "$trust"; do
    [ -f "$file" ] || { echo "missing from the windows build: ${file:-a stand-in or trust_test_root.exe}" >&2; return 1; }
  done

  # Setup programs are served as copies of the Windows kelvra-sim-setup.exe, each with its app's order.
  start_local_service "$build" "$work" "$state" "$port" --windows-setup "$sim_setup" || return 1

  export WINEPREFIX="$work/prefix" WINEDEBUG=-all
  # No offer to install Mono or Gecko, no menu entries on this machine.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  unset DISPLAY WAYLAND_DISPLAY LOCALAPPDATA
  wine wineboot --init >/dev/null 2>&1 || { echo "the Wine prefix could not be made" >&2; return 1; }
  # No display: windows go to the null driver. The desktop process that wineboot started may have
  # picked its driver before this setting existed (then every window fails to open), so the prefix's
  # processes are ended and the next program starts a desktop that reads it.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 ||
    { echo "the Wine prefix's graphics driver could not be set" >&2; return 1; }
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
  if ! wine reg query 'HKCU\Software\Wine\Drivers' /v Graphics 2>/dev/null | grep -q null; then
    echo "the Wine prefix lost its graphics driver setting" >&2
    return 1
  fi

  install -D -m 755 "$emulator" "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
  if ! KELVRA_TLS_TEST_ROOT="$(cat "$state/ca.pem")" wine "$trust" add >"$work/trust.log" 2>&1; then
    echo "the local service's CA could not be trusted in the prefix:" >&2
    cat "$work/trust.log" >&2
    return 1
  fi

  local runtime="$WINEPREFIX/drive_c/KelvraStandInRuntime/$KELVRA_STAND_IN_VERSION"
  install -D -m 644 "$engine" "$runtime/EBWebView/x64/EmbeddedBrowserWebView.dll"
  wine reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\$KELVRA_WEB_RUNTIME_GUID" \
    /v pv /d "$KELVRA_STAND_IN_VERSION" /f >/dev/null 2>&1
  wine reg add "HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\$KELVRA_WEB_RUNTIME_GUID" \
    /v EBWebView /d "C:\\KelvraStandInRuntime\\$KELVRA_STAND_IN_VERSION" /f >/dev/null 2>&1

  # The emulator keeps its packages beside a registry file of its own; the app registry entries of
  # setup programs go to the prefix's real registry.
  mkdir -p "$work/machine"
  export KELVRA_SIM_REGISTRY KELVRA_PS_STARTED
  KELVRA_SIM_REGISTRY="$(windows_path "$work/machine/registry.json")"
  KELVRA_PS_STARTED="$(windows_path "$work/machine/started-uris.txt")"
}
