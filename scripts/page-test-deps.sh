#!/usr/bin/env bash
# Installs the page tests' npm packages (playwright-core only: the browser is
# Debian's Chromium, nothing else is downloaded) into the project, once.
# usage: page-test-deps.sh CACHE
#   CACHE: the folder for npm's cache and logs (in the build folder), which
#   npm keeps in the home otherwise.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="$1"
cd "$root/apps/client-ui/page-tests"
if [[ ! -f node_modules/playwright-core/package.json ]]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --cache "$cache" >&2
fi
