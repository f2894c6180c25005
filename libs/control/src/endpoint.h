#pragma once
// The room's address as Asio's TCP endpoint and back.
#include <asio/ip/tcp.hpp>

#include "base/socket_address.h"

namespace control {

asio::ip::tcp::endpoint to_endpoint(const base::SocketAddress& address);
base::SocketAddress from_endpoint(const asio::ip::tcp::endpoint& endpoint);

}  // namespace control
