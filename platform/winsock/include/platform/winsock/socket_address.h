#pragma once
// Socket addresses in the form the socket calls take (sockaddr_in,
// sockaddr_in6 inside a sockaddr_storage), made from and read into
// base::SocketAddress.
#include <base/socket_address.h>

#include <cstddef>
#include <optional>

struct sockaddr;
struct sockaddr_storage;

namespace platform::winsock {

// Fills `out` and returns the length to pass with it.
unsigned to_sockaddr(const base::SocketAddress& address, sockaddr_storage& out);

// None for a family other than IPv4 and IPv6, or a length too short for it.
std::optional<base::SocketAddress> from_sockaddr(const sockaddr* address, std::size_t length);

}  // namespace platform::winsock
