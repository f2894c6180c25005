# Sound for the run scripts, sourced after children.sh by a script that sets
# work (its work folder): whether there is sound to share, and an output of
# the run's own for the room's page. The share captures the default output;
# were the room's page to play into that output too, the share would carry
# the room's own sound back into itself, louder every round.

# The environment that sends a browser's sound to the room's own output.
room_sound=()

# sound_output: whether a sound server (PulseAudio, or PipeWire's) answers
# and has an output whose sound the share can capture; when not, says why
# in one line.
sound_output() {
  if ! default_output; then
    echo "no sound server answers here (PulseAudio or PipeWire): sharing without sound"
    return 1
  fi
  if [[ -z "$default_sink" ]]; then
    echo "the sound server here has no output (no sink) whose sound could be shared: sharing without sound"
    return 1
  fi
}

# default_output: asks the sound server for its default output, the one the
# share captures, and sets default_sink to its name (empty when it has none);
# fails when no server answers.
default_output() {
  default_sink=""
  waited timeout 5 env LC_ALL=C pactl info >"$work/sound-server" 2>&1 || return 1
  default_sink="$(sed -n 's/^Default Sink: //p' "$work/sound-server")"
  [[ "$default_sink" != "(null)" && "$default_sink" != "@DEFAULT_SINK@" ]] || default_sink=""
}

# room_output: makes a silent output (a null sink) of the run's own on the
# sound server, for the room's page to play into, and sets room_sound to the
# environment that sends a browser's sound there. It goes with the run,
# also when the script is killed (the watcher undoes it). When it can't be
# made, or the share would not carry this computer's sound beside it, says
# why in one line and fails: then the share goes without sound, and the
# room plays none.
room_output() {
  local turn="" status=0
  # Runs started at once take turns: one run's outputs coming and going
  # between another's steps would make that one's checks say what did not
  # happen. A turn not had in 20 s is gone without.
  { exec {turn}<"${BASH_SOURCE[0]}"; } 2>/dev/null || turn=""
  [[ -z "$turn" ]] || waited flock -w 20 "$turn" || true
  room_output_in_turn || status=$?
  [[ -z "$turn" ]] || exec {turn}<&-
  return "$status"
}

room_output_in_turn() {
  local mark="${work##*.}" shared shared_name room
  room_sound=()
  # The default as it is now, in this run's turn: another run may have
  # changed it since.
  default_output || true
  shared="$default_sink"
  if [[ -z "$shared" ]]; then
    echo "the sound server here has no output now (no sink) whose sound could be shared: sharing without sound," \
      "and the room plays none"
    return 1
  fi
  output_facts "$shared"
  shared_name="$output_description"
  if [[ -n "$output_run" && "$output_run" != "$mark" ]]; then
    # Another run's output, which goes when that run ends: the server's
    # default would then be this run's own room output, whose sound would
    # come back into the share.
    echo "the sound server's default output is another run's, \"$shared_name\", which goes when that run ends:" \
      "sharing without sound, and the room plays none"
    return 1
  fi
  # Noted before they exist, so that no ending comes between.
  undo_later "source $(printf %q "${BASH_SOURCE[0]}") && own_outputs_remove $mark"
  if ! own_output lumaspire-room "Lumaspire test room" "$mark" lumaspire.capture=never; then
    ((!interrupted)) || return 1
    echo "can't make an output of the room's own on the sound server ($(head -n 1 "$work/own-output")):" \
      "sharing without sound, and the room plays none, which would otherwise come back into the share from" \
      "the room's page"
    return 1
  fi
  room="$made_output"
  default_output || true
  if [[ "$default_sink" != "$shared" ]] && ! output_named "$shared"; then
    # The server removed the output that was its default: a stand-in it
    # keeps only while it has no other (PulseAudio's dummy output, from
    # module-always-sink). An output of the run's own takes the stand-in's
    # place first, so the server makes that its default and moves what
    # plays there; the room's output follows. Both gone, the stand-in comes
    # back as the default.
    local stand_in="$shared_name"
    own_outputs_remove "$mark"
    if own_output lumaspire-share "Lumaspire share" "$mark"; then
      shared="$made_output"
      shared_name="Lumaspire share"
      own_output lumaspire-room "Lumaspire test room" "$mark" lumaspire.capture=never && room="$made_output"
      default_output || true
      [[ "$default_sink" != "$shared" ]] ||
        echo "the sound server removed its only output, \"$stand_in\", when the room's own output came" \
          "(a stand-in it keeps only while it has no other): until the run ends, this computer's sound plays" \
          "into an output of the run's own, \"Lumaspire share\", which the share carries; then" \
          "\"$stand_in\" comes back"
    fi
  fi
  # A default other than the output the share would carry: were it the
  # room's own output, the share would capture the room's sound, and the
  # person's programs play into silence. Said as it is.
  if [[ -z "$default_sink" || "$default_sink" != "$shared" ]]; then
    output_facts "$default_sink"
    own_outputs_remove "$mark"
    if [[ -z "$default_sink" ]]; then
      echo "the sound server has no default output now (it was \"$shared_name\"): sharing without sound, and" \
        "the room plays none"
    elif [[ "$default_sink" == "$room" ]]; then
      echo "the sound server made the room's own output its default (not \"$shared_name\"): sharing without" \
        "sound, which would otherwise come back into the share from the room's page"
    elif [[ -n "$output_run" && "$output_run" != "$mark" ]]; then
      echo "the sound server's default output became another run's, \"$output_description\", not" \
        "\"$shared_name\", which goes when that run ends: sharing without sound, and the room plays none"
    else
      echo "the sound server's default output became \"$output_description\", not \"$shared_name\", while" \
        "the room's own output was made: sharing without sound, and the room plays none"
    fi
    return 1
  fi
  room_sound=(PULSE_SINK="$room")
}

