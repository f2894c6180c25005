# Ending what a script started, sourced by the run scripts. The children run
# in process groups of their own (set -m), so a signal meant for the script
# reaches only the script, which then ends them here in its own order.
# Whatever a script waits for runs in the background and is waited for with
# `wait`, which a trapped signal cuts short: bash runs no trap while a
# foreground command runs, and one that runs in a loop when Ctrl-C comes
# makes bash leave the loop from inside whatever function it is in.

# nap SECONDS: a pause without a child process (read times out on a pipe
# that never has data): nothing to end or to leave behind, and no foreground
# job for Ctrl-C to reach instead of the script.
nap() {
  [[ -n "${nap_fd:-}" ]] || exec {nap_fd}<> <(:)
  read -r -t "$1" -u "$nap_fd" _ || true
}

# waited CMD...: runs CMD in the background and waits for it, so that a
# signal's trap runs at once; CMD is ended when that wait was cut short.
# Returns CMD's status (1 when it was cut short).
waited() {
  local status=0
  "$@" &
  waited_pid=$!
  wait "$waited_pid" || status=$?
  if kill -0 "$waited_pid" 2>/dev/null; then
    end_within 2 "$waited_pid"
    status=1
  fi
  waited_pid=""
  return "$status"
}

# has_ended PID: whether the child has ended, waited for yet or not (a
# child not waited for stays a zombie, which kill -0 still finds). Read by
# the shell itself: a child of its own here could take a Ctrl-C meant for
# the script.
has_ended() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
  [[ "${stat##*) }" == Z* ]]
}

# end_within SECONDS PID...: asks each process (with its process group) to
# stop with SIGINT, waits until all are gone or SECONDS have passed, then
# kills what is left.
end_within() {
  local seconds="$1" pid alive
  shift
  (($#)) || return 0
  for pid in "$@"; do kill -INT -- "-$pid" 2>/dev/null || kill -INT "$pid" 2>/dev/null || true; done
  local deadline=$((SECONDS + seconds))
  while ((SECONDS <= deadline)); do
    alive=0
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    ((alive)) || break
    nap 0.1
  done
  for pid in "$@"; do
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# end_first_then_rest FIRST SECONDS PID...: ends FIRST (when set) within
# SECONDS, so it can say goodbye while the others still run, then the other
# PIDs within 3 s.
end_first_then_rest() {
  local first="$1" seconds="$2" pid rest=()
  shift 2
  [[ -z "$first" ]] || end_within "$seconds" "$first"
  for pid in "$@"; do [[ "$pid" == "$first" ]] || rest+=("$pid"); done
  end_within 3 "${rest[@]}"
}

# end_crash_reporters FOLDER: Chromium starts its crash reporter in a session
# of its own, out of reach of the signals to the browser's process group, and
# the reporter outlives the browser by a second or two (or, stuck, for good).
# Ends, within 2 s, every reporter whose crash database is in FOLDER.
end_crash_reporters() {
  local reporters
  mapfile -t reporters < <(pgrep -f -- "--database=$1/")
  end_within 2 "${reporters[@]}"
}

# A script killed outright (SIGKILL, or its terminal's shell gone) runs no
# trap, and its children, each in a process group of its own, would run on.
# A watcher outlives it: the kernel signals the watcher when the script dies
# (setpriv's parent-death signal), and the watcher then ends the children the
# script recorded, the first one first, as the script itself would have, and
# removes the script's work folder.
children_list=""
children_watcher=""

# watch_children FOLDER: starts the watcher, which keeps its record in the
# script's work FOLDER and removes that folder should the script die; call it
# before starting any child.
watch_children() {
  children_list="$1/children"
  : >"$children_list"
  setpriv --pdeathsig TERM -- bash -c 'source "$1" && watcher_main "$2" "$3" "$4"' watcher \
    "${BASH_SOURCE[0]}" "$$" "$children_list" "$1" </dev/null >/dev/null 2>&1 &
  children_watcher=$!
}

# watched PID...: children the watcher ends should the script die.
watched() { printf '%s\n' "$@" >>"$children_list"; }

# watched_first PID: a child the watcher ends before the others.
watched_first() { printf 'first %s\n' "$1" >>"$children_list"; }

# undo_later LINE: a shell line that undoes what the script made outside its
# work folder (on the sound server, say), run once its children are ended:
# by undo_now, or by the watcher should the script die.
undo_later() { printf '%s\n' "$1" >>"${children_list%/*}/undo"; }

# undo_now: runs what undo_later noted, once.
undo_now() {
  local undo="${children_list%/*}/undo"
  [[ -n "$children_list" && -f "$undo" ]] || return 0
  bash "$undo" </dev/null >/dev/null 2>&1 || true
  rm -f "$undo"
}

# unwatch_all: the script has ended its children itself.
unwatch_all() { [[ -z "$children_list" ]] || : >"$children_list"; }

# stop_watching: the script's own last step, once its children are ended.
stop_watching() {
  [[ -n "$children_watcher" ]] || return 0
  unwatch_all
  rm -f "$children_list"
  kill -TERM "$children_watcher" 2>/dev/null || true
  wait "$children_watcher" 2>/dev/null || true
  children_watcher=""
}

# The watcher itself: SCRIPT is the script's pid, LIST its record, FOLDER its
# work folder. TERM comes from the kernel when the script dies, or from
# stop_watching, which removes LIST first: then there is nothing to do.
watcher_main() {
  local script="$1" list="$2" folder="$3" gone=0 first="" rest=() word pid
  trap 'gone=1' TERM
  # The script may have died before the parent-death signal was armed.
  ((PPID == script)) || gone=1
  while ((!gone)); do
    sleep 1 &
    wait $! || kill $! 2>/dev/null
  done
  while read -r word pid; do
    if [[ "$word" == first ]]; then first="$pid"; else rest+=("$word"); fi
  done < <(cat "$list" 2>/dev/null)
  [[ -f "$list" ]] || return 0
  end_first_then_rest "$first" 5 "${rest[@]}"
  end_crash_reporters "$folder"
  children_list="$list" undo_now
  rm -rf "$folder"
}
