#!/usr/bin/env bash
# The installer page in Debian's Chromium against kelvra-devserver (Playwright, frontend/e2e).
# Environment: KELVRA_DEVSERVER (the binary), KELVRA_SCREENSHOT_DIR, KELVRA_E2E_OUTPUT.
set -euo pipefail
frontend="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../frontend" && pwd)"
source "$frontend/../scripts/lib/node.sh"
use_node
cd "$frontend"
if [ ! -x node_modules/.bin/playwright ]; then
  echo "page_e2e: frontend/node_modules has no Playwright; run scripts/setup.sh" >&2
  exit 1
fi
exec node_modules/.bin/playwright test
