/*
 * Exercises the socket wrappers on loopback: UDP datagrams in both families, truncation, waits and
 * would-block, buffer sizes and errno mapping. It also covers TCP send, recv and shutdown on a
 * pair connected with the system's own calls. Sockets bind to port 0, and getsockname reports the
 * port the kernel chose. Failures are checked by their errno, both as an IoError and as the bare
 * ErrorCode.
 */
#include "platform/winsock/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::winsock {
namespace {

using namespace std::chrono_literals;

// Port 0 lets bind have the kernel pick a free port.
const base::SocketAddress kLoopback = base::SocketAddress::v4(127, 0, 0, 1, 0);

// Uses EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
// void.
NativeSocket bound_udp(const base::SocketAddress& address = kLoopback) {
    auto socket = wsa_socket_udp(address);
    EXPECT_TRUE(socket.has_value());
    EXPECT_TRUE(bind(*socket, address).has_value());
    return *socket;
}

// Gives -1 when getsockopt fails.
int int_option(NativeSocket socket, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(socket, level, name, &value, &length);
    return value;
}

TEST(UdpSocketCalls, DatagramsGoBothWaysWithTheirSource) {
    for (const auto& loopback : {kLoopback, *base::SocketAddress::parse("::1", 0)}) {
        const NativeSocket receiver = bound_udp(loopback);
        const NativeSocket sender = bound_udp(loopback);
        // getsockname reports the port the kernel chose, which is the address datagrams are sent
        // to.
        const auto to = getsockname(receiver).value();
        const auto from = getsockname(sender).value();
        EXPECT_EQ(to.family, loopback.family);
        EXPECT_NE(to.port, 0);
        EXPECT_EQ(::fcntl(receiver, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);  // not inherited

        const std::vector<std::uint8_t> datagram{1, 2, 3, 4, 5};
        EXPECT_EQ(sendto(sender, datagram, to).value(), datagram.size());
        ASSERT_TRUE(wsa_poll_readable(receiver, 1s).value());
        std::vector<std::uint8_t> buffer(2000);
        const auto got = recvfrom(receiver, buffer).value();
        EXPECT_EQ(got.length, datagram.size());
        EXPECT_FALSE(got.truncated);
        // The source recvfrom reports is the sender's bound address, port included.
        EXPECT_EQ(got.source, from);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 5), datagram);
        closesocket(receiver);
        closesocket(sender);
    }
}

// A 3000-byte datagram goes into a 2000-byte buffer. The first receive is cut at 2000 and flagged,
// and the next receive gets the following datagram whole, not the rest of the first.
TEST(UdpSocketCalls, ALongDatagramComesBackTruncatedAndTheNextWhole) {
    const NativeSocket receiver = bound_udp();
    const NativeSocket sender = bound_udp();
    const auto to = getsockname(receiver).value();
    const std::vector<std::uint8_t> big(3000, 7), small(100, 9);
    ASSERT_TRUE(sendto(sender, big, to).has_value());
    ASSERT_TRUE(sendto(sender, small, to).has_value());
    std::vector<std::uint8_t> buffer(2000);
    ASSERT_TRUE(wsa_poll_readable(receiver, 1s).value());
    const auto first = recvfrom(receiver, buffer).value();
    EXPECT_TRUE(first.truncated);
    EXPECT_EQ(first.length, buffer.size());
    const auto second = recvfrom(receiver, buffer).value();
    EXPECT_FALSE(second.truncated);
    EXPECT_EQ(second.length, small.size());
    closesocket(receiver);
    closesocket(sender);
}

