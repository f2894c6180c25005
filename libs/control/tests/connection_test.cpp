/*
 * Tests ControlConnection over a real loopback TLS session, with the test holding the raw server
 * end of the stream. The fixture connects, handshakes both ends and starts the connection, all in
 * SetUp. Each test then writes bytes from the server side and runs the single-threaded io_context
 * for a short time so the connection's reader can act. After that it drains the queued items, or
 * it drops or closes the connection and watches what the server end reads.
 */
#include "control/connection.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "test_support.h"
#include "tls/contexts.h"
#include "tls/tls_stream.h"

namespace control {
namespace {

using namespace testing_support;
using M = protocol::Message;

std::vector<std::uint8_t> frame_of(const M& message) { return protocol::encode_frame(message); }

// A client connection and the raw server end of the same TLS session.
class ConnectionTest : public testing::Test {
protected:
    void SetUp() override {
        // Short write and close bounds keep the close tests well under the one-second check in
        // CloseOnAVanishedRoomReturnsPromptly.
        limits_.write_bound = 300ms;
        limits_.close_bound = 300ms;
        run_to_end(context_, link());
    }

    asio::awaitable<void> link() {
        auto executor = co_await asio::this_coro::executor;
        // Port 0 lets the system pick a free loopback port, so parallel test runs do not collide.
        asio::ip::tcp::acceptor acceptor(executor, {asio::ip::make_address_v4("127.0.0.1"), 0});
        asio::ip::tcp::socket client_socket(executor);
        co_await client_socket.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
        asio::ip::tcp::socket server_socket = co_await acceptor.async_accept(asio::use_awaitable);
        // The self-signed certificate is valid from an hour ago to an hour from now, so clock skew
        // on the test machine cannot fail the handshake.
        server_ctx_ = tls::make_server_context(tls::make_self_signed(-1h, 1h));
        client_ctx_ = tls::make_client_context();
        auto client = std::make_unique<tls::TlsStream>(std::move(client_socket), client_ctx_.get(), tls::Role::Client);
        server_ = std::make_unique<tls::TlsStream>(std::move(server_socket), server_ctx_.get(), tls::Role::Server);
        using namespace asio::experimental::awaitable_operators;
        auto client_done = tls::handshake(*client);
        auto server_done = tls::handshake(*server_);
        // Both handshakes must run concurrently on the one thread, because each side waits on the
        // other's messages; awaiting one alone would never finish.
        auto both = co_await (std::move(client_done) && std::move(server_done));
        EXPECT_TRUE(std::get<0>(both));
        EXPECT_TRUE(std::get<1>(both));
        // Only the client stream is handed to ControlConnection; server_ stays raw so tests can
        // write arbitrary bytes and read exactly what the connection sent.
        connection_.emplace(ControlConnection::start(executor, std::move(client), limits_));
    }

    void server_writes(std::vector<std::uint8_t> bytes) {
        // A two-second deadline gives a bounded write, so a stuck peer fails the test instead of
        // hanging it.
        EXPECT_TRUE(run_to_end(context_, tls::write_all(*server_, bytes, base::now() + 2s)));
    }
    // Running for 50 ms gives the reader coroutine time to consume whatever the server wrote and
    // queue the results.
    void settle() { run_for(context_, 50ms); }

    std::vector<ReaderItem> take_all() {
        std::vector<ReaderItem> items;
        for (;;) {
            // try_receive never waits. The loop ends at its first error, whether that is an empty
            // queue or a disconnect, so a queued error item is still collected because it is a
            // value, not an error return.
            auto item = connection_->try_receive();
            if (!item) break;
            items.push_back(std::move(*item));
        }
        return items;
    }

