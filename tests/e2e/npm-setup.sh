#!/usr/bin/env bash
# The tests' locked npm packages next to them (tests/e2e/node_modules, git-ignored): playwright-core,
# TypeScript with React's types for compiling the receiver package's consumers, and React, Vite and
# esbuild for building its React example as an app.
#   npm-setup.sh          installs it, unless that very version is there (scripts/install-deps.sh)
#   npm-setup.sh --check  only says whether it is there (the e2e tests' fixture: tests need no
#                         network, so they never install)
# It never downloads a browser: the tests drive the system's Chromium.
set -euo pipefail
cd "$(dirname "$0")"
installed() {
  node -e '
    const lock = require("./package-lock.json").packages;
    const wanted = Object.keys(require("./package.json").devDependencies);
    const have = (name) => require(`./node_modules/${name}/package.json`).version;
    process.exit(wanted.every((name) => lock[`node_modules/${name}`].version === have(name)) ? 0 : 1);' 2>/dev/null
}
if [[ "${1:-}" == "--check" ]]; then
  installed && { echo "the npm packages are installed at the locked versions"; exit 0; }
  echo "an npm package is missing from tests/e2e/node_modules or is not the locked version:" \
       "run scripts/install-deps.sh" >&2
  exit 1
fi
installed && exit 0
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --prefer-offline --no-audit --no-fund
