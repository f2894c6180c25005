/*
 * Runs a control connection as one reader coroutine feeding a bounded queue that the owner drains.
 * start spawns read_frames on a shared ConnectionShared. The reader parses frames off the TLS
 * stream, queues each one, and pauses on the space timer while kReaderQueueCapacity items are
 * waiting. It wakes the owner through the arrival timer and the optional wake callback.
 * try_receive and receive pop from the front and signal space, while writes go straight to the
 * stream under a write deadline. discard, run by the destructor and by move assignment, marks the
 * state discarded, wakes both timers and cancels the reader so that neither side waits forever.
 */
#include "control/connection.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <vector>

#include "base/invariant.h"
#include "connection_internal.h"
#include "tls/tls_stream.h"

namespace control {
namespace detail {

// The two halves of the split stream and the queue between them. The reader
// task holds it too, so the stream lives until both halves are gone.
struct ConnectionShared {
    ConnectionShared(asio::any_io_executor executor, std::unique_ptr<tls::TlsStream> s, ConnectionLimits l)
        : stream(std::move(s)), limits(l), space(executor), arrival(executor) {}

    std::unique_ptr<tls::TlsStream> stream;
    ConnectionLimits limits;

    std::deque<ReaderItem> items;
    // Starts true because start spawns the reader straight after constructing this state.
    bool reader_running = true;
    // Set only by discard. Both the reader and receive check it after every wake.
    bool discarded = false;
    asio::steady_timer space;    // the reader waits on it while the queue is full
    asio::steady_timer arrival;  // the owner waits on it while the queue is empty
    // Called after each queued item and at the end of reading. discard clears it so the reader
    // cannot call back into a gone owner.
    std::function<void()> wake;
    // Its slot is bound to the reader at spawn, so emitting on it cancels the reader's pending
    // operation.
    asio::cancellation_signal stop_reader;
};

}  // namespace detail

namespace {

using detail::ConnectionShared;
// With as_tuple, a cancelled wait reports its error in a tuple instead of throwing. This matters
// because cancelling is how these timers are signalled.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Wakes whoever waits on an event timer (a timer that never expires).
void signal(asio::steady_timer& timer) { timer.cancel(); }

asio::awaitable<void> wait_signal(asio::steady_timer& timer) {
    // Each wait first resets the expiry to the far future, so only a cancel from signal ends it.
    timer.expires_at(asio::steady_timer::time_point::max());
    co_await timer.async_wait(kNoThrow);
}

// The header is read and its length checked before the body is allocated, so an oversized length
// fails without allocating.
asio::awaitable<ReaderItem> read_one_frame(tls::TlsStream& stream) {
    std::array<std::uint8_t, protocol::FRAME_HEADER_LEN> header{};
    auto header_read = co_await tls::read_exact(stream, header);
    if (!header_read) co_return std::unexpected(protocol::FrameError::io(std::move(header_read.error())));
    auto length = protocol::check_frame_length(protocol::frame_length(header));
    if (!length) co_return std::unexpected(std::move(length.error()));
    std::vector<std::uint8_t> body(*length);
    auto body_read = co_await tls::read_exact(stream, body);
    if (!body_read) co_return std::unexpected(protocol::FrameError::io(std::move(body_read.error())));
    co_return protocol::decode_body(body);
}

// Marks the end of reading and wakes the owner. Only on the task's own way
// out: when the executor is torn down with the task, nobody is woken.
void finish_reading(ConnectionShared& s) {
    // reader_running is cleared before the owner is woken. That way try_receive reports
    // Disconnected, not Empty, once the owner has drained the queue.
    s.reader_running = false;
    signal(s.arrival);
    if (s.wake && !s.discarded) s.wake();
}

asio::awaitable<void> read_frames(std::shared_ptr<ConnectionShared> shared) {
    // Clears reader_running on every exit, including the discard and cancellation returns that
    // skip finish_reading. Without it, discard would go on emitting stop signals to a reader that
    // has already ended.
    struct Running {
        ConnectionShared& s;
        ~Running() { s.reader_running = false; }
    } running{*shared};

    for (;;) {
        ReaderItem item = co_await read_one_frame(*shared->stream);
        // A frame read after discard is dropped, since the queue has already been cleared.
        if (shared->discarded) co_return;
        // Backpressure: while the queue is full the reader waits for try_receive to pop an item.
        // discard also wakes it, which is why both discard and cancellation are rechecked after
        // each wake.
        while (shared->items.size() >= kReaderQueueCapacity) {
            co_await wait_signal(shared->space);
            if (shared->discarded) co_return;
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
        }
        // An error item ends reading. It is queued as the last item, so the owner sees the error
        // before try_receive starts reporting Disconnected.
        bool last = !item.has_value();
        shared->items.push_back(std::move(item));
        if (last) {
            finish_reading(*shared);
            co_return;
        }
        signal(shared->arrival);
        if (shared->wake) shared->wake();
    }
}

}  // namespace

ControlConnection ControlConnection::start(asio::any_io_executor executor, std::unique_ptr<tls::TlsStream> stream,
                                           ConnectionLimits limits) {
    // ensure rejects a null stream, since the reader coroutine dereferences it straight away.
    base::ensure(stream != nullptr, "a connection starts on a TLS stream");
    auto shared = std::make_shared<ConnectionShared>(executor, std::move(stream), limits);
    asio::co_spawn(executor, read_frames(shared),
                   asio::bind_cancellation_slot(shared->stop_reader.slot(), asio::detached));
    return ControlConnection(std::move(shared));
}

ControlConnection::ControlConnection(std::shared_ptr<detail::ConnectionShared> shared) : shared_(std::move(shared)) {}
ControlConnection::ControlConnection(ControlConnection&&) noexcept = default;
ControlConnection& ControlConnection::operator=(ControlConnection&& other) noexcept {
    if (this != &other) {
        // The connection being overwritten is discarded first, stopping its reader before the
        // other's state is taken over.
        discard();
        shared_ = std::move(other.shared_);
    }
    return *this;
}
ControlConnection::~ControlConnection() { discard(); }

// Safe to call twice: the first call moves shared_ out, so later calls return at once. Queued
// items are dropped.
void ControlConnection::discard() {
    if (!shared_) return;
    auto shared = std::move(shared_);
    shared->discarded = true;
    shared->wake = nullptr;
    shared->items.clear();
    signal(shared->space);
    signal(shared->arrival);
    // The reader is cancelled at its next scheduling point; the socket closes
    // when it lets go of the read half.
    if (shared->reader_running) shared->stop_reader.emit(asio::cancellation_type::terminal);
}

std::expected<ReaderItem, base::RecvError> ControlConnection::try_receive() {
    base::ensure(shared_ != nullptr, "a moved-from connection is not used");
    auto& s = *shared_;
    if (s.items.empty()) {
        // Disconnected is returned only when the queue is empty and the reader has stopped. Items
        // queued before the reader ended are therefore still delivered first.
        return std::unexpected(s.reader_running ? base::RecvError::Empty : base::RecvError::Disconnected);
    }
    ReaderItem item = std::move(s.items.front());
    s.items.pop_front();
    // Popping makes room, so a reader blocked on a full queue is woken.
    signal(s.space);
    return item;
}

asio::awaitable<std::expected<ReaderItem, base::RecvError>> ControlConnection::receive() {
    base::ensure(shared_ != nullptr, "a moved-from connection is not used");
    // The local copy keeps the timers alive if discard clears shared_ during the wait.
    auto shared = shared_;
    for (;;) {
        auto item = try_receive();
        if (item || item.error() == base::RecvError::Disconnected) co_return item;
        co_await wait_signal(shared->arrival);
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            throw asio::system_error(asio::error::operation_aborted);
        }
        // discard has cleared shared_, and try_receive would fail on it, so a discarded connection
        // returns before looping again.
        if (shared->discarded) co_return std::unexpected(base::RecvError::Disconnected);
    }
}