# output_facts NAME: sets output_description to how the sound server
# describes output NAME to a person (its name when it gives none) and
# output_run to the mark of the run that made it (empty when no run did).
output_facts() {
  local facts=()
  output_description="$1"
  output_run=""
  [[ -n "$1" ]] || return 0
  waited timeout 5 env LC_ALL=C pactl list sinks >"$work/sinks" 2>/dev/null || return 0
  mapfile -t facts < <(awk -v name="$1" '
    /^[^ \t]/ { if (found) exit; mine = 0 }
    $1 == "Name:" { mine = ($2 == name) }
    mine && $1 == "Description:" { sub(/^[ \t]*Description: /, ""); description = $0; found = 1 }
    mine && $1 == "lumaspire.run" { run = $3; gsub(/"/, "", run) }
    END { print description; print run }' "$work/sinks")
  [[ -z "${facts[0]:-}" ]] || output_description="${facts[0]}"
  output_run="${facts[1]:-}"
}

# own_output NAME DESCRIPTION MARK: makes a null sink on the sound server,
# named NAME (NAME-2, NAME-3... while another output has that name: the
# server keeps what it learns of an output by its name, so each run reuses
# one) and described as DESCRIPTION for a person who sees it in the sound
# settings, with the property lumaspire.run=MARK by which the run's outputs
# are found again. Sets made_output to its name; fails with the server's
# words in $work/own-output. A fourth argument, name=value, is one more
# property: the room's output has lumaspire.capture=never, so that a share
# is never offered it to capture (the room's sound would come back).
own_output() {
  local base="$1" description="$2" ours="lumaspire.run=$3${4:+ $4}" name="$1" number=1 module="" properties
  made_output=""
  while output_named "$name"; do name="$base-$((++number))"; done
  # A server that can't read the description's quotes gets the output
  # without it; one that reads no quotes at all, with the mark alone.
  for properties in "\"device.description='$description' $ours\"" "\"$ours\"" "lumaspire.run=$3"; do
    if waited timeout 5 env LC_ALL=C pactl load-module module-null-sink "sink_name=$name" \
      "sink_properties=$properties" >"$work/own-output" 2>&1; then
      read -r module <"$work/own-output" || true
      break
    fi
    ((!interrupted)) || return 1
  done
  [[ "$module" =~ ^[0-9]+$ ]] || return 1
  # Two runs at once may take the same free name: the server renames the
  # later one's output.
  waited timeout 5 env LC_ALL=C pactl list sinks >"$work/sinks" 2>/dev/null || true
  made_output="$(awk -v module="$module" '$1 == "Name:" { name = $2 } $1 == "Owner" && $3 == module { print name; exit }' \
    "$work/sinks")"
  [[ -n "$made_output" ]] || made_output="$name"
}

# output_named NAME: whether the sound server has an output NAME.
output_named() {
  waited timeout 5 env LC_ALL=C pactl list short sinks >"$work/sinks" 2>/dev/null || return 1
  awk -v name="$1" '$2 == name { found = 1 } END { exit !found }' "$work/sinks"
}

# own_outputs_remove MARK: removes the outputs that own_output made with MARK.
own_outputs_remove() {
  local module
  for module in $(timeout 5 env LC_ALL=C pactl list short modules 2>/dev/null |
                  awk -v mark="lumaspire.run=$1" '$2 == "module-null-sink" && ($0 " ") ~ (mark "[\"[:space:]]") { print $1 }'); do
    timeout 5 pactl unload-module "$module" >/dev/null 2>&1 || true
  done
}
