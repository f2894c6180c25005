#!/usr/bin/env bash
# CPU of a share of a still screen: the share program, with its default
# options but no sound (--audio off), shares a private 1920x1080 Xvfb screen
# on which nothing changes to the test room (aiortc receiving, view
# 1920x1080). Once media is up and 5 s have passed, it measures for SECONDS:
#   - the share process's user+system CPU in % of one core (/proc/PID/stat);
#   - the "media" thread's CPU in % of one core, its wakes per second (its
#     voluntary context switches: each is one wait on the socket that ended)
#     and its CPU per wake in microseconds, from the thread's schedstat
#     (nanoseconds) and, coarser, from its stat line (clock ticks).
# More than one build folder compares builds in the same conditions: the runs
# alternate between them, ROUNDS times (default 1), and the summary gives each
# build's medians and the median of its ratios to the first build's run of
# the same round.
# Extra share options go in SHARE_ARGS (default "--audio off"); KEEP_WORK=1
# keeps the logs. Runs in a private network namespace with only loopback.
# Usage: still_screen.sh [seconds] [build dir] [build dir...]
set -euo pipefail
usage="$(cat <<'USAGE'
usage: bash bench/share/still_screen.sh [seconds] [build dir ...]
CPU of a share of a still screen: the share program shares a private
1920x1080 screen on which nothing changes to the test room for SECONDS
(default 30), in a private network namespace, and prints the process's CPU
and its "media" thread's CPU, wakes per second and CPU per wake. More than
one build folder compares builds, run alternately.
Environment:
  ROUNDS=N         runs of each build (default 1)
  SHARE_ARGS=OPTS  the share's options (default "--audio off")
  KEEP_WORK=1      keep the logs
USAGE
)"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/usage.sh" "$@"
numbers_then_folders 1 any "$@"
seconds="${1:-30}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
builds=("${@:2}")
((${#builds[@]})) || builds=("$here/../../build")
source "$(dirname "${BASH_SOURCE[0]}")/private_network.sh" "$seconds" "${builds[@]}"
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
ticks="$(getconf CLK_TCK)"
read -r -a share_args <<<"${SHARE_ARGS:---audio off}"

# A private screen that never changes.
number_file="$work/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$number_file" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$number_file" ]] && break; sleep 0.1; done
[[ -s "$number_file" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$number_file")"

# user+system ticks of a process or thread, from its stat line.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1"; }
# Nanoseconds on the CPU, from a thread's schedstat.
cpu_ns() { awk '{ print $1 }' "$1"; }
wakes() { awk '/^voluntary_ctxt_switches:/ { print $2 }' "$1"; }

# One share of the still screen with the build in $1; appends one line to
# $work/results: build index, process %, media thread %, wakes/s, us per wake
# (schedstat), us per wake (stat ticks).
measure() {
  local index="$1" build="$2" log="$work/share.$1.log"
  rm -f "$work/room.out"  # no address from the room before
  "${builds[0]}/tools/room/room" --port 0 --code 123456 --receiver aiortc --view 1920x1080 \
    >"$work/room.out" 2>"$work/room.log" &
  local room=$!
  pids+=($room)
  for _ in $(seq 100); do grep -qs listening "$work/room.out" && break; sleep 0.1; done
  local address
  address="$(awk '/listening/ { print $3 }' "$work/room.out")"
  [[ -n "$address" ]] || { echo "the test room did not start:" >&2; cat "$work/room.log" >&2; exit 1; }

  "$build/tools/share/share" "$address" --code 123456 "${share_args[@]}" --seconds $((seconds + 30)) 2>"$log" &
  local share=$!
  pids+=($share)
  for _ in $(seq 300); do grep -q "media connected" "$log" && break; [[ -d /proc/$share ]] || break; sleep 0.1; done
  sleep 5
  if [[ ! -d /proc/$share ]] || ! grep -q "media connected" "$log"; then
    echo "$build: the share ended early or never connected its media:" >&2; tail -5 "$log" >&2; exit 1
  fi
  local task
  task="$(grep -l '^media$' /proc/$share/task/*/comm | head -1)"
  task="${task%/comm}"
  local p0 m0 n0 w0 t0 p1 m1 n1 w1 t1
  p0="$(cpu_ticks /proc/$share/stat)"; m0="$(cpu_ticks "$task/stat")"; n0="$(cpu_ns "$task/schedstat")"
  w0="$(wakes "$task/status")"; t0="$(date +%s.%N)"
  sleep "$seconds"
  p1="$(cpu_ticks /proc/$share/stat)"; m1="$(cpu_ticks "$task/stat")"; n1="$(cpu_ns "$task/schedstat")"
  w1="$(wakes "$task/status")"; t1="$(date +%s.%N)"
  kill -INT "$share"; wait "$share" || true
  kill -INT "$room"; wait "$room" || true
  awk -v i="$index" -v p=$((p1 - p0)) -v m=$((m1 - m0)) -v n=$((n1 - n0)) -v w=$((w1 - w0)) -v hz="$ticks" \
    -v t0="$t0" -v t1="$t1" 'BEGIN {
      wall = t1 - t0; if (w < 1) w = 1
      printf "%d %.3f %.3f %.1f %.2f %.2f\n", i, 100 * p / hz / wall, 100 * n / 1e9 / wall, w / wall, n / 1e3 / w,
             m / hz * 1e6 / w }' >>"$work/results"
  tail -1 "$work/results" | awk -v b="$build" '{
    printf "%s: share process %.2f %% of one core; media thread %.3f %%, %.0f wakes/s, %.1f us per wake (%.1f from stat ticks)\n",
           b, $2, $3, $4, $5, $6 }'
}

: >"$work/results"
for ((round = 1; round <= ${ROUNDS:-1}; round++)); do
  for i in "${!builds[@]}"; do measure "$i" "${builds[i]}"; done
done

echo "still 1920x1080 screen, share ${share_args[*]}, ${seconds} s per run, ${ROUNDS:-1} round(s)"
# Medians over the rounds; each ratio is the median of a build's value over
# the first build's in the same round (the two runs a minute apart), which
# the machine's changing load disturbs less than the values themselves.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
names=("process % of one core" "media thread % of one core" "media thread wakes/s" "media thread us per wake")
for i in "${!builds[@]}"; do
  echo "${builds[i]}:"
  for column in 2 3 4 5; do
    value="$(awk -v i="$i" -v c="$column" '$1 == i { print $c }' "$work/results" | median)"
    ratio="$(awk -v i="$i" -v c="$column" -v n="${#builds[@]}" '
      { round = int((NR - 1) / n); v[round, $1] = $c; rounds = round + 1 }
      END { for (r = 0; r < rounds; r++) if (v[r, 0] > 0) print v[r, i] / v[r, 0] }' "$work/results" | median)"
    printf '    %-28s %9.3f  (x%.2f of the first build, same round)\n' "${names[column - 2]}" "$value" "$ratio"
  done
done
