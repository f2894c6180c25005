// The client against real peers: stock `openssl s_server`, a TCP server that
// hangs up during the handshake, and a man-in-the-middle relay.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>

#include "control/connect_and_pair.h"
#include "control/pairing_constants.h"
#include "real-peer-turn/real_peer_turn.h"
#include "control/secure_connection.h"
#include "test_support.h"
#include "tls/contexts.h"
#include "tls/tls_stream.h"

namespace control {
namespace {

using namespace testing_support;
using E = ControlError;
using M = protocol::Message;

// openssl s_server on a free port with a certificate of the given validity.
class OpensslServer {
public:
    // Writes a self-signed certificate valid from now plus not_before to now plus not_after. It
    // starts s_server on an ephemeral loopback port for one connection, printing 32 bytes of
    // keying material under kExporterLabel and everything it receives into s_server.out. It then
    // reads the port s_server reports.
    OpensslServer(const TempDir& dir, std::chrono::seconds not_before, std::chrono::seconds not_after,
                  std::vector<std::string> extra = {"-tls1_3"}) {
        tls::Identity identity = tls::make_self_signed(not_before, not_after);
        std::string cert = dir.file("cert.pem"), key = dir.file("key.pem");
        EXPECT_TRUE(tls::write_pem_files(identity, cert, key));
        std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1",
                                      "-cert", cert, "-key", key, "-keymatexport", std::string(kExporterLabel),
                                      "-keymatexportlen", "32", "-ign_eof"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_.emplace(argv, dir.file("s_server.out"));
        EXPECT_TRUE(process_->wait_for_output("ACCEPT 127.0.0.1:"));
        std::string out = process_->output();
        std::size_t at = out.find("ACCEPT 127.0.0.1:") + std::string("ACCEPT 127.0.0.1:").size();
        port_ = static_cast<std::uint16_t>(std::stoi(out.substr(at)));
    }
    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    const ChildProcess& process() const { return *process_; }

private:
    // Optional so the process can be emplaced only after the certificate files have been written.
    std::optional<ChildProcess> process_;
    std::uint16_t port_ = 0;
};

// Two uppercase hex digits per byte, so {0x0a, 0xff} gives "0AFF", the form the test searches for
// in s_server's output.
std::string upper_hex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

class TlsPeers : public testing::Test {
protected:
    // openssl's server is a real peer: first, so the turn outlasts it.
    const test_support::RealPeerTurn turn_;
    // Connects to the single loopback address on `port`, while `host` goes separately to
    // open_connection. It runs the coroutine on context_ until it finishes.
    std::expected<OpenedConnection, ControlError> open(std::uint16_t port, std::string host = "127.0.0.1") {
        std::vector<base::SocketAddress> addresses{base::SocketAddress::v4(127, 0, 0, 1, port)};
        return run_to_end(context_, open_connection(std::move(addresses), std::move(host)));
    }
    asio::io_context context_{1};
    TempDir dir_;
};

// Finding the client's binding in s_server's output shows both ends exported the same keying
// material with the same label and length.
TEST_F(TlsPeers, SelfSignedCertificateIsAcceptedAndBothEndsExportTheSameBinding) {
    OpensslServer server(dir_, -1h, 24h);
    auto opened = open(server.port());
    ASSERT_TRUE(opened) << to_string(opened.error());
    EXPECT_EQ(opened->room.port, server.port());
    std::string expected = upper_hex(opened->binding);
    EXPECT_TRUE(server.process().wait_for_output(expected)) << server.process().output();
}

// A certificate whose validity ended a day ago, with a DNS host name, still opens.
TEST_F(TlsPeers, ExpiredCertificateIsAccepted) {
    OpensslServer server(dir_, -48h, -24h);
    auto opened = open(server.port(), "room-7.example");
    EXPECT_TRUE(opened) << to_string(opened.error());
}

// A server limited to TLS 1.2 must fail as TlsFailed, with the error's text starting "secure
// connection failed: ".
TEST_F(TlsPeers, Tls12OnlyServerIsRefused) {
    OpensslServer server(dir_, -1h, 24h, {"-tls1_2"});
    auto opened = open(server.port());
    ASSERT_FALSE(opened);
    ASSERT_TRUE(opened.error().is<E::TlsFailed>()) << to_string(opened.error());
    EXPECT_TRUE(to_string(opened.error()).starts_with("secure connection failed: ")) << to_string(opened.error());
}

// s_server echoes the plaintext it receives into its output file, so the exact frame the client
// sent can be searched for there.
TEST_F(TlsPeers, TheHelloIsTheseExactBytes) {
    OpensslServer server(dir_, -1h, 24h);
    protocol::HelloInfo hello = test_hello({base::VideoCodec::H264, base::VideoCodec::Vp8});
    PairingOptions options = fast_options();
    options.deadline = 1s;  // s_server never answers
    auto result = run_to_end(context_, connect_and_pair(server.address(), "123456", hello, options));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<E::NoAnswer>());
    std::string body =
        R"({"type":"hello","version":{"major":1,"minor":5},"client_os":"windows","client_name":"test-pc",)"
        R"("client_kind":"desktop","video_codecs":["h264","vp8"]})";
    // The frame starts with four bytes: two zero bytes, then the body length in two bytes, high
    // byte first. A 150-byte body gives 00 00 00 96.
    std::string frame{'\0', '\0', static_cast<char>(body.size() >> 8), static_cast<char>(body.size() & 0xff)};
    frame += body;
    EXPECT_TRUE(server.process().wait_for_output(frame)) << server.process().output();
}

// Reads the ClientHello, then closes (a close with unread data would reset).
asio::awaitable<void> hang_up(asio::ip::tcp::acceptor& acceptor) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    std::array<char, 4096> hello{};
    co_await socket.async_read_some(asio::buffer(hello), asio::use_awaitable);
    socket.close();
}

