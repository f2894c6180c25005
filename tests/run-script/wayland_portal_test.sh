#!/usr/bin/env bash
# What the run command says on a Wayland desktop that lacks the screen-cast
# portal or the backend for its desktop, from the system's data folders
# made up here: a line that names exactly what is missing, nothing when all
# is there; X11 forced, or no WAYLAND_DISPLAY, is not a Wayland session.
# Usage: wayland_portal_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$source_dir/scripts/lib/wayland.sh"
failed=0

# data_dir NAME PIECE...: a data folder holding the portal's pieces named:
# "portal" (its D-Bus service) and backends (gnome, kde, wlr).
data_dir() {
  local dir="$work/$1" piece
  shift
  mkdir -p "$dir/dbus-1/services" "$dir/xdg-desktop-portal/portals"
  for piece in "$@"; do
    if [[ "$piece" == portal ]]; then
      touch "$dir/dbus-1/services/org.freedesktop.portal.Desktop.service"
    else
      touch "$dir/xdg-desktop-portal/portals/$piece.portal"
    fi
  done
  echo "$dir"
}

# expect WHAT DESKTOP DATA_DIRS LINE: portal_missing_line's output is LINE.
expect() {
  local said
  said="$(XDG_CURRENT_DESKTOP="$2" XDG_DATA_DIRS="$3" portal_missing_line)"
  if [[ "$said" != "$4" ]]; then
    echo "FAIL $1: said '$said', expected '$4'"
    failed=1
  fi
}
tail_text="which is not installed: install it as the desktop's packages are installed, then log in again"
all="$(data_dir all portal gnome kde wlr)"
none="$(data_dir none)"
portal_only="$(data_dir portal-only portal)"
wlr_only="$(data_dir wlr-only wlr)"
expect "sway with everything" sway "$all" ""
expect "GNOME with everything, in the second folder" ubuntu:GNOME "$none:$all" ""
expect "sway without anything" sway "$none" \
  "this Wayland desktop (sway) lets programs share its screen through xdg-desktop-portal and xdg-desktop-portal-wlr, $tail_text"
expect "sway without its backend" sway "$portal_only" \
  "this Wayland desktop (sway) lets programs share its screen through xdg-desktop-portal-wlr, $tail_text"
expect "KDE with only another backend" KDE "$portal_only:$wlr_only" \
  "this Wayland desktop (KDE) lets programs share its screen through xdg-desktop-portal-kde, $tail_text"
expect "GNOME without the portal" GNOME "$(data_dir gnome-only gnome)" \
  "this Wayland desktop (GNOME) lets programs share its screen through xdg-desktop-portal, $tail_text"
expect "an unknown desktop with the portal" Mystery "$portal_only" ""
expect "an unnamed desktop without it" "" "$none" \
  "this Wayland desktop (unnamed) lets programs share its screen through xdg-desktop-portal, $tail_text"

session() { env -u WAYLAND_DISPLAY -u LUMASPIRE_CAPTURE "$@" bash -c "source '$source_dir/scripts/lib/wayland.sh'; wayland_session"; }
session WAYLAND_DISPLAY=wayland-1 || { echo "FAIL WAYLAND_DISPLAY is a Wayland session"; failed=1; }
session WAYLAND_DISPLAY=wayland-1 LUMASPIRE_CAPTURE=portal || { echo "FAIL the portal forced"; failed=1; }
! session WAYLAND_DISPLAY=wayland-1 LUMASPIRE_CAPTURE=x11 || { echo "FAIL X11 forced is no Wayland session"; failed=1; }
! session DISPLAY=:0 || { echo "FAIL DISPLAY alone is no Wayland session"; failed=1; }
exit "$failed"
