#!/usr/bin/env bash
# The run command's first run on a clean Debian 12 root, from nothing to a
# decoded share, and a second run to a decoded share, as root:
#   bash bench/run/first_run.sh CHROOT [SECONDS [COMMIT]]
# CHROOT is a fresh `debootstrap bookworm CHROOT` (left as it is: a copy is
# made beside it and removed at the end). The tree's committed files (or
# those of COMMIT, to compare with an older run command) are copied in,
# /proc, /sys and /dev are mounted, and `scripts/run.sh` runs headless (no
# DISPLAY) for SECONDS (default 20); the times are from the script's start
# to its first status line with frames decoded.
set -euo pipefail
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
usage="$(cat <<'USAGE'
usage: bash bench/run/first_run.sh CHROOT [SECONDS [COMMIT]]
As root: the run command's first run on a copy of CHROOT, a fresh
`debootstrap bookworm CHROOT` (left as it is), from nothing to a decoded
share, then a second run; each runs headless for SECONDS (default 20), from
the tree's committed files (or COMMIT's). Prints the seconds from the start
to the first status line with frames decoded, and where it built, when.
USAGE
)"
source "$source_dir/scripts/lib/usage.sh" "$@"
(($# >= 1)) || refuse "missing the Debian root (CHROOT)"
[[ "$1" != -* ]] || unknown_argument "$1"
(($# <= 3)) || unknown_argument "$4"
[[ -z "${2:-}" || "$2" =~ ^[0-9]+$ ]] || refuse "not a whole number of seconds: $2"
clean="$1"
seconds="${2:-20}"
commit="${3:-HEAD}"
[[ -x "$clean/bin/bash" ]] || refuse "not a Debian root: $clean"
git -C "$source_dir" rev-parse -q --verify "$commit^{commit}" >/dev/null 2>&1 || refuse "no such commit: $commit"
root="$clean.bench"
rm -rf "$root"
cp -a "$clean" "$root"
mounts=()
cleanup() {
  local m
  for ((m = ${#mounts[@]} - 1; m >= 0; m--)); do umount -l "${mounts[m]}" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
for m in proc sys dev dev/pts; do
  mount --bind "/$m" "$root/$m"
  mounts+=("$root/$m")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/root/lumaspire"
git -C "$source_dir" archive "$commit" | tar -x -C "$root/root/lumaspire"

# run NAME: one headless run; prints the seconds to the first decoded frames
# and, when it built, to its first and last build step. Each line of the log
# starts with the seconds since the run's start.
run() {
  local started now first="" built_from="" built_to="" line
  started=$EPOCHREALTIME
  while IFS= read -r line; do
    now=$(((${EPOCHREALTIME/./} - ${started/./}) / 1000000))
    echo "$now $line" >>"$root.$1.log"
    if [[ "$line" =~ ^building:\ [0-9]+\ of\ [0-9]+\ steps ]]; then
      built_from="${built_from:-$now}"
      built_to="$now"
    fi
    if [[ -z "$first" && "$line" =~ ^room\ decodes:\ .*\;\ [1-9][0-9]*\ frames\ decoded ]]; then
      first="$now"
    fi
  done < <(chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    LUMASPIRE_RUN_SECONDS="$seconds" bash -c 'cd /root/lumaspire && bash scripts/run.sh' 2>&1)
  echo "${first:-never} s${built_from:+ (building from ${built_from} s to ${built_to} s)}"
}
: >"$root.first.log"
: >"$root.second.log"
echo "first run, from nothing to a decoded share: $(run first) (log: $root.first.log)"
echo "second run, to a decoded share: $(run second) (log: $root.second.log)"
