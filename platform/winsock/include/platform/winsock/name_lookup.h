#pragma once
// The system resolver (getaddrinfo): a host name and port to the socket
// addresses of stream sockets of any address family, in the resolver's
// order. Blocks until the resolver answers.
#include <base/io_error.h>
#include <base/socket_address.h>

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace platform::winsock {

// The resolver's own failure (the name is unknown, no server answered...),
// with its text (gai_strerror).
struct ResolverError {
    std::string text;
};

// A failure of the system underneath the resolver is an I/O error.
using LookupError = std::variant<base::IoError, ResolverError>;

// Addresses of families other than IPv4 and IPv6 are left out.
[[nodiscard]] std::expected<std::vector<base::SocketAddress>, LookupError> getaddrinfo(const std::string& host,
                                                                                     std::uint16_t port);

}  // namespace platform::winsock
