#!/usr/bin/env bash
# Installs the Debian packages the project needs, and nothing when they are
# all there already. Each area of the project lists what building and running
# it needs in scripts/packages/*.txt, and what only its tests and checks need
# in scripts/packages/tests/*.txt (one name a line, # starts a comment).
# usage: deps.sh [run]   (run: only what building and running the programs needs)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lists=("$here"/packages/*.txt)
[[ "${1:-}" == run ]] || lists+=("$here"/packages/tests/*.txt)

mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

# Installing needs root: as root, or through sudo.
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "missing Debian packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})," \
      "or run this again as root or with sudo installed" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt_get() { "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 "$@"; }
# The run command takes only what its lists name: Debian's recommended extras
# for these packages (printing, spelling, media plug-ins, documentation: 230
# packages) would more than double what the first run spends installing. The
# test command takes them as before.
recommends=()
[[ "${1:-}" != run ]] || recommends=(--no-install-recommends)
apt_get update -qq
apt_get install -y -qq "${recommends[@]}" "${missing[@]}"
