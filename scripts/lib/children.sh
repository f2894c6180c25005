# Ending what a script started, sourced by the run scripts. The children run
# in process groups of their own (set -m), so a signal meant for the script
# reaches only the script, which then ends them here in its own order.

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
    sleep 0.1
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
