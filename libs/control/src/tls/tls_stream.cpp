/*
 * Drives a non-blocking OpenSSL connection from asio coroutines. Each operation loops over one
 * step taken through TlsStream::step, which runs the OpenSSL call under the stream's mutex and
 * gathers its outcome into a StepResult. wait_for turns want-read or want-write into a socket
 * wait, which wait_ready performs outside the lock. Any other result ends the loop, in success or
 * in an error. The handshake has to finish before keying material can be exported, and
 * close_notify_and_shutdown closes only the sending direction.
 */
#include "tls/tls_stream.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/err.h>

#include "base/invariant.h"
#include "control/pairing_constants.h"

namespace control::tls {
namespace {

// Makes asio waits return their error code in a tuple instead of throwing it.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

bool is_eof_without_close(const StepResult& r) {
    // A system-call error with no socket error is TCP ending without close_notify. OpenSSL may
    // instead report that case as an SSL error with the unexpected-EOF reason, which is checked
    // next.
    if (r.error == SSL_ERROR_SYSCALL && r.socket_error == 0) return true;
    return r.error == SSL_ERROR_SSL && ERR_GET_REASON(r.first_error) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// A failed step as an I/O error.
base::IoError io_error_of(const StepResult& r) {
    // The peer's close_notify arriving while data is still expected counts as an early end of
    // file.
    if (r.error == SSL_ERROR_ZERO_RETURN) return base::IoError::make(base::IoErrorKind::UnexpectedEof, "early eof");
    if (is_eof_without_close(r)) {
        std::string text = r.first_error ? error_text(r.first_error) : "unexpected eof while reading";
        return base::IoError::make(base::IoErrorKind::UnexpectedEof, text);
    }
    // Any other system-call failure is mapped from the saved socket error.
    if (r.error == SSL_ERROR_SYSCALL) return platform::winsock::io_error(r.socket_error);
    return base::IoError::make(base::IoErrorKind::Other, error_text(r.first_error));
}

std::optional<asio::socket_base::wait_type> wait_for(const StepResult& r) {
    if (r.error == SSL_ERROR_WANT_READ) return asio::socket_base::wait_read;
    if (r.error == SSL_ERROR_WANT_WRITE) return asio::socket_base::wait_write;
    return std::nullopt;
}

}  // namespace

TlsStream::TlsStream(asio::ip::tcp::socket socket, SSL_CTX* ctx, Role role)
    : socket_(std::move(socket)), ssl_(SSL_new(ctx)), role_(role) {
    base::ensure(ssl_ != nullptr, "TLS connection object is created");
    asio::error_code ec;
    socket_.non_blocking(true, ec);  // a broken socket fails the handshake anyway
    BIO* bio = make_socket_bio(socket_.native_handle());
    // One BIO serves both directions, and SSL_set_bio hands its ownership to the SSL object.
    SSL_set_bio(ssl_.get(), bio, bio);
    if (role == Role::Client) {
        SSL_set_connect_state(ssl_.get());
    } else {
        SSL_set_accept_state(ssl_.get());
    }
}

StepResult TlsStream::finish_step(int ret) {
    StepResult r;
    // Read first, before any other call can overwrite the thread's last socket error.
    r.socket_error = platform::winsock::wsa_get_last_error();
    r.ret = ret;
    // SSL_get_error is consulted only for a non-positive return.
    r.error = ret > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), ret);
    r.first_error = ERR_get_error();
    // The error queue is cleared so that a later step, from the reader or the writer, does not see
    // this step's errors.
    ERR_clear_error();
    return r;
}

asio::awaitable<Readiness> wait_ready(TlsStream& stream, asio::socket_base::wait_type type,
                                      std::optional<base::Instant> deadline) {
    if (!deadline) {
        auto [ec] = co_await stream.socket().async_wait(type, kNoThrow);
        co_return ec ? Readiness::Failed : Readiness::Ready;
    }
    // A deadline that has already passed times out without touching the socket.
    if (base::now() >= *deadline) co_return Readiness::TimedOut;
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
    // The || operator waits for whichever wait finishes first and cancels the other; outcome holds
    // the socket wait's tuple at index 0 or the timer's at index 1.
    auto outcome = co_await (stream.socket().async_wait(type, kNoThrow) || timer.async_wait(kNoThrow));
    if (outcome.index() == 1) co_return Readiness::TimedOut;
    // An error code in the socket wait's tuple, such as operation_aborted after a cancel, gives
    // Failed.
    co_return std::get<0>(std::get<0>(outcome)) ? Readiness::Failed : Readiness::Ready;
}

