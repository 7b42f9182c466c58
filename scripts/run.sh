#!/usr/bin/env bash
# Installs what is missing, builds the installer and runs it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target kelvra-installer >&2
exec ./build/default/src/ui/kelvra-installer
