#!/usr/bin/env bash
# Time from Share (the share program started) to the room's first decoded
# frame (aiortc receiving), median of ROUNDS runs, for a native screen:
#   x11 moving       a private 1920x1080 Xvfb whose screen changes colour
#                    ten times a second
#   sway moving      a private headless sway on which a square changes ten
#                    times a second, through the portal, with a restore
#                    token kept from a first share
#   sway still       the same on a still screen: the wlroots portal sends
#                    nothing until something changes, so after STILL_WAIT s
#                    the screen changes once and the time after it is given
#   gnome moving     mutter headless with a planted restore token
#   gnome still      the same on a still screen
# Beside each, the time the capture took to open (the share's own
# "capturing" line): the rest is the room's answer, the media connection
# and the first encode, alike for every row.
# Runs in a private network namespace with only loopback.
# Usage: first_frame.sh [rounds] [build dir]
set -euo pipefail
usage="$(cat <<'USAGE'
usage: bash bench/share/first_frame.sh [rounds] [build dir]
Time from starting the share program to the room's first decoded frame
(aiortc receiving), median of ROUNDS runs (default 5): on a private Xvfb
through X11, and through the screen-cast portal on a private headless sway
and on mutter headless, each with a restore token, on a moving and on a
still screen, in a private network namespace.
Environment:
  ROWS        the rows (default "x11-moving sway-moving sway-still
              gnome-moving gnome-still")
  STILL_WAIT  seconds a still screen is left still (default 5)
USAGE
)"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/usage.sh" "$@"
numbers_then_folders 1 1 "$@"
rounds="${1:-5}"
build="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
source "$(dirname "${BASH_SOURCE[0]}")/private_network.sh" "$rounds" "$build"
work="$(mktemp -d)"
testing="$build/platform/dxgi/testing"
still_wait="${STILL_WAIT:-5}"
cleanup() {
  [[ -n "${DESKTOP_PID:-}" ]] && kill "$DESKTOP_PID" 2> /dev/null
  [[ -n "${changer:-}" ]] && kill "$changer" 2> /dev/null
  [[ -n "${xvfb:-}" ]] && kill "$xvfb" 2> /dev/null
  wait
  [[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }

# start_screen ROW: the screen for ROW; sets share_env.
start_screen() {
  case "$1" in
    x11-*)
      Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1920x1080x24 > "$work/xvfb.out" 2> "$work/xvfb.log" &
      xvfb=$!
      for _ in $(seq 200); do [[ -s "$work/xvfb.out" ]] && break; sleep 0.05; done
      (while sleep 0.05; do
         for colour in '#20c040' '#c04020'; do DISPLAY=":$(head -1 "$work/xvfb.out")" xsetroot -solid "$colour" 2> /dev/null; sleep 0.1; done
       done) &
      changer=$!
      share_env=(env -u WAYLAND_DISPLAY DISPLAY=":$(head -1 "$work/xvfb.out")" XDG_CONFIG_HOME="$work/config")
      ;;
    *)
      local args=() line
      [[ "$1" == gnome-* ]] && args+=(--gnome --token-file "$work/token")
      [[ "$1" == *-moving ]] && args+=(--moving)
      coproc DESKTOP { exec "$testing/wayland-test-desktop" "${args[@]}" 2> "$work/desktop.log"; }
      share_env=(env -u DISPLAY XDG_CONFIG_HOME="$work/config")
      while read -r -t 60 line <&"${DESKTOP[0]}"; do
        [[ "$line" == ready ]] && break
        share_env+=("$line")
      done
      [[ "$line" == ready ]] || { echo "the Wayland desktop did not start:"; cat "$work/desktop.log"; exit 1; }
      rm -rf "$work/config"
      if [[ -f "$work/token" ]]; then
        mkdir -p "$work/config/Lumaspire"
        cp "$work/token" "$work/config/Lumaspire/screen-choice-token"
      fi
      ;;
  esac
}
stop_screen() {
  if [[ -n "${changer:-}" ]]; then
    kill "$changer"; wait "$changer" || true; changer=
    kill "$xvfb"; wait "$xvfb" || true; xvfb=
  fi
  if [[ -n "${DESKTOP_PID:-}" ]]; then
    eval "exec ${DESKTOP[1]}>&-"; wait "$DESKTOP_PID" || true; DESKTOP_PID=
  fi
}

