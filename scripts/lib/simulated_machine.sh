# Sourced by scripts that run the installer on this host: a fresh simulated Windows machine in a work
# folder and the local Kelvra service answering for it. Uses `pids` and `wait_for_line` from
# virtual_display.sh, so the service ends with everything else the script started.
#   start_simulated_machine <build folder> <work folder> <service state folder> <port>
#   start_local_service <build folder> <work folder> <service state folder> <port> [service options]
#       the service alone
# exports what the installer reads of the machine: KELVRA_SIM_REGISTRY, LOCALAPPDATA, XDG_RUNTIME_DIR,
# KELVRA_PS_STARTED, PATH (the PowerShell emulator first) and SSL_CERT_FILE (the local service's CA).

start_local_service() {
  local build="$1" work="$2" state="$3" port="$4"
  local service="$build/tools/kelvra_service/bin/kelvra-service"
  [ -x "$service" ] || { echo "no local Kelvra service at $service" >&2; return 1; }
  mkdir -p "$state"
  "$service" --state "$state" --port "$port" "${@:5}" >"$work/service.out" 2>"$work/service.log" &
  pids+=($!)
  if ! wait_for_line "$work/service.out" "^kelvra-service: listening on " $! 10; then
    echo "the local Kelvra service did not start:" >&2
    cat "$work/service.log" >&2 2>/dev/null || true
    return 1
  fi
}

start_simulated_machine() {
  local build="$1" work="$2" state="$3" port="$4"
  local emulator="$build/tools/powershell_emulator/bin"
  [ -x "$emulator/powershell.exe" ] || { echo "no PowerShell emulator in $emulator" >&2; return 1; }
  mkdir -p "$work/machine/LocalAppData" "$work/machine/runtime"
  chmod 700 "$work/machine/runtime"
  start_local_service "$build" "$work" "$state" "$port" || return 1

  export KELVRA_SIM_REGISTRY="$work/machine/registry.json"
  export LOCALAPPDATA="$work/machine/LocalAppData"
  export XDG_RUNTIME_DIR="$work/machine/runtime"
  export KELVRA_PS_STARTED="$work/machine/started-uris.txt"
  export PATH="$emulator:$PATH"
  export SSL_CERT_FILE="$state/ca.pem"
  export CURL_CA_BUNDLE="$state/ca.pem"
}
