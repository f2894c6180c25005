#pragma once
// Conversions between SocketAddress and the system's socket addresses.
#include <asio/ip/tcp.hpp>
#include <sys/socket.h>

#include <optional>

#include "control/socket_address.h"

namespace control {

std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t length);
std::optional<SocketAddress> parse_ip_address(const std::string& text, std::uint16_t port);
asio::ip::tcp::endpoint to_endpoint(const SocketAddress& address);
SocketAddress from_endpoint(const asio::ip::tcp::endpoint& endpoint);

}  // namespace control
