#!/usr/bin/env bash
# Memory over a long share: the share program sends the synthetic mixed
# scenario with the video box as a second track (video mode b) and the test
# tone to the test room's display page in headless Chromium, for MINUTES
# minutes. Samples the share process's resident size every 10 s and prints
# it after the first minute (the start: buffers, encoders and the sound have
# settled by then) and at the end, the growth between the two, and the slope
# of a least-squares line through every sample after the first minute. The
# video box comes and goes, and its encoder with it, so the size moves
# between two levels; the lowest size of the first and of the last fifth of
# the run (after the first minute) compares like with like. Then the size at
# a few minutes along the way and the slope over the last SOAK_LAST minutes
# (default 20), where a share that has settled shows none.
# Runs in a private network namespace with only loopback.
# Usage: soak.sh MINUTES [build dir]
#   SOAK_SCENARIO  the synthetic scenario (default mixed)
#   SOAK_ARGS      further options for the share program
#   SOAK_SAMPLES   file to keep the samples in (seconds, kB)
#   SOAK_LAST      minutes at the end to give the slope of (default 20)
set -euo pipefail
usage="$(cat <<'USAGE'
usage: bash bench/share/soak.sh MINUTES [build dir]
Memory over a long share: the share program sends the synthetic mixed
scenario with a second video track and the test tone to the test room's
display page for MINUTES, in a private network namespace, and prints its
resident size after the first minute and at the end, the growth and the
slope.
Environment:
  SOAK_SCENARIO  the synthetic scenario (default mixed)
  SOAK_ARGS      further options for the share program
  SOAK_SAMPLES   file to keep the samples in (seconds, kB)
  SOAK_LAST      minutes at the end to give the slope of (default 20)
USAGE
)"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/usage.sh" "$@"
(($#)) || refuse "MINUTES missing"
numbers_then_folders 1 1 "$@"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
minutes="${1:?usage: soak.sh MINUTES [build dir]}"
build="${2:-$here/../../build}"
source "$(dirname "${BASH_SOURCE[0]}")/private_network.sh" "$minutes" "$build"
work="$(mktemp -d)"
room=""
share=""
stop() {
  [[ -n "$share" ]] && kill -INT "$share" 2>/dev/null && wait "$share" 2>/dev/null || true
  [[ -n "$room" ]] && kill -INT "$room" 2>/dev/null && wait "$room" 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT

seconds=$((minutes * 60))
"$build/tools/room/room" --port 0 --code 123456 --receiver page --headless-display --tracks 2 --audio \
  > "$work/room.out" 2> "$work/room.log" &
room=$!
for _ in $(seq 300); do grep -q '^display ' "$work/room.out" && break; sleep 0.1; done
address="$(sed -n 's/^listening on //p' "$work/room.out")"
if [[ -z "$address" ]]; then echo "the test room did not start:"; tail -5 "$work/room.log"; exit 1; fi
# A busy machine's browser may open the page after the room's wait for it:
# the share is tried again then.
for attempt in 1 2 3; do
  # shellcheck disable=SC2086
  "$build/tools/share/share" "$address" --code 123456 --source synthetic --scenario "${SOAK_SCENARIO:-mixed}" \
    --video-mode b ${SOAK_ARGS:-} --seconds $((seconds + 120)) 2> "$work/share.log" &
  share=$!
  for _ in $(seq 600); do grep -q "media connected" "$work/share.log" && break; [[ -d /proc/$share ]] || break; sleep 0.1; done
  grep -q "media connected" "$work/share.log" && break
  wait "$share" 2>/dev/null || true
  share=""
  grep -q "no display page is open" "$work/share.log" || break
done
if [[ -z "$share" ]]; then echo "the share did not connect:"; tail -5 "$work/share.log"; exit 1; fi

samples="${SOAK_SAMPLES:-$work/samples}"
: > "$samples"
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$share/status"; }
start=$SECONDS
while ((SECONDS - start <= seconds)); do
  if [[ ! -d /proc/$share ]]; then echo "the share ended early:"; tail -5 "$work/share.log"; exit 1; fi
  echo "$((SECONDS - start)) $(rss_kb)" >> "$samples"
  sleep 10
done
grep "stats:" "$work/share.log" | tail -2 | sed 's/^/  /'
awk -v minutes="$minutes" -v last_minutes="${SOAK_LAST:-20}" '
  $1 < 60 { next }
  { if (!n) first = $2; last = $2; n++; t[n] = $1; v[n] = $2; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
  END {
    if (n < 2) { print "too few samples after the first minute"; exit 1 }
    slope = (n * sxy - sx * sy) / (n * sxx - sx * sx) * 60
    printf "RSS after the first minute %.1f MB, after %d minutes %.1f MB: %+.0f kB growth, slope %+.1f kB a minute\n",
      first / 1024, minutes, last / 1024, last - first, slope
    span = t[n] - t[1]
    for (i = 1; i <= n; i++) {
      if (t[i] <= t[1] + span / 5 && (!lo1 || v[i] < lo1)) lo1 = v[i]
      if (t[i] >= t[n] - span / 5 && (!lo2 || v[i] < lo2)) lo2 = v[i]
    }
    printf "lowest RSS in the first fifth %.1f MB, in the last fifth %.1f MB: %+.0f kB\n", lo1 / 1024, lo2 / 1024, lo2 - lo1
    line = "RSS at minute"
    split("1 5 10 25 45", marks, " ")
    for (m = 1; m in marks; m++) {
      if (marks[m] > minutes) break
      for (i = 1; i < n && t[i] < marks[m] * 60; i++) {}
      line = line sprintf(" %d: %.1f MB,", marks[m], v[i] / 1024)
    }
    print substr(line, 1, length(line) - 1)
    if (last_minutes >= minutes) exit
    k = 0; lx = ly = lxx = lxy = 0
    for (i = 1; i <= n; i++) {
      if (t[i] < t[n] - last_minutes * 60) continue
      k++; lx += t[i]; ly += v[i]; lxx += t[i] * t[i]; lxy += t[i] * v[i]
    }
    if (k >= 2) printf "slope over the last %d minutes %+.1f kB a minute\n", last_minutes, (k * lxy - lx * ly) / (k * lxx - lx * lx) * 60
  }' "$samples"
