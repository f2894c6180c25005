# What the run command needs to know of a Wayland session. Sourced.

# wayland_session: whether this is a Wayland session the window and the
# share use: WAYLAND_DISPLAY set, unless LUMASPIRE_CAPTURE=x11 asks for X11.
wayland_session() {
  [[ -n "${WAYLAND_DISPLAY:-}" && "${LUMASPIRE_CAPTURE:-}" != x11 ]]
}

# portal_backend: the screen-cast portal's backend for XDG_CURRENT_DESKTOP
# (gnome, kde or wlr), nothing for a desktop this does not know.
portal_backend() {
  local desktop
  IFS=: read -r -a desktops <<<"${XDG_CURRENT_DESKTOP:-}"
  for desktop in "${desktops[@]}"; do
    case "${desktop,,}" in
      gnome | ubuntu | unity | pantheon) echo gnome; return ;;
      kde) echo kde; return ;;
      sway | wlroots | hyprland | river | wayfire | labwc | hikari | dwl) echo wlr; return ;;
    esac
  done
}

# in_data_dirs PATH: whether PATH is under one of the system's data folders
# (XDG_DATA_DIRS, by default /usr/local/share and /usr/share).
in_data_dirs() {
  local dir
  IFS=: read -r -a dirs <<<"${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
  for dir in "${dirs[@]}"; do
    [[ -z "$dir" || ! -e "$dir/$1" ]] || return 0
  done
  return 1
}

# portal_missing_line: one line naming what this Wayland desktop lacks to
# let a program share its screen (the portal, its backend for the desktop),
# nothing when both are there. Installing them is the desktop's business.
portal_missing_line() {
  local missing=() backend
  in_data_dirs dbus-1/services/org.freedesktop.portal.Desktop.service || missing+=(xdg-desktop-portal)
  backend="$(portal_backend)"
  if [[ -n "$backend" ]]; then
    in_data_dirs "xdg-desktop-portal/portals/$backend.portal" || missing+=("xdg-desktop-portal-$backend")
  fi
  ((${#missing[@]} > 0)) || return 0
  local what="${missing[*]}"
  echo "this Wayland desktop (${XDG_CURRENT_DESKTOP:-unnamed}) lets programs share its screen through ${what// / and }," \
    "which is not installed: install it as the desktop's packages are installed, then log in again"
}
