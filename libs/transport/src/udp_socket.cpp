#include "transport/udp_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <platform/winsock/socket_address.h>

#include <cerrno>
#include <chrono>
#include <limits>

namespace transport {
namespace {

constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

base::IoError last_error() { return base::IoError::from_errno(errno); }

base::SocketAddress unspecified_like(const base::SocketAddress& address) {
    base::SocketAddress any;
    any.family = address.family;
    any.port = 0;
    return any;
}

}  // namespace

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        receive_timeout_ = other.receive_timeout_;
    }
    return *this;
}

std::expected<base::SocketAddress, base::IoError> local_ip_toward(const base::SocketAddress& room_ip) {
    int family = room_ip.is_v6() ? AF_INET6 : AF_INET;
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return std::unexpected(last_error());
    auto close_fd = [&] { ::close(fd); };

    sockaddr_storage storage{};
    unsigned length = platform::winsock::to_sockaddr(unspecified_like(room_ip), storage);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        auto error = last_error();
        close_fd();
        return std::unexpected(error);
    }
    base::SocketAddress target = room_ip;
    target.port = 9;
    length = platform::winsock::to_sockaddr(target, storage);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        auto error = last_error();
        close_fd();
        return std::unexpected(error);
    }
    socklen_t size = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
        auto error = last_error();
        close_fd();
        return std::unexpected(error);
    }
    close_fd();
    auto local = platform::winsock::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), size);
    if (!local) return std::unexpected(base::IoError::from_errno(EAFNOSUPPORT));
    local->port = 0;
    return *local;
}

std::expected<UdpSocket, base::IoError> udp_socket(const base::SocketAddress& address) {
    int fd = ::socket(address.is_v6() ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return std::unexpected(last_error());
    UdpSocket socket(fd);
    // The kernel caps both at its own limits; a refusal is no reason to fail.
    int size = kSocketBufferBytes;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_storage storage{};
    unsigned length = platform::winsock::to_sockaddr(address, storage);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) return std::unexpected(last_error());
    return socket;
}

std::expected<base::SocketAddress, base::IoError> UdpSocket::local_address() const {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return std::unexpected(last_error());
    auto local = platform::winsock::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), size);
    if (!local) return std::unexpected(base::IoError::from_errno(EAFNOSUPPORT));
    return *local;
}

std::expected<void, base::IoError> UdpSocket::send_to(std::span<const uint8_t> datagram,
                                                      const base::SocketAddress& to) const {
    sockaddr_storage storage{};
    unsigned length = platform::winsock::to_sockaddr(to, storage);
    if (::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&storage), length) <
        0)
        return std::unexpected(last_error());
    return {};
}

std::expected<void, base::IoError> UdpSocket::set_receive_timeout(std::optional<base::Duration> timeout) const {
    receive_timeout_ = timeout;
    return {};
}

std::expected<Received, base::IoError> UdpSocket::receive(std::span<uint8_t> buffer) const {
    sockaddr_storage storage{};
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &storage;
    message.msg_namelen = sizeof storage;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // The wait is ppoll's, not the socket's receive time-out: that one rounds
    // up to the kernel's timer tick, several milliseconds late for a 1 ms wait.
    timespec wait{};
    if (receive_timeout_) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*receive_timeout_).count();
        if (ns < 0) ns = 0;
        wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    pollfd readable{fd_, POLLIN, 0};
    int ready = ::ppoll(&readable, 1, receive_timeout_ ? &wait : nullptr, nullptr);
    if (ready < 0) return std::unexpected(last_error());
    if (ready == 0) return std::unexpected(base::IoError::from_errno(EAGAIN));
    // Linux truncates a long datagram without a word; MSG_TRUNC in the flags
    // is the only sign of it.
    ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    if (n < 0) return std::unexpected(last_error());
    Received received;
    received.length = static_cast<size_t>(n);
    received.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    if (auto source = platform::winsock::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), message.msg_namelen)) received.source = *source;
    return received;
}

}  // namespace transport
