#pragma once
// The socket calls the media session and the control connection make, shaped
// like Winsock's. A failed call gives the calling thread's last socket error
// (WSAGetLastError) as an I/O error, or, where the caller must tell a
// retryable error from the others, as its code. Implemented over BSD
// sockets: a socket is never inherited by a child process and sending never
// raises SIGPIPE.
#include <base/io_error.h>
#include <base/socket_address.h>
#include <base/time.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

namespace platform::winsock {

// The socket as the system numbers it (SOCKET).
using NativeSocket = int;
inline constexpr NativeSocket kInvalidSocket = -1;  // INVALID_SOCKET

// A socket error code as the system numbers it.
using ErrorCode = int;

// The calling thread's last socket error (WSAGetLastError).
ErrorCode wsa_get_last_error();

// The code as an I/O error: its kind, the number and the system's text.
base::IoError io_error(ErrorCode code);

// The call found nothing to do without waiting, or was interrupted
// (WSAEWOULDBLOCK, WSAEINTR): try again once the socket is ready.
bool is_would_block(ErrorCode code);

// WSASocketW with the address's family (AF_INET or AF_INET6), SOCK_DGRAM,
// IPPROTO_UDP, no protocol information, group 0, WSA_FLAG_OVERLAPPED and
// WSA_FLAG_NO_HANDLE_INHERIT.
[[nodiscard]] std::expected<NativeSocket, base::IoError> wsa_socket_udp(const base::SocketAddress& family_of);

// Errors are of no use to a caller that is done with the socket.
void closesocket(NativeSocket socket);

[[nodiscard]] std::expected<void, base::IoError> bind(NativeSocket socket, const base::SocketAddress& address);
[[nodiscard]] std::expected<void, base::IoError> connect(NativeSocket socket, const base::SocketAddress& address);
// An address of a family other than IPv4 or IPv6 is an address-family error.
[[nodiscard]] std::expected<base::SocketAddress, base::IoError> getsockname(NativeSocket socket);

enum class SocketOption {
    ReceiveBuffer,  // SOL_SOCKET, SO_RCVBUF
    SendBuffer,     // SOL_SOCKET, SO_SNDBUF
};

// The system may keep a smaller value than asked for (Linux caps the buffer
// sizes at its own limits) without an error.
[[nodiscard]] std::expected<void, base::IoError> setsockopt(NativeSocket socket, SocketOption option, int value);

// sendto: the bytes sent.
[[nodiscard]] std::expected<std::size_t, base::IoError> sendto(NativeSocket socket,
                                                               std::span<const std::uint8_t> datagram,
                                                               const base::SocketAddress& to);

struct ReceivedFrom {
    std::size_t length = 0;
    base::SocketAddress source;
    // Longer than the buffer (WSAEMSGSIZE): the buffer holds its start, the
    // rest is lost. Linux says so only in recvmsg's MSG_TRUNC flag.
    bool truncated = false;
};

// recvfrom without waiting: would block when no datagram is queued.
[[nodiscard]] std::expected<ReceivedFrom, base::IoError> recvfrom(NativeSocket socket, std::span<std::uint8_t> buffer);

// WSAPoll on one socket for reading: true once a datagram (or an error) is
// there to be read, false when `timeout` passed first; none waits without
// end. The wait is as fine as the system's clock allows, not rounded to a
// timer tick.
[[nodiscard]] std::expected<bool, base::IoError> wsa_poll_readable(NativeSocket socket,
                                                                   std::optional<base::Duration> timeout);

// send and recv on a non-blocking stream socket: the bytes sent or read (0
// from recv: the peer ended the stream), or the error's code, which is also
// left as the thread's last socket error.
[[nodiscard]] std::expected<std::size_t, ErrorCode> send(NativeSocket socket, std::span<const char> data);
[[nodiscard]] std::expected<std::size_t, ErrorCode> recv(NativeSocket socket, std::span<char> buffer);

enum class ShutdownHow {
    Send,  // SD_SEND
};

[[nodiscard]] std::expected<void, base::IoError> shutdown(NativeSocket socket, ShutdownHow how);

}  // namespace platform::winsock
