#!/usr/bin/env bash
# Whole-share CPU: the share program sends the synthetic source (fitted into
# the room's 1920x1080 view: 1728x1080) at the normal preset (15 fps,
# 3000 kbps, VP8 cpu_used 8) to the test room with aiortc receiving, for each
# scenario; prints the share process's user+system CPU over the run in % of
# one core, and the "media" thread's own share: over the run and in its median
# second (with nothing to send, the static scenario's median second is the
# thread idle). Two scenarios share a real screen instead: the same 1080p
# page of scrolling text (a line each 60th of a second) on a private Xvfb
# through X11 (x11-text) and on a private headless sway through the
# screen-cast portal (portal-text); the display server's and the portal's
# own CPU are printed beside ours, not counted in it, and with both, the
# ratio of ours. Runs in a private network namespace with only loopback.
# Usage: whole_share.sh [seconds] [build dir]
set -euo pipefail
usage="$(cat <<'USAGE'
usage: bash bench/share/whole_share.sh [seconds] [build dir]
The share program's CPU per synthetic scenario: it shares each for SECONDS
(default 60) to the test room with aiortc receiving, in a private network
namespace, and prints the share process's CPU in % of one core and its
"media" thread's, over the run and in its median second.
Scenarios x11-text and portal-text share the same scrolling text page on a
private 1920x1080 Xvfb through X11 and on a private headless sway through
the screen-cast portal; the display server's and the portal's CPU are
printed beside, and with both, the ratio of the share's CPU.
Environment:
  SCENARIOS  the scenarios (default "static scroll video"; also x11-text
             and portal-text)
USAGE
)"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/usage.sh" "$@"
numbers_then_folders 1 1 "$@"
seconds="${1:-60}"
build="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
source "$(dirname "${BASH_SOURCE[0]}")/private_network.sh" "$seconds" "$build"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ticks="$(getconf CLK_TCK)"

# user+system ticks of a process or thread, from its stat line.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1"; }

testing="$build/platform/dxgi/testing"

# A screen for the native scenarios: sets share_env (what the share needs
# in its environment) and server_cpu (a command printing the display
# server's and the portal's processor time in ticks so far).
start_x11_text() {
  Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1920x1080x24 > "$work/xvfb.out" 2> "$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 200); do [[ -s "$work/xvfb.out" ]] && break; sleep 0.05; done
  x_display=":$(head -1 "$work/xvfb.out")"
  coproc SCROLLER { DISPLAY="$x_display" exec "$testing/x11-test-scroller" 2> "$work/scroller.log"; }
  read -r -t 30 ready <&"${SCROLLER[0]}" || true
  [[ "$ready" == ready* ]] || { echo "the X11 scroller did not start:"; cat "$work/scroller.log"; exit 1; }
  share_env=(env -u WAYLAND_DISPLAY DISPLAY="$x_display")
  server_cpu() { echo "$(cpu_ticks /proc/$xvfb/stat) 0"; }
}
stop_x11_text() {
  eval "exec ${SCROLLER[1]}>&-"
  wait "$SCROLLER_PID" || true
  kill "$xvfb"; wait "$xvfb" || true
}
start_portal_text() {
  coproc DESKTOP { exec "$testing/wayland-test-desktop" --scroll 2> "$work/desktop.log"; }
  share_env=(env -u DISPLAY XDG_CONFIG_HOME="$work/config")
  local line
  while read -r -t 60 line <&"${DESKTOP[0]}"; do
    [[ "$line" == ready ]] && break
    share_env+=("$line")
  done
  [[ "$line" == ready ]] || { echo "the Wayland desktop did not start:"; cat "$work/desktop.log"; exit 1; }
  server_cpu() {
    local compositor portal
    echo cpu >&"${DESKTOP[1]}"
    read -r compositor portal <&"${DESKTOP[0]}"
    echo "$((compositor * ticks / 1000000)) $((portal * ticks / 1000000))"
  }
}
stop_portal_text() {
  eval "exec ${DESKTOP[1]}>&-"
  wait "$DESKTOP_PID" || true
}