TEST(UdpSocketCalls, WaitsEndByTimeOrDatagramAndAnEmptyQueueWouldBlock) {
    const NativeSocket socket = bound_udp();
    std::vector<std::uint8_t> buffer(2000);
    const auto start = std::chrono::steady_clock::now();
    // Nothing is sent, so the wait runs to its timeout and must last at least 2 ms.
    EXPECT_FALSE(wsa_poll_readable(socket, 2ms).value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2ms);
    EXPECT_FALSE(wsa_poll_readable(socket, -5ms).value());  // a time already past: no wait
    // recvfrom never blocks: an empty queue gives WouldBlock with EAGAIN.
    const auto nothing = recvfrom(socket, buffer);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error().kind, base::IoErrorKind::WouldBlock);
    EXPECT_EQ(nothing.error().os_error, EAGAIN);
    closesocket(socket);
}

TEST(UdpSocketCalls, BufferSizesAreSetOrCappedWithoutAnError) {
    const NativeSocket socket = bound_udp();
    const int before = int_option(socket, SOL_SOCKET, SO_RCVBUF);
    // Linux keeps at most its own limit (doubled for its bookkeeping) and
    // says nothing about it.
    ASSERT_TRUE(setsockopt(socket, SocketOption::ReceiveBuffer, 4 * 1024 * 1024).has_value());
    ASSERT_TRUE(setsockopt(socket, SocketOption::SendBuffer, 4 * 1024 * 1024).has_value());
    EXPECT_GT(int_option(socket, SOL_SOCKET, SO_RCVBUF), 0);
    ASSERT_TRUE(setsockopt(socket, SocketOption::ReceiveBuffer, 4096).has_value());
    // Linux reports back twice the size asked for, so a request for 4096 reads as 8192.
    EXPECT_EQ(int_option(socket, SOL_SOCKET, SO_RCVBUF), 2 * 4096);
    // The default size differs from that, so the read-back shows the call took effect.
    EXPECT_NE(before, 2 * 4096);
    ASSERT_TRUE(setsockopt(socket, SocketOption::SendBuffer, 8192).has_value());
    EXPECT_EQ(int_option(socket, SOL_SOCKET, SO_SNDBUF), 2 * 8192);
    closesocket(socket);
}

TEST(UdpSocketCalls, FailuresAreTheSystemsErrors) {
    // kInvalidSocket makes every call fail with EBADF, number 9.
    auto refused = bind(kInvalidSocket, kLoopback);
    ASSERT_FALSE(refused.has_value());
    // The error's text is strerror's, with the number appended.
    EXPECT_EQ(base::to_string(refused.error()), "Bad file descriptor (os error 9)");
    EXPECT_EQ(connect(kInvalidSocket, kLoopback).error().os_error, EBADF);
    EXPECT_EQ(getsockname(kInvalidSocket).error().os_error, EBADF);
    EXPECT_EQ(setsockopt(kInvalidSocket, SocketOption::SendBuffer, 1).error().os_error, EBADF);
    EXPECT_EQ(sendto(kInvalidSocket, std::vector<std::uint8_t>(4), kLoopback).error().os_error, EBADF);
    std::vector<std::uint8_t> buffer(10);
    EXPECT_EQ(recvfrom(kInvalidSocket, buffer).error().os_error, EBADF);
    // A descriptor closed after use fails the same way as one never opened.
    const NativeSocket closed = bound_udp();
    closesocket(closed);
    EXPECT_EQ(recvfrom(closed, buffer).error().os_error, EBADF);
    // Routing toward the broadcast address needs a permission a plain socket lacks.
    const NativeSocket plain = bound_udp(base::SocketAddress::v4(0, 0, 0, 0, 0));
    // EACCES, number 13, comes from connecting toward broadcast without SO_BROADCAST set.
    EXPECT_EQ(base::to_string(connect(plain, base::SocketAddress::v4(255, 255, 255, 255, 9)).error()),
              "Permission denied (os error 13)");
    closesocket(plain);
}

// A connected TCP pair on loopback, made with the system's own calls.
struct TcpPair {
    int client = -1;
    int server = -1;
    // Binds to port 0 so the kernel chooses; the getsockname below reads the chosen port back into
    // address for connect.
    TcpPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // connect runs while the sockets still block, and with a backlog of 1 the kernel completes
        // it before accept is called.
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ::fcntl(client, F_SETFL, O_NONBLOCK);
        ::fcntl(server, F_SETFL, O_NONBLOCK);
    }
    // Closes only the ends still open; a test that closes one itself sets it to -1.
    ~TcpPair() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

