# Sourced first by the share benchmarks, with the arguments they settled on:
# the benchmark runs again, whole and with those arguments, in a network
# namespace of its own, and goes on there with its loopback up.
if [[ "${LUMASPIRE_IN_NETNS:-}" != 1 ]]; then
  exec unshare -n env LUMASPIRE_IN_NETNS=1 bash "${BASH_SOURCE[1]}" "$@"
fi
ip link set lo up
