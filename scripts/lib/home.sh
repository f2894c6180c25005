# The person's home left as found, sourced by the run scripts after their
# work folder is made: what the programs a run starts would keep in the home
# on their own goes in the run's work folder instead. Only the window's
# settings (its client.json) stay, on purpose.

# keep_home_as_found: exports, for every child from here on:
# - the cache folder (Mesa's shader cache; GLib's runtime folder, dconf's,
#   where no XDG_RUNTIME_DIR is set; fontconfig's);
# - where no XDG_RUNTIME_DIR is set, PulseAudio's runtime folder: its
#   clients would link ~/.config/pulse/<machine id>-runtime to a folder in
#   the temporary folder, the run's. A sound server the person runs that way
#   has that link already: its folder is used, so the server is still found;
# - where the home holds no PulseAudio cookie, the one its clients make.
# Sets home_given to the env arguments that give a later run of its own the
# settings as they were before.
keep_home_as_found() {
  local pulse="${XDG_CONFIG_HOME:-$HOME/.config}/pulse" id name
  home_given=()
  for name in XDG_CACHE_HOME PULSE_RUNTIME_PATH PULSE_COOKIE; do
    if [[ -v "$name" ]]; then home_given+=("$name=${!name}"); else home_given+=(-u "$name"); fi
  done
  export XDG_CACHE_HOME="$work/cache"
  if [[ -z "${XDG_RUNTIME_DIR:-}" && -z "${PULSE_RUNTIME_PATH:-}" ]]; then
    id="$(cat /var/lib/dbus/machine-id /etc/machine-id 2>/dev/null | head -n 1)" || true
    id="${id:-$HOSTNAME}"  # as PulseAudio names it
    if [[ -d "$pulse/$id-runtime" ]]; then
      PULSE_RUNTIME_PATH="$(readlink -f "$pulse/$id-runtime")"
    else
      PULSE_RUNTIME_PATH="$work/pulse"
    fi
    export PULSE_RUNTIME_PATH
  fi
  if [[ -z "${PULSE_COOKIE:-}" && ! -e "$pulse/cookie" && ! -e "$HOME/.pulse-cookie" ]]; then
    export PULSE_COOKIE="$work/pulse-cookie"
  fi
}
