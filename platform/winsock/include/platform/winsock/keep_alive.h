#pragma once
// Noticing a peer that vanished (switched off, cable pulled) on a TCP
// connection, as the control connection's socket asks for it: keep-alive
// values (WSAIoctl SIO_KEEPALIVE_VALS) and a bound on how long sent data may
// stay unacknowledged (TCP_MAXRT). The system then ends the connection and
// the next read or write on it fails.
#include <base/io_error.h>

#include <chrono>
#include <expected>

#include "platform/winsock/socket.h"

namespace platform::winsock {

struct KeepAliveValues {
    bool on = true;
    std::chrono::milliseconds time{0};      // idle time before the first probe
    std::chrono::milliseconds interval{0};  // between unanswered probes
};

// Linux counts in whole seconds (rounded up, at least 1) and gives up after
// ten unanswered probes, as Windows does.
[[nodiscard]] std::expected<void, base::IoError> set_keepalive_vals(NativeSocket socket,
                                                                    const KeepAliveValues& values);

// Over TCP_USER_TIMEOUT, which also bounds the keep-alive probes.
[[nodiscard]] std::expected<void, base::IoError> set_max_retransmit_time(NativeSocket socket,
                                                                         std::chrono::milliseconds time);

}  // namespace platform::winsock
