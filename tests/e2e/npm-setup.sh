#!/usr/bin/env bash
# Installs the locked playwright-core next to the tests, unless that very version is there.
# It never downloads a browser: the tests drive the system's Chromium.
set -euo pipefail
cd "$(dirname "$0")"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if node -e '
  const lock = require("./package-lock.json").packages["node_modules/playwright-core"].version;
  const have = require("./node_modules/playwright-core/package.json").version;
  process.exit(lock === have ? 0 : 1);' 2>/dev/null; then
  echo "playwright-core already installed"
  exit 0
fi
npm ci --prefer-offline --no-audit --no-fund