void ControlConnection::set_wake(std::function<void()> wake) {
    base::ensure(shared_ != nullptr, "a moved-from connection is not used");
    shared_->wake = std::move(wake);
}

// A moved-from connection reports 0 instead of failing.
std::size_t ControlConnection::queued() const { return shared_ ? shared_->items.size() : 0; }

const ConnectionLimits& ControlConnection::limits() const {
    base::ensure(shared_ != nullptr, "a moved-from connection is not used");
    return shared_->limits;
}

asio::awaitable<bool> write_frame(ControlConnection& connection, const protocol::Message& message) {
    std::vector<std::uint8_t> frame = protocol::encode_frame(message);
    // Returns false when the write fails or misses the connection's write bound.
    co_return co_await detail::ConnectionAccess::write_bytes(connection, frame);
}

asio::awaitable<std::expected<void, ControlError>> send_message(ControlConnection& connection,
                                                                const protocol::Message& message) {
    const auto written = co_await write_frame(connection, message);
    if (!written) co_return std::unexpected(broken_pipe());
    co_return std::expected<void, ControlError>{};
}

// The connection is taken by value, so it is discarded when this coroutine ends, after
// close_notify and shutdown within close_bound.
asio::awaitable<void> close_connection(ControlConnection connection) {
    base::Instant deadline = base::now() + connection.limits().close_bound;
    co_await tls::close_notify_and_shutdown(detail::ConnectionAccess::stream(connection), deadline);
    // Leaving discards the connection.
}

namespace detail {

tls::TlsStream& ConnectionAccess::stream(ControlConnection& connection) {
    base::ensure(connection.shared_ != nullptr, "a moved-from connection is not used");
    return *connection.shared_->stream;
}

asio::awaitable<bool> ConnectionAccess::write_bytes(ControlConnection& connection,
                                                    std::span<const std::uint8_t> bytes) {
    base::Instant deadline = base::now() + connection.limits().write_bound;
    // The shared state is copied before the write, so the stream stays alive even if the
    // connection is discarded while the write is pending.
    auto shared = connection.shared_;  // the stream outlives this write
    base::ensure(shared != nullptr, "a moved-from connection is not used");
    co_return co_await tls::write_all(*shared->stream, bytes, deadline);
}

void ConnectionAccess::abort(ControlConnection& connection) {
    base::ensure(connection.shared_ != nullptr, "a moved-from connection is not used");
    asio::error_code ignored;
    // Shutdown errors are ignored because the socket may already be closed.
    connection.shared_->stream->socket().shutdown(asio::socket_base::shutdown_both, ignored);
}

}  // namespace detail
}  // namespace control