# share_once ROW: one share until the room's first decoded frame; prints
# the seconds from the start to it ("none" when none came), and for a still
# screen, after a space, the seconds from the one change to it.
share_once() {
  "$build/tools/room/room" --port 0 --code 123456 --receiver aiortc --view 1920x1080 \
    > "$work/room.out" 2> "$work/room.log" &
  local room=$! address share t0 t1 changed=""
  for _ in $(seq 200); do grep -q listening "$work/room.out" && break; sleep 0.05; done
  address="$(awk '/listening/ { print $3 }' "$work/room.out")"
  t0="$(now)"
  "${share_env[@]}" "$build/tools/share/share" "$address" --code 123456 --source native --audio off \
    --seconds 60 2> "$work/share.log" &
  share=$!
  t1=""
  local deadline=$((SECONDS + 40))
  while ((SECONDS < deadline)); do
    if grep -q "aiortc decodes track" "$work/room.log"; then t1="$(now)"; break; fi
    if [[ "$1" == *-still && -z "$changed" ]] && awk -v t0="$t0" -v w="$still_wait" -v n="$(now)" 'BEGIN { exit !(n - t0 >= w) }'; then
      echo paint >&"${DESKTOP[1]}"; read -r _ <&"${DESKTOP[0]}"; changed="$(now)"
    fi
    [[ -d /proc/$share ]] || break
    sleep 0.01
  done
  kill -INT "$share" 2> /dev/null; wait "$share" || true
  kill -INT "$room"; wait "$room" || true
  # When the capture was open, by the share's own clock.
  local open
  open="$(awk '/\] capturing / { match($0, /[0-9]+\.[0-9]+/); print substr($0, RSTART, RLENGTH); exit }' "$work/share.log")"
  if [[ -z "$t1" ]]; then echo "none - ${open:--}"; return; fi
  if [[ -n "$changed" ]]; then
    awk -v b="$t1" -v c="$changed" -v o="${open:--}" 'BEGIN { printf "none-before-change %.3f %s\n", b - c, o }'
  else
    awk -v a="$t0" -v b="$t1" -v o="${open:--}" 'BEGIN { printf "%.3f - %s\n", b - a, o }'
  fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int((NR + 1) / 2)]; else printf "-" }'; }

for row in ${ROWS:-x11-moving sway-moving sway-still gnome-moving gnome-still}; do
  start_screen "$row"
  # sway's first share asks the chooser and keeps the token the next use.
  [[ "$row" == sway-* ]] && share_once "$row" > /dev/null
  : > "$work/times"
  for _ in $(seq "$rounds"); do share_once "$row" >> "$work/times"; done
  stop_screen
  if grep -q "^none-before-change" "$work/times"; then
    printf "%-13s no frame in %s s of a still screen (%s of %s runs); after one change: %s s (median)\n" "$row" \
      "$still_wait" "$(grep -c "^none-before-change" "$work/times")" "$rounds" \
      "$(awk '/^none-before-change/ { print $2 }' "$work/times" | median)"
  fi
  if grep -q '^[0-9]' "$work/times"; then
    printf "%-13s Share to the first decoded frame: %s s median (%s)\n" "$row" \
      "$(grep '^[0-9]' "$work/times" | awk '{ print $1 }' | median)" \
      "$(grep '^[0-9]' "$work/times" | awk '{ print $1 }' | tr '\n' ' ' | sed 's/ $//')"
  fi
  if grep -q '^none ' "$work/times"; then
    printf "%-13s %s of %s runs decoded no frame in 40 s\n" "$row" "$(grep -c '^none ' "$work/times")" "$rounds"
  fi
  printf "%-13s of which the capture's opening (Share to the share's \"capturing\" line): %s s median\n" "$row" \
    "$(awk '$3 != "-" { print $3 }' "$work/times" | median)"
done
