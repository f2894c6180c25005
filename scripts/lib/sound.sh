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
# made, says so in one line and fails: then the share goes without sound.
room_output() {
  local name="lumaspire-room-$$" module="" shared="$default_sink"
  room_sound=()
  # Noted before it exists, so that no ending comes between.
  undo_later "source $(printf %q "${BASH_SOURCE[0]}") && room_output_remove $name"
  # Named for a person who sees it in the sound settings; a server that
  # can't read the name's quotes gets the output without it.
  for described in "sink_properties=\"device.description='Lumaspire test room'\"" ""; do
    if waited timeout 5 env LC_ALL=C pactl load-module module-null-sink "sink_name=$name" ${described:+"$described"} \
      >"$work/room-output" 2>&1; then
      read -r module <"$work/room-output" || true
      break
    fi
    ((!interrupted)) || return 1
  done
  if [[ ! "$module" =~ ^[0-9]+$ ]]; then
    echo "can't make an output of the room's own on the sound server ($(head -n 1 "$work/room-output")):" \
      "sharing without sound, which would otherwise come back into the share from the room's page"
    return 1
  fi
  # A server that makes the new output its default would have the share
  # capture the room's sound, and the person's programs play into silence.
  if ! default_output || [[ "$default_sink" != "$shared" ]]; then
    room_output_remove "$name"
    echo "the sound server made the room's own output its default (not $shared): sharing without sound," \
      "which would otherwise come back into the share from the room's page"
    return 1
  fi
  room_sound=(PULSE_SINK="$name")
}

# room_output_remove NAME: removes the output NAME that room_output made.
room_output_remove() {
  local module
  for module in $(timeout 5 env LC_ALL=C pactl list short modules 2>/dev/null |
                  awk -v arg="sink_name=$1" '$2 == "module-null-sink" && (" " $0 " ") ~ ("[[:space:]]" arg "[[:space:]]") { print $1 }'); do
    timeout 5 pactl unload-module "$module" >/dev/null 2>&1 || true
  done
}
