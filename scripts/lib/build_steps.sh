#!/usr/bin/env bash
# Reads what a Ninja build says and shows only how far it is: on a terminal
# one line, rewritten in place; elsewhere (a log, a pipe) a line at the start
# and at every tenth of the steps. The rest (the compiler's words) is left to
# the build's log.
[[ -t 1 ]] && terminal=1 || terminal=0
# A build ended (a Ctrl-C to the run command, which ends the build) leaves
# the line of its steps open, after the terminal's ^C: this outlives the
# build to end it, once what it reads has ended.
trap '' INT TERM
# Debian's default awk, mawk, reads a pipe in blocks: the line would lag
# behind the build, then jump. Told it is interactive, it reads line by line;
# other awks read what comes as it comes, and take no such option.
interactive=()
[[ "$(awk -W version 2>&1)" != mawk* ]] || interactive=(-W interactive)
# usage: build_steps.sh [FIRST]: FIRST is said before the build's first step
# (what it does meanwhile); on a terminal it is the line's start, ended with
# it, so a Ctrl-C before any step leaves its ^C on a line of its own too.
exec awk "${interactive[@]}" -v terminal="$terminal" -v first="${1:-}" '
  BEGIN {
    tenth = -1
    if (first != "") {
      if (terminal) {
        printf "%s", first
        shown = 1
      } else {
        print first
      }
      fflush()
    }
  }
  /^\[[0-9]+\/[0-9]+\] / {
    split(substr($1, 2, length($1) - 2), step, "/")
    done = step[1] + 0
    total = step[2] + 0
    if (done == 0) next  # a step of its own before the build (CMake re-checking its file lists)
    if (terminal) {
      printf "\rbuilding: %d of %d steps", done, total
      shown = 1
    } else if (int(done * 10 / total) > tenth) {
      tenth = int(done * 10 / total)
      printf "building: %d of %d steps\n", done, total
    }
    fflush()
  }
  END { if (shown) print "" }'
