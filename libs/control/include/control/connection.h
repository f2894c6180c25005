#pragma once
// The client's end of the control connection once the TLS handshake is done.
//
// A reader task, running on the executor that started the connection (the
// "control" thread's), reads frames and puts each decoded message, or the one
// FrameError that ends reading, into a queue of 8 items; it stops reading
// while the queue is full. Everything here belongs to that executor's thread.
//
// A connection must be discarded before its executor's io_context is
// destroyed (destroying the io_context first also ends the reader task).
//
// Discarding the connection stops the reader task and drops whatever is
// queued; it sends nothing (no bye, no close_notify). For an orderly end write
// bye with write_frame, then call close_connection.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>

#include "base/channel.h"
#include "base/time.h"
#include "control/control_error.h"
#include "protocol/frame.h"
#include "protocol/message.h"

namespace control {

namespace tls {
class TlsStream;
}
namespace detail {
struct ConnectionShared;
struct ConnectionAccess;
}  // namespace detail

// A received message, or the FrameError that ended reading (always the last item).
using ReaderItem = std::expected<protocol::Message, protocol::FrameError>;

inline constexpr std::size_t kReaderQueueCapacity = 8;

// Time bounds of one connection; tests shorten them.
struct ConnectionLimits {
    base::Duration write_bound = std::chrono::seconds(5);  // each write_frame
    base::Duration close_bound = std::chrono::seconds(1);  // close_connection
    // A room that stops answering (switched off, cable pulled) is given up
    // rather than heard from never again: an idle connection is probed after
    // keepalive_idle, then every keepalive_interval, and the system ends the
    // connection once probes or sent data stay unanswered for
    // unanswered_bound. The next read then ends as an aborted connection.
    base::Duration keepalive_idle = std::chrono::seconds(10);
    base::Duration keepalive_interval = std::chrono::seconds(2);
    base::Duration unanswered_bound = std::chrono::seconds(30);
};

class ControlConnection {
public:
    // Splits the handshaken stream, creates the queue and starts the reader
    // task on `executor`. Used by the secure-connection code and the test room.
    static ControlConnection start(asio::any_io_executor executor, std::unique_ptr<tls::TlsStream> stream,
                                   ConnectionLimits limits = {});

    ControlConnection(ControlConnection&&) noexcept;
    ControlConnection& operator=(ControlConnection&&) noexcept;
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;
    ~ControlConnection();  // discards: see above

    // The next item without waiting: Empty when nothing is queued yet,
    // Disconnected once the reader task has ended and every item was taken.
    std::expected<ReaderItem, base::RecvError> try_receive();

    // Waits for the next item; Disconnected as above. One waiter at a time.
    // Cancelling the awaiting coroutine ends the wait with
    // asio::error::operation_aborted, as for any Asio operation.
    asio::awaitable<std::expected<ReaderItem, base::RecvError>> receive();

    // Called on the connection's thread after the reader queues an item and
    // when it ends; lets a loop that polls with try_receive wake up.
    void set_wake(std::function<void()> wake);

    std::size_t queued() const;
    const ConnectionLimits& limits() const;

private:
    explicit ControlConnection(std::shared_ptr<detail::ConnectionShared> shared);
    void discard();

    std::shared_ptr<detail::ConnectionShared> shared_;
    friend struct detail::ConnectionAccess;
};

// Writes one frame and flushes it within the write bound (5 s). False on a
// timeout or any I/O error; the error itself is not kept. After a failure the
// stream may stand mid-frame: write nothing more on it.
asio::awaitable<bool> write_frame(ControlConnection& connection, const protocol::Message& message);

// write_frame, with a failure reported as Unreachable("broken pipe").
asio::awaitable<std::expected<void, ControlError>> send_message(ControlConnection& connection,
                                                                const protocol::Message& message);

// Sends close_notify, shuts down TCP's sending direction and discards the
// connection; returns within the close bound (1 s) and reports nothing.
asio::awaitable<void> close_connection(ControlConnection connection);

}  // namespace control
