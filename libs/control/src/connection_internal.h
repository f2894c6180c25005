#pragma once
// What the library's own code (secure connection, test room) may do to a
// connection beyond its public operations.
#include <cstdint>
#include <span>

#include "control/connection.h"
#include "tls/tls_stream.h"

namespace control::detail {

struct ConnectionAccess {
    static tls::TlsStream& stream(ControlConnection& connection);
    // Raw bytes, for a room that misbehaves on purpose.
    static asio::awaitable<bool> write_bytes(ControlConnection& connection, std::span<const std::uint8_t> bytes);
    // Closes TCP at once, without close_notify.
    static void abort(ControlConnection& connection);
};

}  // namespace control::detail
