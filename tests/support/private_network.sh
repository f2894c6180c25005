#!/bin/sh
# Runs a command with only loopback up, in a network namespace of its own;
# with --processes also as the first process of PID and mount namespaces of
# its own (with its own /proc), so that whatever it leaves running ends with
# it. Root makes the namespaces directly; anyone else in a user namespace of
# their own, where they are root, as the real-peer tests do.
# Usage: private_network.sh [--processes] COMMAND [ARG...]
set -e
namespaces="--net"
if [ "$1" = --processes ]; then
  namespaces="--fork --pid --net --mount --mount-proc"
  shift
fi
[ "$(id -u)" -eq 0 ] || namespaces="--user --map-root-user $namespaces"
# Where they can't be made (for an ordinary user, on a system without user
# namespaces), one line says why, not unshare's words alone.
if ! said=$(unshare $namespaces true 2>&1); then
  hint=""
  [ "$(id -u)" -eq 0 ] || hint=": as an ordinary user it needs user namespaces (kernel.unprivileged_userns_clone)"
  echo "FAILED: this test runs in namespaces of its own, which can't be made here ($(echo "$said" | paste -sd ' '))$hint"
  exit 1
fi
exec unshare $namespaces sh -c 'ip link set lo up && exec "$@"' sh "$@"