TEST(StreamSocketCalls, SendRecvAndShutdownOfTheSendingDirection) {
    TcpPair pair;
    ASSERT_GE(pair.server, 0);
    char buffer[16] = {};
    // Nothing there yet: a retryable error, also left as the thread's last one.
    auto empty = recv(pair.server, buffer);
    ASSERT_FALSE(empty.has_value());
    EXPECT_TRUE(is_would_block(empty.error()));
    EXPECT_EQ(wsa_get_last_error(), empty.error());

    const char hello[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(send(pair.client, hello).value(), sizeof hello);
    // After this shutdown the server reads the five bytes, then 0 for end of stream.
    ASSERT_TRUE(shutdown(pair.client, ShutdownHow::Send).has_value());
    std::string got;
    // Retries for up to about a second at 1 ms steps, because the data and the end of stream
    // arrive asynchronously.
    for (int tries = 0; tries < 1000; ++tries) {
        auto read = recv(pair.server, buffer);
        if (read && *read == 0) break;  // the client's end of the stream
        if (read) got.append(buffer, *read);
        if (!read) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got, "hello");
    // The other direction stays open.
    EXPECT_EQ(send(pair.server, hello).value(), sizeof hello);
}

// The server end is closed, so the client's first sends only fill buffers. The peer's reset then
// turns later sends into EPIPE or ECONNRESET, and MSG_NOSIGNAL keeps that from raising SIGPIPE,
// which would end the test process.
TEST(StreamSocketCalls, SendingToAClosedPeerIsAnErrorNotASignal) {
    TcpPair pair;
    ::close(pair.server);
    pair.server = -1;
    // 64 KiB blocks fill the send buffer quickly, so the failure shows up within the retries.
    const std::vector<char> block(64 * 1024, 'x');
    std::optional<ErrorCode> failed;
    for (int tries = 0; tries < 100 && !failed; ++tries) {
        auto sent = send(pair.client, block);
        // Would-block only means the buffer is full, not the failure this test waits for, so such
        // sends are retried.
        if (!sent && !is_would_block(sent.error())) failed = sent.error();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(failed.has_value());  // the process is still here: no SIGPIPE
    EXPECT_TRUE(*failed == EPIPE || *failed == ECONNRESET) << *failed;
    EXPECT_TRUE(io_error(*failed).kind == base::IoErrorKind::BrokenPipe ||
                io_error(*failed).kind == base::IoErrorKind::ConnectionReset);
}

TEST(SocketErrors, CodesTurnIntoTheirKindsAndTexts) {
    struct Case {
        ErrorCode code;
        base::IoErrorKind kind;
        bool retry;
    };
    // EINTR has no kind of its own (Other), yet is_would_block counts it as retryable.
    const Case cases[] = {
        {ECONNRESET, base::IoErrorKind::ConnectionReset, false},
        {ECONNABORTED, base::IoErrorKind::ConnectionAborted, false},
        {EPIPE, base::IoErrorKind::BrokenPipe, false},
        {ETIMEDOUT, base::IoErrorKind::TimedOut, false},
        {EAGAIN, base::IoErrorKind::WouldBlock, true},
        {EINTR, base::IoErrorKind::Other, true},
        {ECONNREFUSED, base::IoErrorKind::ConnectionRefused, false},
    };
    // Each code keeps its number and strerror's text in the IoError.
    for (const auto& c : cases) {
        const base::IoError error = io_error(c.code);
        EXPECT_EQ(error.kind, c.kind) << c.code;
        EXPECT_EQ(error.os_error, c.code);
        EXPECT_EQ(error.message, std::strerror(c.code));
        EXPECT_EQ(is_would_block(c.code), c.retry) << c.code;
    }
}

}  // namespace
}  // namespace platform::winsock
