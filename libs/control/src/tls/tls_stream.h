#pragma once
// One TLS stream over a non-blocking TCP socket, shared by a reader and a
// writer on the same executor. Every call into OpenSSL is one non-blocking
// step taken under the stream's lock; waits for the socket happen outside it,
// so a reader waiting for data never holds up a writer.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/io_error.h"
#include "base/time.h"
#include "tls/openssl.h"

namespace control::tls {

enum class Role { Client, Server };

struct StepResult {
    int ret = 0;
    int error = SSL_ERROR_NONE;  // SSL_get_error
    platform::winsock::ErrorCode socket_error = 0;  // the thread's last socket error after the step
    unsigned long first_error = 0;  // the first queued OpenSSL error, if any
};

class TlsStream {
public:
    // Takes a connected socket; makes it non-blocking.
    TlsStream(asio::ip::tcp::socket socket, SSL_CTX* ctx, Role role);

    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    asio::ip::tcp::socket& socket() { return socket_; }
    SSL* ssl() { return ssl_.get(); }
    Role role() const { return role_; }

    // One non-blocking step on the stream, under the lock.
    template <typename Op>
    StepResult step(Op&& op) {
        std::lock_guard lock(mutex_);
        return finish_step(op(ssl_.get()));
    }

private:
    StepResult finish_step(int ret);

    asio::ip::tcp::socket socket_;
    SslPtr ssl_;
    Role role_;
    std::mutex mutex_;
};

enum class Readiness { Ready, TimedOut, Failed };

// Waits until the socket is readable or writable, until `deadline` if given.
// Failed on a socket error or cancellation.
asio::awaitable<Readiness> wait_ready(TlsStream& stream, asio::socket_base::wait_type type,
                                      std::optional<base::Instant> deadline);

// The handshake; the error text on failure ("tls handshake eof" when the peer
// closes during it).
asio::awaitable<std::expected<void, std::string>> handshake(TlsStream& stream);

// 32 bytes of keying material with the pairing label and no context.
std::expected<std::array<std::uint8_t, 32>, std::string> export_binding(TlsStream& stream);

// Reads exactly out.size() bytes. The end of the stream is an unexpected end
// of file: "early eof" after the peer's close_notify, the TLS layer's own
// text when TCP ended without one.
asio::awaitable<std::expected<void, base::IoError>> read_exact(TlsStream& stream, std::span<std::uint8_t> out);

// Hands every byte to TLS and sends every record. Fails on an I/O error, or
// when the deadline has passed while the work still has to wait.
asio::awaitable<bool> write_all(TlsStream& stream, std::span<const std::uint8_t> bytes, base::Instant deadline);

// Queues close_notify unless one went out already, sends it and shuts down
// TCP's sending direction, giving up silently at the deadline.
asio::awaitable<void> close_notify_and_shutdown(TlsStream& stream, base::Instant deadline);

}  // namespace control::tls
