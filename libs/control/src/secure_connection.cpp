/*
 * Opens the secure control connection to a room. resolve_room turns a RoomAddress into socket
 * addresses: a literal IP is used directly, otherwise a host lookup is done and IPv4 results are
 * moved first. open_connection tries the addresses in order and tunes the first socket that
 * connects. It then runs a TLS client handshake, with SNI for host names, exports the TLS binding
 * and starts a ControlConnection on the stream. Failures come back as ControlError: Unreachable
 * carries the last connect or lookup error, and TlsFailed carries the handshake or export text.
 */
#include "control/secure_connection.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "name_lookup.h"
#include "endpoint.h"
#include "platform/winsock/keep_alive.h"
#include "platform/winsock/socket.h"
#include "tls/contexts.h"
#include "tls/tls_stream.h"

namespace control {
namespace {

ControlError unreachable(base::IoError error) { return ControlError{ControlError::Unreachable{std::move(error)}}; }
ControlError tls_failed(std::string text) { return ControlError{ControlError::TlsFailed{std::move(text)}}; }

// System-category codes go through the winsock mapping to get a specific kind; any other category
// becomes Other with asio's message.
base::IoError io_error_of(const asio::error_code& ec) {
    if (ec.category() == asio::system_category()) return platform::winsock::io_error(ec.value());
    return base::IoError::make(base::IoErrorKind::Other, ec.message());
}

// Without these a room that disappears is never noticed: the heartbeats fit
// in the socket's buffers and are retried for many minutes. A failure only
// costs that notice.
void watch_for_a_vanished_room(platform::winsock::NativeSocket socket, const ConnectionLimits& limits) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    (void)platform::winsock::set_keepalive_vals(
        socket, {true, duration_cast<milliseconds>(limits.keepalive_idle),
                 duration_cast<milliseconds>(limits.keepalive_interval)});
    (void)platform::winsock::set_max_retransmit_time(socket, duration_cast<milliseconds>(limits.unanswered_bound));
}

}  // namespace

// stable_partition keeps the resolver's order within each family: [v6a, v4a, v6b, v4b] becomes
// [v4a, v4b, v6a, v6b].
std::vector<base::SocketAddress> order_addresses(std::vector<base::SocketAddress> addresses) {
    std::stable_partition(addresses.begin(), addresses.end(), [](const base::SocketAddress& a) { return a.is_v4(); });
    return addresses;
}

asio::awaitable<std::expected<std::vector<base::SocketAddress>, ControlError>> resolve_room(RoomAddress address) {
    // A literal address skips both the lookup and the reordering.
    if (auto ip = base::SocketAddress::parse(address.host, address.port)) co_return std::vector<base::SocketAddress>{*ip};
    auto found = co_await lookup_host(address.host, address.port);
    if (!found) co_return std::unexpected(unreachable(std::move(found.error())));
    co_return order_addresses(std::move(*found));
}

asio::awaitable<std::expected<OpenedConnection, ControlError>> open_connection(std::vector<base::SocketAddress> addresses,
                                                                              std::string host,
                                                                              ConnectionLimits limits) {
    auto executor = co_await asio::this_coro::executor;
    // Reported only when addresses is empty; otherwise each failed connect replaces it, so the
    // caller sees the last failure.
    base::IoError kept = base::IoError::make(base::IoErrorKind::NotFound, "no address for the room");
    std::optional<asio::ip::tcp::socket> connected;
    for (const base::SocketAddress& address : addresses) {
        asio::ip::tcp::socket socket(executor);
        // as_tuple hands back the error code instead of throwing, so a refused address just moves
        // on to the next one.
        auto [ec] = co_await socket.async_connect(to_endpoint(address),
                                                  asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) {
            kept = io_error_of(ec);
            continue;
        }
        connected.emplace(std::move(socket));
        break;
    }
    if (!connected) co_return std::unexpected(unreachable(std::move(kept)));

    asio::error_code ec;
    // The peer is read from the connected socket, so the returned address is the one actually
    // reached.
    auto peer = connected->remote_endpoint(ec);
    if (ec) co_return std::unexpected(unreachable(io_error_of(ec)));
    base::SocketAddress room = from_endpoint(peer);
    connected->set_option(asio::ip::tcp::no_delay(true), ec);  // a failure only costs latency
    // Keep-alive and retransmit limits come from ConnectionLimits; their results are ignored, as
    // the helper's comment explains.
    watch_for_a_vanished_room(connected->native_handle(), limits);

    std::string server_name = tls::server_name_for(host);
    tls::SslCtxPtr ctx = tls::make_client_context();
    auto stream = std::make_unique<tls::TlsStream>(std::move(*connected), ctx.get(), tls::Role::Client);
    // SNI is set only for names, since TLS's server name extension doesn't carry literal IP
    // addresses.
    if (!tls::is_ip_address(server_name)) SSL_set_tlsext_host_name(stream->ssl(), server_name.c_str());

    auto done = co_await tls::handshake(*stream);
    if (!done) co_return std::unexpected(tls_failed(done.error()));
    // The exported binding is tied to this TLS session; pairing mixes it into its generator.
    auto binding = tls::export_binding(*stream);
    if (!binding) co_return std::unexpected(tls_failed(binding.error()));

    // The stream is handed to ControlConnection, which gets the same limits used for the socket
    // options.
    co_return OpenedConnection{ControlConnection::start(executor, std::move(stream), limits), room, *binding};
}

}  // namespace control