declare -A share_cpu
for scenario in ${SCENARIOS:-static scroll video}; do
  source_args=(--source synthetic --scenario "$scenario")
  share_env=(env)
  case "$scenario" in
    x11-text | portal-text)
      "start_${scenario/-/_}"
      source_args=(--source native)
      ;;
  esac
  "$build/tools/room/room" --port 0 --code 123456 --receiver aiortc --view 1920x1080 \
    > "$work/room.out" 2> "$work/room.log" &
  room=$!
  for _ in $(seq 600); do grep -q listening "$work/room.out" && break; sleep 0.1; done
  address="$(awk '/listening/ { print $3 }' "$work/room.out")"
  "${share_env[@]}" "$build/tools/share/share" "$address" --code 123456 "${source_args[@]}" \
    --fps 15 --bitrate-kbps 3000 --cpu-used 8 --audio off --seconds $((seconds + 15)) 2> "$work/share.log" &
  share=$!
  # Measure a window that starts once media is up and the first period passed.
  for _ in $(seq 300); do grep -q "media connected" "$work/share.log" && break; [[ -d /proc/$share ]] || break; sleep 0.1; done
  sleep 5
  if [[ ! -d /proc/$share ]]; then
    echo "$scenario: the share ended early:"; tail -5 "$work/share.log"; kill -INT "$room"; wait "$room" || true
    case "$scenario" in x11-text | portal-text) "stop_${scenario/-/_}" ;; esac
    continue
  fi
  media_stat="$(grep -l '^media$' /proc/$share/task/*/comm | head -1 | sed 's/comm$/stat/')"
  media_sched="${media_stat%stat}schedstat"
  p0="$(cpu_ticks /proc/$share/stat)"; m0="$(cpu_ticks "$media_stat")"; t0="$(date +%s.%N)"
  native=0
  [[ "${source_args[1]}" == native ]] && native=1
  ((native)) && read -r d0 q0 < <(server_cpu)
  # The media thread's CPU second by second (schedstat counts nanoseconds):
  # its median second is the thread idle, between the frames it sends.
  : > "$work/media_seconds"
  last="$(awk '{ print $1 }' "$media_sched")"
  for _ in $(seq "$seconds"); do
    sleep 1
    now="$(awk '{ print $1 }' "$media_sched")"
    echo $((now - last)) >> "$work/media_seconds"; last="$now"
  done
  p1="$(cpu_ticks /proc/$share/stat)"; m1="$(cpu_ticks "$media_stat")"; t1="$(date +%s.%N)"
  ((native)) && read -r d1 q1 < <(server_cpu)
  wait "$share" || true
  kill -INT "$room"; wait "$room" || true
  awk -v s="$scenario" -v p=$((p1 - p0)) -v m=$((m1 - m0)) -v hz="$ticks" -v t0="$t0" -v t1="$t1" 'BEGIN {
    wall = t1 - t0; printf "%-7s share process %6.1f %% of one core, media thread %5.2f %%\n", s, 100 * p / hz / wall, 100 * m / hz / wall }'
  share_cpu[$scenario]="$(awk -v p=$((p1 - p0)) -v hz="$ticks" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.2f", 100 * p / hz / (t1 - t0) }')"
  if ((native)); then
    awk -v d=$((d1 - d0)) -v q=$((q1 - q0)) -v hz="$ticks" -v t0="$t0" -v t1="$t1" 'BEGIN {
      wall = t1 - t0; printf "        beside it, not counted: display server %6.1f %%, portal and its backend %5.1f %%\n", 100 * d / hz / wall, 100 * q / hz / wall }'
    "stop_${scenario/-/_}"
  fi
  sort -n "$work/media_seconds" | awk '{ v[NR] = $1 } END { printf "        media thread, median second %.3f %% of one core\n", v[int((NR + 1) / 2)] / 1e7 }'
  grep "stats:" "$work/share.log" | tail -2 | sed 's/^/        /'
done
if [[ -n "${share_cpu[x11-text]:-}" && -n "${share_cpu[portal-text]:-}" ]]; then
  awk -v x="${share_cpu[x11-text]}" -v w="${share_cpu[portal-text]}" 'BEGIN {
    printf "the share process through the portal against X11, same content: %.2fx (goal <= 1.15x)\n", w / x }'
fi