asio::awaitable<std::expected<void, std::string>> handshake(TlsStream& stream) {
    for (;;) {
        StepResult r = stream.step([](SSL* ssl) { return SSL_do_handshake(ssl); });
        if (r.ret == 1) co_return std::expected<void, std::string>{};
        if (auto type = wait_for(r)) {
            // The handshake waits with no deadline, so only a failed or cancelled wait ends it
            // here.
            const auto readiness = co_await wait_ready(stream, *type, std::nullopt);
            if (readiness != Readiness::Ready) {
                co_return std::unexpected(std::string("tls handshake cancelled"));
            }
            continue;
        }
        if (is_eof_without_close(r) || r.error == SSL_ERROR_ZERO_RETURN) {
            co_return std::unexpected(std::string("tls handshake eof"));
        }
        if (r.error == SSL_ERROR_SYSCALL) {
            co_return std::unexpected(base::to_string(platform::winsock::io_error(r.socket_error)));
        }
        co_return std::unexpected(error_text(r.first_error));
    }
}

std::expected<std::array<std::uint8_t, 32>, std::string> export_binding(TlsStream& stream) {
    std::array<std::uint8_t, 32> binding{};
    StepResult r = stream.step([&](SSL* ssl) {
        // The final 0 passes no context, so the 32 bytes depend only on the session and the label.
        return SSL_export_keying_material(ssl, binding.data(), binding.size(), kExporterLabel.data(),
                                          kExporterLabel.size(), nullptr, 0, 0);
    });
    if (r.ret != 1) return std::unexpected(error_text(r.first_error));
    return binding;
}

asio::awaitable<std::expected<void, base::IoError>> read_exact(TlsStream& stream, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        std::size_t got = 0;
        StepResult r = stream.step(
            [&](SSL* ssl) { return SSL_read_ex(ssl, out.data() + done, out.size() - done, &got); });
        if (r.ret == 1) {
            done += got;
            continue;
        }
        // A read may also have to wait for writability, because TLS can need to send while
        // reading.
        if (auto type = wait_for(r)) {
            const auto readiness = co_await wait_ready(stream, *type, std::nullopt);
            if (readiness != Readiness::Ready) {
                co_return std::unexpected(base::IoError::make(base::IoErrorKind::Other, "read cancelled"));
            }
            continue;
        }
        base::IoError error = io_error_of(r);
        // Reads wait without a time limit of their own: a time-out here is
        // the system giving up a connection whose peer stopped answering.
        if (error.kind == base::IoErrorKind::TimedOut) error.kind = base::IoErrorKind::ConnectionAborted;
        co_return std::unexpected(std::move(error));
    }
    co_return std::expected<void, base::IoError>{};
}

asio::awaitable<bool> write_all(TlsStream& stream, std::span<const std::uint8_t> bytes, base::Instant deadline) {
    // Without partial writes SSL_write reports success only once every record
    // of the buffer has gone to the socket, so success is also the flush.
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t written = 0;
        StepResult r = stream.step(
            [&](SSL* ssl) { return SSL_write_ex(ssl, bytes.data() + done, bytes.size() - done, &written); });
        if (r.ret == 1) {
            done += written;
            continue;
        }
        // A step that neither succeeds nor needs a wait is an error and ends the write.
        auto type = wait_for(r);
        if (!type) co_return false;
        // The deadline bounds only the waits, so a step that succeeds keeps the loop going even
        // after the deadline has passed.
        const auto readiness = co_await wait_ready(stream, *type, deadline);
        if (readiness != Readiness::Ready) co_return false;
    }
    co_return true;
}

asio::awaitable<void> close_notify_and_shutdown(TlsStream& stream, base::Instant deadline) {
    for (;;) {
        StepResult r = stream.step([](SSL* ssl) {
            // One-way close: don't wait for the room's close_notify.
            SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
            return SSL_shutdown(ssl);
        });
        // A return of 1 means close_notify went out and the peer's is marked as received, so the
        // shutdown is complete.
        if (r.ret == 1) break;
        auto type = wait_for(r);
        // A failed step still falls through to the TCP shutdown below.
        if (!type) break;
        const auto readiness = co_await wait_ready(stream, *type, deadline);
        // A wait that times out or fails returns without shutting down TCP.
        if (readiness != Readiness::Ready) co_return;
    }
    // Nothing is reported, so a socket that is no longer connected is as good as done.
    (void)platform::winsock::shutdown(stream.socket().native_handle(), platform::winsock::ShutdownHow::Send);
}

}  // namespace control::tls
