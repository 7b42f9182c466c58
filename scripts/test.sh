#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++ suites (ctest), the same under
# the sanitizers, the fuzz targets briefly, the Windows build's suites under Wine and the page's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
# Paths below the checkout are cached relative to it, and the build folder is left out of the key, so
# another clone reuses the compiled objects (its debug information may then name the first clone's folder).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
bash scripts/setup.sh
source scripts/lib/node.sh
use_node

preset="${KELVRA_PRESET:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
ctest --preset "$preset" -j"$(nproc)" --timeout 300

# The C++ suites under ASan+UBSan and, for the parts that run threads, TSan (which suites: the script
# says); then every fuzz target for a few seconds over its seed corpus.
if [ "${KELVRA_SANITIZERS:-1}" != 0 ]; then
  bash scripts/sanitizers.sh
fi
if [ "${KELVRA_FUZZ_SECONDS:-10}" != 0 ]; then
  bash fuzz/run
fi

# The Windows build of the code above the OS seam, its suites run under Wine (the preset bounds each).
if [ "${KELVRA_WINDOWS:-1}" != 0 ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j2
  ctest --preset windows -j2
fi

if [ -f frontend/package.json ]; then
  (cd frontend && npm test --silent)
fi