// The server reads the ClientHello and closes without answering, so the handshake sees end of
// stream.
TEST_F(TlsPeers, HangingUpDuringTheHandshakeIsHandshakeEof) {
    asio::ip::tcp::acceptor acceptor(context_, {asio::ip::make_address_v4("127.0.0.1"), 0});
    asio::co_spawn(context_, hang_up(acceptor), asio::detached);
    auto opened = open(acceptor.local_endpoint().port());
    ASSERT_FALSE(opened);
    EXPECT_EQ(to_string(opened.error()), "secure connection failed: tls handshake eof");
}

// Texts containing a space, an empty text, or one starting with '-' are replaced by "lumaspire".
TEST(TlsServerName, DnsNamesAndAddressesAreKeptOtherTextsGetTheFallback) {
    EXPECT_EQ(tls::server_name_for("room-7.example"), "room-7.example");
    EXPECT_EQ(tls::server_name_for("room-7"), "room-7");
    EXPECT_EQ(tls::server_name_for("192.0.2.10"), "192.0.2.10");
    EXPECT_EQ(tls::server_name_for("fe80::1"), "fe80::1");
    EXPECT_EQ(tls::server_name_for("room-7 "), "lumaspire");
    EXPECT_EQ(tls::server_name_for(""), "lumaspire");
    EXPECT_EQ(tls::server_name_for("-room"), "lumaspire");
}

// A relay that ends the client's TLS session and opens its own to the room,
// passing every message on: it knows no code, and the two sessions export
// different bindings, so the room can't confirm the client.
asio::awaitable<void> pump(ControlConnection& from, ControlConnection& to) {
    // Stops when receive yields an error or an empty item, or when forwarding a frame fails.
    for (;;) {
        auto item = co_await from.receive();
        if (!item || !*item) co_return;
        const M message = std::move(**item);
        const bool written = co_await write_frame(to, message);
        if (!written) co_return;
    }
}

// Accepts one client, finishes a server-side handshake with a fresh self-signed identity, then
// opens its own client connection to the room. After that it pumps messages in both directions.
asio::awaitable<void> relay(asio::ip::tcp::acceptor& acceptor, std::uint16_t room_port) {
    auto executor = co_await asio::this_coro::executor;
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    auto ctx = tls::make_server_context(tls::make_self_signed(-1h, 24h));
    auto stream = std::make_unique<tls::TlsStream>(std::move(socket), ctx.get(), tls::Role::Server);
    auto done = co_await tls::handshake(*stream);
    // A failed handshake with the client ends the relay before the room is contacted.
    if (!done) co_return;
    ControlConnection client_side = ControlConnection::start(executor, std::move(stream));
    std::vector<base::SocketAddress> room_addresses{base::SocketAddress::v4(127, 0, 0, 1, room_port)};
    auto room_side = co_await open_connection(std::move(room_addresses), "127.0.0.1");
    if (!room_side) co_return;
    using namespace asio::experimental::awaitable_operators;
    auto up = pump(client_side, room_side->connection);
    auto down = pump(room_side->connection, client_side);
    // The || operator finishes as soon as either direction ends and cancels the other one.
    co_await (std::move(up) || std::move(down));
}

// The relay passes every message unchanged, yet pairing still fails as "wrong code". The room
// records one ended, unpaired session whose first received message is exactly the client's hello.
TEST_F(TlsPeers, PairingFailsThroughARelayAcrossTwoTlsSessions) {
    RoomThread room(RoomSettings{});
    asio::ip::tcp::acceptor acceptor(context_, {asio::ip::make_address_v4("127.0.0.1"), 0});
    asio::co_spawn(context_, relay(acceptor, room.port()), asio::detached);
    protocol::HelloInfo hello = test_hello();
    std::string through = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    auto result = run_to_end(context_, connect_and_pair(through, room.code(), hello, fast_options()));
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "wrong code");
    auto sessions = room.ended_sessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0].paired);
    EXPECT_EQ(sessions[0].outcome, "wrong code");
    ASSERT_FALSE(sessions[0].received.empty());
    EXPECT_EQ(sessions[0].received[0], hello_message(hello, std::nullopt));  // the relay did pass the messages on
}

}  // namespace
}  // namespace control
