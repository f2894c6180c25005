/*
 * Wraps the POSIX socket calls under Winsock-style names and returns std::expected carrying the
 * failure's errno. Addresses go through to_sockaddr on the way in and from_sockaddr on the way
 * out. The datagram calls report failures as base::IoError. send and recv return the bare
 * ErrorCode, so a caller can test it with is_would_block before turning it into an IoError with
 * io_error.
 */
#include "platform/winsock/socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/winsock/socket_address.h"

namespace platform::winsock {
namespace {

// Reads errno at once, so it must be called straight after the failing system call.
base::IoError last_io_error() { return io_error(errno); }

}  // namespace

// errno is per thread, so this is the calling thread's last failure.
ErrorCode wsa_get_last_error() { return errno; }

base::IoError io_error(ErrorCode code) { return base::IoError::from_errno(code); }

// EINTR counts too: an interrupted call is retried like one that would block.
bool is_would_block(ErrorCode code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

std::expected<NativeSocket, base::IoError> wsa_socket_udp(const base::SocketAddress& family_of) {
    const int family = family_of.is_v6() ? AF_INET6 : AF_INET;
    // SOCK_CLOEXEC keeps the descriptor from being inherited across exec. The address only chooses
    // the family; nothing is bound.
    const int socket = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket < 0) return std::unexpected(last_io_error());
    return socket;
}

void closesocket(NativeSocket socket) { (void)::close(socket); }

std::expected<void, base::IoError> bind(NativeSocket socket, const base::SocketAddress& address) {
    sockaddr_storage storage{};
    const unsigned length = to_sockaddr(address, storage);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&storage), length) != 0) return std::unexpected(last_io_error());
    return {};
}

std::expected<void, base::IoError> connect(NativeSocket socket, const base::SocketAddress& address) {
    sockaddr_storage storage{};
    const unsigned length = to_sockaddr(address, storage);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&storage), length) != 0) return std::unexpected(last_io_error());
    return {};
}

std::expected<base::SocketAddress, base::IoError> getsockname(NativeSocket socket) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
        return std::unexpected(last_io_error());
    }
    auto address = from_sockaddr(reinterpret_cast<sockaddr*>(&storage), size);
    // Reached when the socket belongs to another family, such as a Unix socket.
    if (!address) return std::unexpected(io_error(EAFNOSUPPORT));
    return *address;
}

std::expected<void, base::IoError> setsockopt(NativeSocket socket, SocketOption option, int value) {
    // Every option other than ReceiveBuffer sets the send buffer.
    const int name = option == SocketOption::ReceiveBuffer ? SO_RCVBUF : SO_SNDBUF;
    if (::setsockopt(socket, SOL_SOCKET, name, &value, sizeof value) != 0) return std::unexpected(last_io_error());
    return {};
}

std::expected<std::size_t, base::IoError> sendto(NativeSocket socket, std::span<const std::uint8_t> datagram,
                                                 const base::SocketAddress& to) {
    sockaddr_storage storage{};
    const unsigned length = to_sockaddr(to, storage);
    // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising SIGPIPE.
    const ssize_t sent =
        ::sendto(socket, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&storage), length);
    if (sent < 0) return std::unexpected(last_io_error());
    return static_cast<std::size_t>(sent);
}

std::expected<ReceivedFrom, base::IoError> recvfrom(NativeSocket socket, std::span<std::uint8_t> buffer) {
    sockaddr_storage storage{};
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &storage;
    message.msg_namelen = sizeof storage;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // recvfrom would cut a long datagram short without a word: recvmsg's
    // MSG_TRUNC flag is the only sign of it.
    const ssize_t n = ::recvmsg(socket, &message, MSG_DONTWAIT);
    // With MSG_DONTWAIT, an empty queue fails here with EAGAIN even on a blocking socket; waiting
    // is left to wsa_poll_readable.
    if (n < 0) return std::unexpected(last_io_error());
    ReceivedFrom received;
    // Without MSG_TRUNC among the call's flags, n is the number of bytes copied, at most
    // buffer.size(). A 3000-byte datagram read into 2000 bytes gives length 2000 with truncated
    // set, and the rest of that datagram is discarded.
    received.length = static_cast<std::size_t>(n);
    received.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    // A source that cannot be read leaves received.source default-constructed; the receive itself
    // still succeeds.
    if (auto source = from_sockaddr(reinterpret_cast<sockaddr*>(&storage), message.msg_namelen)) {
        received.source = *source;
    }
    return received;
}

std::expected<bool, base::IoError> wsa_poll_readable(NativeSocket socket, std::optional<base::Duration> timeout) {
    // ppoll, not the socket's receive time-out: that one rounds up to the
    // kernel's timer tick, several milliseconds late for a 1 ms wait.
    timespec wait{};
    if (timeout) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count();
        // A negative timeout becomes zero, a poll that returns at once. As an example, 1.5 ms
        // splits into tv_sec 0 and tv_nsec 1'500'000.
        if (ns < 0) ns = 0;
        wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    pollfd readable{socket, POLLIN, 0};
    // Without a timeout a null pointer is passed, which waits until the socket is ready or a
    // signal interrupts the wait.
    const int ready = ::ppoll(&readable, 1, timeout ? &wait : nullptr, nullptr);
    if (ready < 0) return std::unexpected(last_io_error());
    // Any reported event counts, an error condition included; in that case the next recvfrom
    // returns that error.
    return ready > 0;
}

std::expected<std::size_t, ErrorCode> send(NativeSocket socket, std::span<const char> data) {
    const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    // errno is returned raw, not as an IoError, and it stays set for wsa_get_last_error.
    if (sent < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(sent);
}

std::expected<std::size_t, ErrorCode> recv(NativeSocket socket, std::span<char> buffer) {
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (got < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(got);
}

std::expected<void, base::IoError> shutdown(NativeSocket socket, ShutdownHow) {
    // Closes only the sending direction: the peer reads end of stream while this side can still
    // receive.
    if (::shutdown(socket, SHUT_WR) != 0) return std::unexpected(last_io_error());
    return {};
}

}  // namespace platform::winsock
