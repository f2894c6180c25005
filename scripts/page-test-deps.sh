#!/usr/bin/env bash
# Installs the page tests' npm packages (playwright-core only: the browser is
# Debian's Chromium, nothing else is downloaded) into the project, once.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="$(cat <<'USAGE'
usage: bash scripts/page-test-deps.sh CACHE
Installs the page tests' npm packages (playwright-core only: the browser is
Debian's Chromium) into apps/client-ui/page-tests/node_modules, once, with
npm's cache and logs in the folder CACHE (in the build folder; a relative
one is taken from the current folder) instead of the home. The page tests run it.
USAGE
)"
source "$root/scripts/lib/usage.sh" "$@"
(($# >= 1)) || refuse "missing the folder for npm's cache"
(($# == 1)) || unknown_argument "$2"
[[ "$1" != -* ]] || unknown_argument "$1"
# A relative folder is the caller's, not the page tests' folder.
cache="$1"
[[ "$cache" == /* ]] || cache="$PWD/$cache"
cd "$root/apps/client-ui/page-tests"
if [[ ! -f node_modules/playwright-core/package.json ]]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --cache "$cache" >&2
fi
