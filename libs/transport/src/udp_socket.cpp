/*
 * Wraps a platform datagram socket and returns every failure as base::IoError. udp_socket opens,
 * enlarges buffers and binds; the UdpSocket it returns owns the descriptor, sends, and receives
 * only after a readiness poll bounded by the stored timeout. local_ip_toward uses a throwaway
 * socket to ask the system which local address it would route from toward a peer.
 */
#include "transport/udp_socket.h"

#include <platform/winsock/socket.h>

#include <utility>

namespace transport {
namespace {

namespace winsock = platform::winsock;

constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

// Same address family as the given address, with port 0 so that the system picks any free port.
base::SocketAddress unspecified_like(const base::SocketAddress& address) {
    base::SocketAddress any;
    any.family = address.family;
    any.port = 0;
    return any;
}

// Closes the descriptor on every return path of local_ip_toward, the failing ones included.
struct ClosedAtEnd {
    winsock::NativeSocket fd;
    ~ClosedAtEnd() { winsock::closesocket(fd); }
};

}  // namespace

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) winsock::closesocket(fd_);
}

// Takes over other's descriptor and leaves -1 in its place, so that only one object ever closes
// it.
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) winsock::closesocket(fd_);
        fd_ = std::exchange(other.fd_, -1);
        receive_timeout_ = other.receive_timeout_;
    }
    return *this;
}

std::expected<base::SocketAddress, base::IoError> local_ip_toward(const base::SocketAddress& room_ip) {
    auto opened = winsock::wsa_socket_udp(room_ip);
    if (!opened) return std::unexpected(opened.error());
    const ClosedAtEnd socket{*opened};

    if (auto bound = winsock::bind(socket.fd, unspecified_like(room_ip)); !bound) return std::unexpected(bound.error());
    base::SocketAddress target = room_ip;
    target.port = 9;
    // Connecting a datagram socket sends nothing; it makes the system pick a route and a source
    // address, which getsockname then reports. The port is cleared because only the address is
    // wanted.
    if (auto connected = winsock::connect(socket.fd, target); !connected) return std::unexpected(connected.error());
    auto local = winsock::getsockname(socket.fd);
    if (!local) return std::unexpected(local.error());
    local->port = 0;
    return *local;
}

std::expected<UdpSocket, base::IoError> udp_socket(const base::SocketAddress& address) {
    auto opened = winsock::wsa_socket_udp(address);
    if (!opened) return std::unexpected(opened.error());
    UdpSocket socket(*opened);
    // The kernel caps both at its own limits; a refusal is no reason to fail.
    (void)winsock::setsockopt(socket.fd_, winsock::SocketOption::ReceiveBuffer, kSocketBufferBytes);
    (void)winsock::setsockopt(socket.fd_, winsock::SocketOption::SendBuffer, kSocketBufferBytes);
    // If bind fails, the UdpSocket's destructor closes the descriptor on the way out.
    if (auto bound = winsock::bind(socket.fd_, address); !bound) return std::unexpected(bound.error());
    return socket;
}

std::expected<base::SocketAddress, base::IoError> UdpSocket::local_address() const {
    return winsock::getsockname(fd_);
}

std::expected<void, base::IoError> UdpSocket::send_to(std::span<const uint8_t> datagram,
                                                      const base::SocketAddress& to) const {
    if (auto sent = winsock::sendto(fd_, datagram, to); !sent) return std::unexpected(sent.error());
    return {};
}

// Only records the timeout for later receive calls; it sets no socket option and always succeeds.
std::expected<void, base::IoError> UdpSocket::set_receive_timeout(std::optional<base::Duration> timeout) const {
    receive_timeout_ = timeout;
    return {};
}

std::expected<std::optional<Received>, base::IoError> UdpSocket::receive(std::span<uint8_t> buffer) const {
    auto waited = winsock::wsa_poll_readable(fd_, receive_timeout_);
    if (!waited) return std::unexpected(waited.error());
    // Nothing came: the usual end of an idle wait, many times a second. No
    // receive, and no error, whose text the system would look up each time.
    if (!*waited) return std::nullopt;
    // Reached only after the poll reports data, so this read does not wait. A datagram longer than
    // buffer comes back flagged as truncated, as the 3000-byte send into 2000 bytes in the tests
    // shows.
    auto got = winsock::recvfrom(fd_, buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    Received received;
    received.length = got->length;
    received.source = got->source;
    received.truncated = got->truncated;
    return received;
}

}  // namespace transport
