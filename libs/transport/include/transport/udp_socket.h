#pragma once
// The media session's one UDP socket, over BSD sockets.
#include <base/io_error.h>
#include <base/time.h>
#include <base/socket_address.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

namespace transport {

// The local IP address the system routes toward `room_ip` (port ignored): a
// throwaway UDP socket is connected to the room's port 9; nothing is sent.
std::expected<base::SocketAddress, base::IoError> local_ip_toward(const base::SocketAddress& room_ip);

struct Received {
    size_t length = 0;
    base::SocketAddress source;
    bool truncated = false;  // longer than the buffer: the rest is lost
};

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), receive_timeout_(other.receive_timeout_) {}
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return fd_; }
    std::expected<base::SocketAddress, base::IoError> local_address() const;
    std::expected<void, base::IoError> send_to(std::span<const uint8_t> datagram, const base::SocketAddress& to) const;
    // How long receive waits; none waits without end. Not thread-safe: one
    // thread receives.
    std::expected<void, base::IoError> set_receive_timeout(std::optional<base::Duration> timeout) const;
    // The next datagram, or none when none came within the receive time-out.
    [[nodiscard]] std::expected<std::optional<Received>, base::IoError> receive(std::span<uint8_t> buffer) const;

private:
    friend std::expected<UdpSocket, base::IoError> udp_socket(const base::SocketAddress& address);
    explicit UdpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
    // Kept here, not as a socket option: receive waits with ppoll.
    mutable std::optional<base::Duration> receive_timeout_;
};

// A socket bound to `address` (normally the local IP with port 0), with
// 4 MiB send and receive buffers where the system allows them.
std::expected<UdpSocket, base::IoError> udp_socket(const base::SocketAddress& address);

}  // namespace transport
