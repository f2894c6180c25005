#pragma once
// From a room address to a connected, handshaken TLS 1.3 control connection.
//
// The room's certificate is not checked at all: the room proves itself by
// pairing, which mixes the 32 bytes exported from this very TLS session into
// the key exchange, so pairing fails across two different sessions.
#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "control/connection.h"
#include "control/control_error.h"
#include "control/room_address.h"
#include "base/socket_address.h"

namespace control {

// An IP address is used as it stands; a name is looked up (any family) on a
// worker thread so the caller's executor keeps running. IPv4 addresses come
// first. A lookup failure is Unreachable with the resolver's error.
asio::awaitable<std::expected<std::vector<base::SocketAddress>, ControlError>> resolve_room(RoomAddress address);

// Every IPv4 address before every IPv6 address, each family in its given order.
std::vector<base::SocketAddress> order_addresses(std::vector<base::SocketAddress> addresses);

struct OpenedConnection {
    ControlConnection connection;
    base::SocketAddress room;                    // the TCP peer address
    std::array<std::uint8_t, 32> binding;  // exported keying material
};

// Tries each address in turn (no time limit of its own), turns on
// TCP_NODELAY, runs the TLS 1.3 handshake (server name: the host when it is a
// DNS name or an IP address, else "lumaspire"), exports the binding and starts
// the connection's reader on the current executor.
asio::awaitable<std::expected<OpenedConnection, ControlError>> open_connection(std::vector<base::SocketAddress> addresses,
                                                                              std::string host,
                                                                              ConnectionLimits limits = {});

}  // namespace control