    // Concurrency hint 1, since every coroutine here runs on the calling thread through run_to_end
    // and run_for.
    asio::io_context context_{1};
    ConnectionLimits limits_;
    tls::SslCtxPtr server_ctx_, client_ctx_;
    std::unique_ptr<tls::TlsStream> server_;
    std::optional<ControlConnection> connection_;
};

TEST_F(ConnectionTest, FramesInOneRecordAndOneFrameInPiecesComeOutWhole) {
    auto both = frame_of(M::View{1, 1});
    auto second = frame_of(M::View{2, 2});
    both.insert(both.end(), second.begin(), second.end());
    server_writes(both);
    auto third = frame_of(M::View{3, 3});
    // Sending the third frame one byte at a time, running the context between bytes, makes the
    // reader see a partial header and a partial body before the frame is complete.
    for (std::uint8_t byte : third) {
        server_writes({byte});
        run_for(context_, 1ms);
    }
    settle();
    auto items = take_all();
    ASSERT_EQ(items.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(items[i]);
        EXPECT_EQ(*items[i], M(M::View{i + 1, i + 1}));
    }
    // After three whole frames the queue is merely empty, not disconnected, so reading is still
    // live.
    EXPECT_EQ(connection_->try_receive().error(), base::RecvError::Empty);
}

TEST_F(ConnectionTest, BodyOfExactlyTheLimitIsReadAndOneMoreIsTooBig) {
    std::string body = R"({"type":"heartbeat","pad":")";
    // The 2 subtracted here makes room for the closing quote and brace appended after the padding,
    // so the body is exactly MAX_FRAME_LEN bytes.
    body += std::string(protocol::MAX_FRAME_LEN - body.size() - 2, 'x') + "\"}";
    ASSERT_EQ(body.size(), protocol::MAX_FRAME_LEN);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(4 + body.size() + 4);
    for (std::uint8_t b : protocol::frame_header(static_cast<std::uint32_t>(body.size()))) bytes.push_back(b);
    bytes.insert(bytes.end(), body.begin(), body.end());
    // A header announcing one byte over the limit, followed by a valid Bye frame that the test
    // expects never to be delivered, because reading stops at the oversize header.
    for (std::uint8_t b : protocol::frame_header(protocol::MAX_FRAME_LEN + 1)) bytes.push_back(b);
    auto after = frame_of(M::Bye{});
    bytes.insert(bytes.end(), after.begin(), after.end());
    server_writes(bytes);
    settle();
    auto items = take_all();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(*items[0], M(M::Heartbeat{}));
    ASSERT_FALSE(items[1]);
    EXPECT_EQ(protocol::to_string(items[1].error()), "frame of 65537 bytes is over the 65536-byte limit");
    // Disconnected rather than Empty shows that the reader ended after the oversize error.
    EXPECT_EQ(connection_->try_receive().error(), base::RecvError::Disconnected);
}

TEST_F(ConnectionTest, EmptyBodyIsInvalidAndEndsReading) {
    auto header = protocol::frame_header(0);
    server_writes({header.begin(), header.end()});
    settle();
    auto items = take_all();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_FALSE(items[0]);
    EXPECT_TRUE(items[0].error().is<protocol::FrameError::Invalid>());
    // A zero-length body is reported as Invalid and, unlike EOF, is not classed as a disconnect.
    EXPECT_FALSE(protocol::is_disconnect(items[0].error()));
}

TEST_F(ConnectionTest, FrameThenCleanCloseGivesTheMessageThenEarlyEof) {
    server_writes(frame_of(M::Heartbeat{}));
    // A TLS close_notify followed by shutdown is the orderly close; the test expects it to come
    // out as an "early eof" error after the one message.
    run_to_end(context_, tls::close_notify_and_shutdown(*server_, base::now() + 1s));
    settle();
    auto items = take_all();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(*items[0], M(M::Heartbeat{}));
    ASSERT_FALSE(items[1]);
    EXPECT_EQ(protocol::to_string(items[1].error()), "early eof");
    EXPECT_TRUE(protocol::is_disconnect(items[1].error()));
}

TEST_F(ConnectionTest, TcpEndInsideALengthIsAnEndOfFileWithoutAMessage) {
    auto frame = frame_of(M::Heartbeat{});
    // Only the first two bytes of the frame are sent, so the stream ends inside the length header.
    server_writes({frame.begin(), frame.begin() + 2});
    // Shutting down the TCP socket without a TLS close_notify is what makes this an Io error of
    // kind UnexpectedEof, not the "early eof" of a clean close.
    server_->socket().shutdown(asio::socket_base::shutdown_both);
    settle();
    auto items = take_all();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_FALSE(items[0]);
    const auto* io = items[0].error().get_if<protocol::FrameError::Io>();
    ASSERT_TRUE(io);
    EXPECT_EQ(io->error.kind, base::IoErrorKind::UnexpectedEof);
    EXPECT_TRUE(protocol::is_disconnect(items[0].error()));
}

TEST_F(ConnectionTest, FullQueueStopsReadingUntilAnItemIsTaken) {
    std::vector<std::uint8_t> bytes;
    // Twelve frames are more than the reader queue holds, so the reader must pause with the
    // remaining frames unread.
    for (std::uint32_t i = 0; i < 12; ++i) {
        auto f = frame_of(M::View{i, i});
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    int wakes = 0;
    connection_->set_wake([&] { ++wakes; });
    server_writes(bytes);
    settle();
    EXPECT_EQ(connection_->queued(), kReaderQueueCapacity);
    // The wake callback runs as items are queued; the test expects 8 calls for this burst.
    EXPECT_EQ(wakes, 8);
    std::vector<std::uint32_t> seen;
    while (seen.size() < 12) {
        auto item = connection_->try_receive();
        ASSERT_TRUE(item);
        seen.push_back((*item)->get_if<M::View>()->width);
        // Each take frees a slot; settling afterwards lets the reader refill it, while the queue
        // never grows past capacity.
        settle();
        EXPECT_LE(connection_->queued(), kReaderQueueCapacity);
    }
    // The widths come back 0 through 11, so pausing and resuming the reader keeps frames in order.
    for (std::uint32_t i = 0; i < 12; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(ConnectionTest, ReceiveWaitsForTheNextItem) {
    server_writes(frame_of(M::Bye{}));
    auto item = run_to_end(context_, connection_->receive());
    ASSERT_TRUE(item);
    EXPECT_EQ(**item, M(M::Bye{}));
}

// The server end reads until the stream ends; true when it ended within `wait`.
bool server_sees_end(asio::io_context& context, tls::TlsStream& server, base::Duration wait) {
    std::array<std::uint8_t, 1> byte{};
    base::Instant start = base::now();
    auto read = run_to_end(context, tls::read_exact(server, byte));
    // True only when the read failed, meaning the stream ended, and did so before wait had
    // elapsed; a read that hangs until some other timeout counts as false.
    return !read && base::now() - start < wait;
}

TEST_F(ConnectionTest, DiscardingStopsTheReaderAndClosesWithoutCloseNotify) {
    // Settling first parks the reader in a pending read, so dropping the connection has to cancel
    // that read.
    settle();  // the reader waits for data
    connection_.reset();
    std::array<std::uint8_t, 1> byte{};
    auto read = run_to_end(context_, tls::read_exact(*server_, byte));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, base::IoErrorKind::UnexpectedEof);
    // An unexpected EOF whose text is not "early eof" means the socket closed without a TLS
    // close_notify.
    EXPECT_NE(base::to_string(read.error()), "early eof");  // no close_notify was sent
}

TEST_F(ConnectionTest, DiscardingWhileTheQueueIsFullStopsTheReader) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 10; ++i) {
        auto f = frame_of(M::Heartbeat{});
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    server_writes(bytes);
    settle();
    // With ten heartbeats queued the reader is blocked on the full queue, not on a read, and
    // dropping the connection must still end the stream.
    connection_.reset();
    EXPECT_TRUE(server_sees_end(context_, *server_, 2s));
}

TEST_F(ConnectionTest, WriteFrameSendsTheEncodedFrame) {
    const M message = M::Offer{"v=0", std::nullopt};
    // write_frame is expected to put on the wire exactly the bytes encode_frame produces for the
    // same message.
    EXPECT_TRUE(run_to_end(context_, write_frame(*connection_, message)));
    auto expected = frame_of(message);
    std::vector<std::uint8_t> got(expected.size());
    ASSERT_TRUE(run_to_end(context_, tls::read_exact(*server_, got)));
    EXPECT_EQ(got, expected);
}

TEST_F(ConnectionTest, CloseSendsCloseNotify) {
    // close_connection takes the connection by value; the moved-from optional is then reset so the
    // destructor runs on an empty object.
    run_to_end(context_, close_connection(std::move(*connection_)));
    connection_.reset();
    std::array<std::uint8_t, 1> byte{};
    auto read = run_to_end(context_, tls::read_exact(*server_, byte));
    ASSERT_FALSE(read);
    // "early eof" on the server means it received a close_notify before the stream ended.
    EXPECT_EQ(base::to_string(read.error()), "early eof");
}

TEST_F(ConnectionTest, CloseOnAVanishedRoomReturnsPromptly) {
    // Closing the server socket makes the peer vanish without any TLS close, so close_connection's
    // close_notify cannot be answered and only close_bound can end the wait.
    server_->socket().close();
    settle();
    base::Instant start = base::now();
    run_to_end(context_, close_connection(std::move(*connection_)));
    EXPECT_LT(base::now() - start, 1s);
}

}  // namespace
}  // namespace control
