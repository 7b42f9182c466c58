#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++ suites (ctest) and the page's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
source scripts/lib/node.sh
use_node

preset="${KELVRA_PRESET:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
ctest --preset "$preset" -j"$(nproc)" --timeout 300

# The Windows build of the code above the OS seam, its suites run under Wine (the preset bounds each).
if [ "${KELVRA_WINDOWS:-1}" != 0 ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j2
  ctest --preset windows -j2
fi

if [ -f frontend/package.json ]; then
  (cd frontend && npm test --silent)
fi
