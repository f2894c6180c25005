#!/usr/bin/env bash
# Installs the Debian packages the project needs, and nothing when they are
# all there already. Each area of the project lists what building and running
# it needs in scripts/packages/*.txt, and what only its tests and checks need
# in scripts/packages/tests/*.txt (names separated by blanks, # starts a
# comment). A line that starts with "run:" names what only running needs
# (the programs build without it); one that starts with "window:" what only
# the desktop window needs; one that starts with "bare:" what installs
# without Debian's recommended extras even for the tests.
# usage: deps.sh [run|compile] [headless]
#   run:      only what building and running the programs needs
#   compile:  of that, only what building needs (the run command installs the
#             rest while it builds); it names all that the run lacks, and
#             asks for sudo's password, so that the rest installs unasked
#   headless: without the window (the run command without a display)
# With LUMASPIRE_NO_PASSWORD=1, where sudo would ask for its password, it
# installs nothing and exits 3. Where the password can't be asked (the run
# command in the background, or stopped at the prompt), it says so and how
# to give it, and exits 1. With compile and LUMASPIRE_RUN_LATER=FILE, the
# names it leaves for running's install go to FILE, one a line.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage="$(cat <<'USAGE'
usage: bash scripts/deps.sh [run|compile] [headless]
Installs the Debian packages the project needs (scripts/packages/*.txt) and
those only the tests and checks need (scripts/packages/tests/*.txt), through
sudo when not root; nothing when they are all there.
  run       only what building and running the programs needs
  compile   of that, only what building needs (the run command's first step)
  headless  without what only the window needs
Environment (the run command's own):
  LUMASPIRE_NO_PASSWORD=1       where sudo would ask for its password, install nothing (exit 3)
  LUMASPIRE_INSTALL_LOG=FILE    what apt and dpkg say goes there
  LUMASPIRE_TERMINAL_OWNER=PID  sudo's prompt borrows that process's terminal
USAGE
)"
source "$here/lib/usage.sh" "$@"
[[ "${1:-all}" =~ ^(all|run|compile)$ ]] || unknown_argument "$1"
[[ "${2:-window}" =~ ^(window|headless)$ ]] || unknown_argument "$2"
(($# <= 2)) || unknown_argument "$3"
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
# bare_names: the packages of "bare:" lines, which install without Debian's
# recommended extras whatever the form: a desktop's packages, whose extras
# would bring a whole desktop, and a sound server in place of PulseAudio.
bare_names() {
  cat "${lists[@]}" | sed 's/#.*//; s/^[ \t]*//' | sed -n 's/^bare://p' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u
}
# missing_of NAME...: those of the packages not installed, from one question
# to dpkg for all of them (one a package took seconds); dpkg names only the
# packages it knows, and exits 1 when it does not know them all.
missing_of() {
  (($#)) || return 0
  local -A installed=()
  local pkg status
  while read -r pkg status; do
    [[ "$status" != "install ok installed" ]] || installed[$pkg]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null)
  for pkg in "$@"; do
    [[ -n "${installed[$pkg]:-}" ]] || echo "$pkg"
  done
}
mapfile -t missing < <(missing_of $(names))
((${#missing[@]})) || exit 0

# Installing needs root: as root, or through sudo, whose password is asked
# once, first.
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "missing Debian packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})," \
      "or run this again as root or with sudo installed" >&2
    exit 1
  fi
  sudo=(sudo)
  ask=(sudo -v)
  # The run command installs from a process group of its own, where sudo's
  # password prompt would be stopped: it lends it the terminal.
  if [[ -n "${LUMASPIRE_TERMINAL_OWNER:-}" ]]; then
    sudo=(perl "$here/lib/with_terminal.pl" "$LUMASPIRE_TERMINAL_OWNER" sudo)
    ask=(perl "$here/lib/with_terminal.pl" --ask "$LUMASPIRE_TERMINAL_OWNER" sudo -v)
  fi
  # With LUMASPIRE_NO_PASSWORD=1 (the run command's install beside its
  # build, whose progress line would write over a prompt) nothing may ask.
  [[ -z "${LUMASPIRE_NO_PASSWORD:-}" ]] || sudo=(sudo -n)
fi
# What it installs is said before sudo asks for its password: in the run
# command's first step (compile), what installs beside its build too.
echo "installing: ${missing[*]}" >&2
everything=("${missing[@]}")
[[ "$mode" != compile ]] || mapfile -t missing < <(missing_of $(names compile))
if ((${#sudo[@]})) && ! sudo -n true 2>/dev/null; then
  if [[ -n "${LUMASPIRE_NO_PASSWORD:-}" ]]; then
    echo "sudo asks for its password (again): nothing installed here" >&2
    exit 3
  fi
  status=0
  "${ask[@]}" || status=$?
  if ((status == 3)); then
    echo "installing needs sudo's password, which can't be asked in the background or once stopped:" \
      "run it in the foreground, or run sudo -v first" >&2
    exit 1
  fi
  ((status == 0)) || exit "$status"
  # A sudo that keeps no password between commands (timestamp_timeout=0)
  # would ask again for the install beside the build, and again after it:
  # everything installs now, in one command, so it asks once more.
  if [[ "$mode" == compile ]] && ! sudo -n true 2>/dev/null; then
    echo "this sudo keeps no password between commands: it asks once more, to install everything now," \
      "before the build" >&2
    missing=("${everything[@]}")
  fi
fi
if [[ "$mode" == compile && -n "${LUMASPIRE_RUN_LATER:-}" ]]; then
  declare -A now=()
  for pkg in "${missing[@]}"; do now[$pkg]=1; done
  for pkg in "${everything[@]}"; do [[ -n "${now[$pkg]:-}" ]] || echo "$pkg"; done >"$LUMASPIRE_RUN_LATER"
fi
((${#missing[@]})) || exit 0
# The run command takes only what its lists name: Debian's recommended extras
# for these packages (printing, spelling, media plug-ins, documentation: 230
# packages) would add three quarters to what the first run spends installing. The
# test command takes them as before.
recommends=()
[[ "$mode" == all ]] || recommends=(--no-install-recommends)
# The package lists' update and the install in one command under sudo, so
# that a sudo that keeps no password asks once for both; sudo's own
# environment would not keep DEBIAN_FRONTEND.
# What apt says goes to standard error; a line given as the command's first
# word goes to standard output once sudo has let it run.
declare -A bare_of=()
for pkg in $(bare_names); do bare_of[$pkg]=1; done
with_extras=()
bare=()
for pkg in "${missing[@]}"; do
  if [[ -n "${bare_of[$pkg]:-}" ]]; then bare+=("$pkg"); else with_extras+=("$pkg"); fi
done
# The packages after "--bare" install in a second apt command, without
# recommended extras.
install=(env DEBIAN_FRONTEND=noninteractive sh -c
  '[ -z "$0" ] || echo "$0"
  plain=""; bare=""; after=0
  for p; do
    if [ "$p" = --bare ]; then after=1; elif [ "$after" = 1 ]; then bare="$bare $p"; else plain="$plain $p"; fi
  done
  apt="apt-get -o DPkg::Lock::Timeout=900"
  { $apt update -qq && { [ -z "$plain" ] || $apt install -y -qq $plain; } &&
    { [ -z "$bare" ] || $apt install -y -qq --no-install-recommends $bare; }; } >&2'
  "" "${recommends[@]}" "${with_extras[@]}" --bare "${bare[@]}")
# With LUMASPIRE_INSTALL_LOG=FILE (the run command's), what apt and dpkg say
# goes there instead. Where sudo asks for its password for the install
# itself (one that keeps no password), a line after the prompt says what the
# wait is for.
if [[ -n "${LUMASPIRE_INSTALL_LOG:-}" ]]; then
  if ((${#sudo[@]})) && ! sudo -n true 2>/dev/null; then
    install[5]="installing: ${missing[*]} (what apt says: $LUMASPIRE_INSTALL_LOG)"
  fi
  "${sudo[@]}" "${install[@]}" 2>>"$LUMASPIRE_INSTALL_LOG"
else
  "${sudo[@]}" "${install[@]}"
fi
