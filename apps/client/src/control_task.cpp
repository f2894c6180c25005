#include "control_task.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

// g++ 12 pairs Asio's coroutine-frame operator delete with the global operator
// new and warns; Asio allocates the frame with its own matching operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <fmt/format.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <variant>

#include "base/invariant.h"
#include "control/connection.h"

namespace client {
namespace {

using protocol::Message;

// Wakes the task's one wait from any thread: a command sent by the session,
// or an item queued by the reader task. Racing channel receives against each
// other would lose items, so the task polls every source without waiting and
// sleeps on this single signal (or the next heartbeat) when none is ready.
// Once retired it posts nothing, so a command sent after the task has ended
// never reaches a dead executor.
class WakeSignal : public std::enable_shared_from_this<WakeSignal> {
public:
    explicit WakeSignal(asio::any_io_executor executor) : timer_(std::move(executor)) {}

    void notify() {
        std::lock_guard lock(mutex_);
        if (retired_) return;
        asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }

    void retire() {
        std::lock_guard lock(mutex_);
        retired_ = true;
    }

    // Until `until` or the next notify. A notify that comes while the task is
    // busy elsewhere is harmless: the task polls every source before waiting.
    asio::awaitable<void> wait_until(base::Instant until) {
        timer_.expires_at(until);
        asio::error_code ignored;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

private:
    asio::steady_timer timer_;
    std::mutex mutex_;
    bool retired_ = false;
};

// Commands taken while pairing, in order: the main loop handles them first.
using HeldCommands = std::deque<ControlCommand>;

struct ReaderClosed {};
struct CommandsClosed {};
struct HeartbeatDue {};
using Ready = std::variant<control::ReaderItem, ReaderClosed, ControlCommand, CommandsClosed, HeartbeatDue>;

// One fair look at the three sources: the first one looked at is chosen at
// random each turn, so none is preferred over time.
std::optional<Ready> take_ready(control::ControlConnection& connection, base::Receiver<ControlCommand>& commands,
                                HeldCommands& held, base::Instant next_heartbeat, std::minstd_rand& pick) {
    const unsigned first = pick() % 3;
    for (unsigned i = 0; i < 3; ++i) {
        switch ((first + i) % 3) {
            case 0: {
                auto item = connection.try_receive();
                if (item) return Ready(std::in_place_type<control::ReaderItem>, std::move(*item));
                if (item.error() == base::RecvError::Disconnected) return Ready(ReaderClosed{});
                break;
            }
            case 1: {
                if (!held.empty()) {
                    ControlCommand command = std::move(held.front());
                    held.pop_front();
                    return Ready(std::in_place_type<ControlCommand>, std::move(command));
                }
                auto command = commands.try_recv();
                if (command) return Ready(std::in_place_type<ControlCommand>, std::move(*command));
                if (command.error() == base::RecvError::Disconnected) return Ready(CommandsClosed{});
                break;
            }
            default:
                if (base::now() >= next_heartbeat) return Ready(HeartbeatDue{});
        }
    }
    return std::nullopt;
}

// One room message; false when it was not written and flushed in time.
// Every failure ends the link with the same reason, so the error itself is
// dropped. (g++ 12 mis-compiles a co_await inside a condition and
// temporaries inside a co_await expression: messages and results are
// named, here and below.)
asio::awaitable<bool> send(control::ControlConnection& connection, const Message& message) {
    const std::expected<void, control::ControlError> sent = co_await control::send_message(connection, message);
    co_return sent.has_value();
}

// Bye (its failure ignored), then the orderly close.
asio::awaitable<RoomEnd> close_link(control::ControlConnection& connection) {
    const Message bye = Message::bye();
    const bool said_bye = co_await control::write_frame(connection, bye);
    (void)said_bye;
    co_await control::close_connection(std::move(connection));
    co_return RoomEnd{RoomEnd::Kind::Stopped};
}

// Completes once the session has asked to close and the pairing has had its
// grace since. Until the Close it takes the commands as they come (they wait
// in `held`); nothing else is done with them while pairing.
asio::awaitable<void> close_asked_and_grace_over(ControlTaskArgs& args, WakeSignal& signal, HeldCommands& held) {
    for (;;) {
        auto command = args.commands.try_recv();
        if (command) {
            const bool close = command->is<ControlCommand::Close>();
            held.push_back(std::move(*command));
            if (close) break;
            continue;
        }
        if (command.error() == base::RecvError::Disconnected) break;
        co_await signal.wait_until(base::Instant::max());
    }
    asio::steady_timer grace(co_await asio::this_coro::executor, args.options.stop_grace);
    co_await grace.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// Pairs and runs the link; returns how it ended. The paired session
// (and with it the connection) is dropped when this returns.
asio::awaitable<RoomEnd> run_link(ControlTaskArgs& args, const std::shared_ptr<WakeSignal>& signal) {
    using namespace asio::experimental::awaitable_operators;
    HeldCommands held;
    // Whichever comes first: the pairing's end, or a Close whose grace is
    // over. The loser is cancelled; a pairing cancelled so drops its
    // half-made connection, which closes it without a word.
    auto pairing = control::connect_and_pair(args.room, args.code, args.hello, args.options.pairing);
    auto closing = close_asked_and_grace_over(args, *signal, held);
    auto first = co_await (std::move(pairing) || std::move(closing));
    if (first.index() == 1) co_return RoomEnd{RoomEnd::Kind::StoppedPairing};
    auto& paired = std::get<0>(first);
    if (!paired) co_return RoomEnd{RoomEnd::Kind::NotPaired, control::to_string(paired.error())};

    (void)args.events.send(ControlEvent::Paired{paired->room, paired->codec, paired->video_tracks, paired->audio});

    control::ControlConnection& connection = paired->connection;
    connection.set_wake([signal] { signal->notify(); });
    std::minstd_rand pick(std::random_device{}());
    // First tick at once; ticks missed while a write took long follow one
    // after another.
    base::Instant next_heartbeat = base::now();

    for (;;) {
        std::optional<Ready> ready = take_ready(connection, args.commands, held, next_heartbeat, pick);
        if (!ready) {
            co_await signal->wait_until(next_heartbeat);
            continue;
        }
        if (std::holds_alternative<HeartbeatDue>(*ready)) {
            next_heartbeat += args.options.heartbeat;
            const Message heartbeat = Message::heartbeat();
            const bool sent = co_await send(connection, heartbeat);
            if (!sent) co_return RoomEnd{RoomEnd::Kind::ConnectionLost};
            continue;
        }
        if (std::holds_alternative<ReaderClosed>(*ready)) co_return RoomEnd{RoomEnd::Kind::RoomClosed};
        const auto* command = std::get_if<ControlCommand>(&*ready);
        if (std::holds_alternative<CommandsClosed>(*ready) || (command && command->is<ControlCommand::Close>())) {
            RoomEnd stopped = co_await close_link(connection);
            co_return stopped;
        }
        if (command) {
            const Message message = room_message(*command);
            const bool sent = co_await send(connection, message);
            if (!sent) co_return RoomEnd{RoomEnd::Kind::ConnectionLost};
            continue;
        }
        RoomItemOutcome outcome = on_room_item(std::get<control::ReaderItem>(*ready));
        if (outcome.event) (void)args.events.send(std::move(*outcome.event));
        if (outcome.end) co_return std::move(*outcome.end);
    }
}

}  // namespace

RoomItemOutcome on_room_item(const control::ReaderItem& item) {
    if (!item) {
        if (protocol::is_disconnect(item.error())) return {std::nullopt, RoomEnd{RoomEnd::Kind::RoomClosed}};
        return {std::nullopt, RoomEnd{RoomEnd::Kind::ConnectionError, protocol::to_string(item.error())}};
    }
    const Message& message = *item;
    if (const auto* answer = message.get_if<Message::Answer>()) {
        return {ControlEvent::Answer{answer->sdp}, std::nullopt};  // its mac is not used
    }
    if (const auto* view = message.get_if<Message::View>()) {
        return {ControlEvent::View{view->width, view->height}, std::nullopt};
    }
    if (message.is<Message::Bye>()) return {std::nullopt, RoomEnd{RoomEnd::Kind::RoomEnded}};
    if (const auto* error = message.get_if<Message::Error>()) {
        return {std::nullopt, RoomEnd{RoomEnd::Kind::Refused, error->message}};  // its code is not shown
    }
    // Everything else, the room's heartbeats included, changes nothing:
    // nothing watches for their absence.
    return {};
}

asio::awaitable<void> control_task(ControlTaskArgs args) {
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto signal = std::make_shared<WakeSignal>(executor);
    // The wake-ups of commands sent during pairing look for a Close.
    args.commands.set_wake([signal] { signal->notify(); });
    RoomEnd end = co_await run_link(args, signal);
    if (args.ending) args.ending->store(true);
    signal->retire();
    (void)args.events.send(ControlEvent::Ended{std::move(end)});
}

void control_thread_main(ControlTaskArgs args) {
    std::optional<asio::io_context> executor;
    try {
        executor.emplace(1);
    } catch (const std::exception& e) {
        // The event sender goes with this thread: the session sees the
        // channel disconnected without an Ended.
        base::broken_invariant(fmt::format("control thread: the executor could not be built: {}", e.what()));
    }
    asio::co_spawn(*executor, control_task(std::move(args)), [&executor](std::exception_ptr error) {
        executor->stop();
        if (error) std::rethrow_exception(error);
    });
    executor->run();
}

}  // namespace client
