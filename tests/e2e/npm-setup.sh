#!/usr/bin/env bash
# The locked playwright-core next to the tests (tests/e2e/node_modules, git-ignored).
#   npm-setup.sh          installs it, unless that very version is there (scripts/install-deps.sh)
#   npm-setup.sh --check  only says whether it is there (the e2e tests' fixture: tests need no
#                         network, so they never install)
# It never downloads a browser: the tests drive the system's Chromium.
set -euo pipefail
cd "$(dirname "$0")"
installed() {
  node -e '
    const lock = require("./package-lock.json").packages["node_modules/playwright-core"].version;
    const have = require("./node_modules/playwright-core/package.json").version;
    process.exit(lock === have ? 0 : 1);' 2>/dev/null
}
if [[ "${1:-}" == "--check" ]]; then
  installed && { echo "playwright-core is installed at the locked version"; exit 0; }
  echo "playwright-core is missing from tests/e2e/node_modules or is not the locked version:" \
       "run scripts/install-deps.sh" >&2
  exit 1
fi
installed && exit 0
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --prefer-offline --no-audit --no-fund
