#!/usr/bin/env bash
# Installs the page tests' npm packages (playwright-core only: the browser is
# Debian's Chromium, nothing else is downloaded) into the project, once.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/apps/client-ui/page-tests"
if [[ ! -f node_modules/playwright-core/package.json ]]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts >&2
fi
