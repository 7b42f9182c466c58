# Sourced by scripts that need a display: starts Xvfb with the metacity window manager and ends every
# process recorded in `pids` (last started first) when the script exits.
#   start_virtual_display <work folder> <screen, e.g. 1280x1024x24>   sets DISPLAY
#   wait_for_line <file> <grep pattern> <pid> <seconds>   true once the file has a matching line; gives up
#                                                         early when the process has ended
pids=()

wait_for_line() {
  local file="$1" pattern="$2" pid="$3" tries=$(($4 * 10))
  for _ in $(seq "$tries"); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "$pattern" "$file" 2>/dev/null
}

stop_started_processes() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid="${pids[i]}"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

start_virtual_display() {
  local work="$1" screen="$2"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  if [ ! -s "$work/display" ]; then
    echo "the virtual display did not start" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
  metacity --sm-disable >"$work/metacity.log" 2>&1 &
  pids+=($!)
  sleep 1  # the window manager takes over the screen
}
