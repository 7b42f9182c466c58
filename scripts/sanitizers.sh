#!/usr/bin/env bash
# The C++ suites under the sanitizers; the test command runs this after the native suites.
#
#   scripts/sanitizers.sh            both runs
#   scripts/sanitizers.sh asan|tsan  one of them
#
# asan (build/asan: AddressSanitizer with leak checking, and UndefinedBehaviorSanitizer; any report
#   fails its test): the whole C++ suite, the fuzz corpora included, except the tests labelled e2e:
#   the page in Chromium and the installer window's screenshot, whose wall-clock limits a build this
#   much slower would turn into flaky failures.
# tsan (build/tsan: ThreadSanitizer): the programs of the parts that run threads, and only those, so
#   that the run stays short: each program is built on its own with its dependencies. The tests of
#   separate processes writing one queue file are left out: the sanitizer sees no process but its own,
#   and instrumented, those two tests alone would take four minutes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# The parts that run threads, and the test program of each:
tsan_programs=(
  test_checklist             # the checklist and the operation map, reported to from workers
  test_metrics               # the collector: flush ticker, uploads, offline queue writers
  test_ui_service            # the install service: catalogue icon tasks, install pipelines, automatic install
  test_windows_utils_runner  # the PowerShell runner and its stall watchdog
  test_shell                 # the bridge's workers and the development transport's server threads
  test_installer_utils_download  # downloads with the digest on a thread of its own
)

# Reports go to standard error with a stack for each; a stack-use-after-return check catches
# callbacks that outlive the frame they point into. The tsan run leaves out races inside the system's
# uninstrumented OpenSSL (scripts/lib/tsan_suppressions.txt says why).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1 suppressions=$here/scripts/lib/tsan_suppressions.txt}"

run_asan() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j2
  ctest --preset asan -j2 --timeout 300 -LE '^e2e$'
}

run_tsan() {
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j2 --target "${tsan_programs[@]}"
  local labels
  labels="^($(IFS='|'; echo "${tsan_programs[*]}"))\$"
  ctest --preset tsan -j2 --timeout 300 -L "$labels" -E '^(QueueKillTest|QueueWritersTest)\.'
}

runs=("$@")
((${#runs[@]})) || runs=(asan tsan)
for run in "${runs[@]}"; do
  case "$run" in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *) echo "sanitizers.sh: no run named $run (asan, tsan)" >&2; exit 2 ;;
  esac
done
