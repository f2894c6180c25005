/*
 * Turns TCP keep-alive on or off for a socket and bounds how long sent data may stay
 * unacknowledged, each through setsockopt. Keep-alive times go to the kernel in whole seconds,
 * rounded up and never below one, while the retransmission bound goes in milliseconds. Each call
 * stops at the first option the system refuses and returns that errno as a base::IoError.
 */
#include "platform/winsock/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace platform::winsock {
namespace {

// Unanswered probes before the connection is dropped; fixed here, not taken from KeepAliveValues.
constexpr int kProbes = 10;

std::expected<void, base::IoError> set_int(NativeSocket socket, int level, int name, int value) {
    if (::setsockopt(socket, level, name, &value, sizeof value) != 0) {
        return std::unexpected(base::IoError::from_errno(errno));
    }
    return {};
}

// Rounds up to whole seconds with a floor of one: 1500 ms gives (1500 + 999) / 1000 = 2, while 0
// or any negative count is first raised to 1, giving 1. The result is capped at INT_MAX, the most
// an int option holds.
int whole_seconds(std::chrono::milliseconds time) {
    const auto seconds = (std::max<std::chrono::milliseconds::rep>(time.count(), 1) + 999) / 1000;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(seconds, std::numeric_limits<int>::max()));
}

}  // namespace

std::expected<void, base::IoError> set_keepalive_vals(NativeSocket socket, const KeepAliveValues& values) {
    // Turning off clears only SO_KEEPALIVE; idle time, interval and probe count stay as they were
    // set before.
    if (!values.on) return set_int(socket, SOL_SOCKET, SO_KEEPALIVE, 0);
    // Times and probe count are set before keep-alive itself is switched on, so a failure here
    // leaves keep-alive as it was.
    if (auto set = set_int(socket, IPPROTO_TCP, TCP_KEEPIDLE, whole_seconds(values.time)); !set) return set;
    if (auto set = set_int(socket, IPPROTO_TCP, TCP_KEEPINTVL, whole_seconds(values.interval)); !set) return set;
    if (auto set = set_int(socket, IPPROTO_TCP, TCP_KEEPCNT, kProbes); !set) return set;
    return set_int(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
}

std::expected<void, base::IoError> set_max_retransmit_time(NativeSocket socket, std::chrono::milliseconds time) {
    // Milliseconds go in unrounded; a negative count becomes 0 and anything past INT_MAX is held
    // at INT_MAX.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(time.count(), 0, std::numeric_limits<int>::max());
    return set_int(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(ms));
}

}  // namespace platform::winsock
