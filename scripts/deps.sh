#!/usr/bin/env bash
# Installs the Debian packages the project needs, and nothing when they are
# all there already. Each area of the project lists what building and running
# it needs in scripts/packages/*.txt, and what only its tests and checks need
# in scripts/packages/tests/*.txt (names separated by blanks, # starts a
# comment). A line that starts with "run:" names what only running needs
# (the programs build without it); one that starts with "window:" what only
# the desktop window needs.
# usage: deps.sh [run|compile] [headless]
#   run:      only what building and running the programs needs
#   compile:  of that, only what building needs (the run command installs the
#             rest while it builds); without a way to install, it names all
#             that the run lacks
#   headless: without the window (the run command without a display)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mode="${1:-all}"
form="${2:-window}"
lists=("$here"/packages/*.txt)
[[ "$mode" != all ]] || lists+=("$here"/packages/tests/*.txt)

# names [compile]: the packages the lists name for this form (with compile,
# not those of "run:" lines).
names() {
  local drop=()
  [[ "${1:-}" != compile ]] || drop+=(-e '/^run:/d')
  [[ "$form" != headless ]] || drop+=(-e '/^window:/d')
  cat "${lists[@]}" | sed 's/#.*//; s/^[ \t]*//' | sed "${drop[@]}" -e 's/^[a-z]*://' | tr -s ' \t' '\n' |
    sed '/^$/d' | sort -u
}
# missing_of NAME...: those of the packages not installed, from one question
# to dpkg for all of them (a question each took seconds); dpkg names only the
# packages it knows, and exits 1 when it does not know them all.
missing_of() {
  (($#)) || return 0
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | sed -n 's/ install ok installed$//p' || true)
  printf '%s\n' "$@" | grep -vxF -f <(printf '%s\n' "$installed") || true
}
mapfile -t missing < <(missing_of $(names))
((${#missing[@]})) || exit 0

# Installing needs root: as root, or through sudo.
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "missing Debian packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})," \
      "or run this again as root or with sudo installed" >&2
    exit 1
  fi
  sudo=(sudo)
  # The run command installs from a process group of its own, where sudo's
  # password prompt would be stopped: it lends it the terminal.
  [[ -z "${LUMASPIRE_TERMINAL_OWNER:-}" ]] ||
    sudo=(perl "$here/lib/with_terminal.pl" "$LUMASPIRE_TERMINAL_OWNER" sudo)
fi
[[ "$mode" != compile ]] || mapfile -t missing < <(missing_of $(names compile))
((${#missing[@]})) || exit 0
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# With LUMASPIRE_INSTALL_LOG=FILE (the run command's), what apt and dpkg say
# goes there instead.
apt_get() {
  if [[ -n "${LUMASPIRE_INSTALL_LOG:-}" ]]; then
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 "$@" >>"$LUMASPIRE_INSTALL_LOG" 2>&1
  else
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=900 "$@"
  fi
}
# The run command takes only what its lists name: Debian's recommended extras
# for these packages (printing, spelling, media plug-ins, documentation: 230
# packages) would add three quarters to what the first run spends installing. The
# test command takes them as before.
recommends=()
[[ "$mode" == all ]] || recommends=(--no-install-recommends)
apt_get update -qq
apt_get install -y -qq "${recommends[@]}" "${missing[@]}"
