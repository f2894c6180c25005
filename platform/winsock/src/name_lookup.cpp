/*
 * Resolves a host name or address text through the system resolver to socket addresses carrying
 * the given port. A failure comes back either as an errno-based IoError or as the resolver's own
 * message.
 */
#include "platform/winsock/name_lookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/winsock/socket_address.h"

namespace platform::winsock {

std::expected<std::vector<base::SocketAddress>, LookupError> getaddrinfo(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for stream sockets gives one entry per address instead of one per socket type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    // EAI_SYSTEM means the cause is in errno, not in the resolver's status code.
    if (status == EAI_SYSTEM) return std::unexpected(LookupError{base::IoError::from_errno(errno)});
    if (status != 0) return std::unexpected(LookupError{ResolverError{gai_strerror(status)}});
    std::vector<base::SocketAddress> addresses;
    for (addrinfo* a = list; a; a = a->ai_next) {
        // Entries of families other than IPv4 and IPv6 are skipped, so a successful lookup can
        // still yield an empty vector.
        if (auto address = from_sockaddr(a->ai_addr, a->ai_addrlen)) addresses.push_back(*address);
    }
    ::freeaddrinfo(list);
    return addresses;
}

}  // namespace platform::winsock
