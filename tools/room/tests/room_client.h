#pragma once
// The client's side of a share against the test room program, for its tests:
// pairs over the real control channel (on a thread of its own) and exchanges
// the offer and answer; the media go through a real MediaSession.
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "control/connect_and_pair.h"
#include "protocol/hello_info.h"
#include "protocol/message.h"

namespace room::testing {

class RoomClient {
public:
    RoomClient() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~RoomClient() {
        if (paired_) run(drop(std::move(paired_)));
        work_.reset();
        io_.stop();
        thread_.join();
    }

    // Pairs with the room at `address` ("127.0.0.1:port"); the error's text.
    std::optional<std::string> pair(const std::string& address, const std::string& code) {
        return run(pair_with(address, code));
    }

    const control::PairedSession& session() const { return *paired_; }

    // The next message from the room, waiting up to `timeout`.
    std::optional<protocol::Message> next(std::chrono::milliseconds timeout) { return run(receive(timeout)); }

    // The first message of kind T, skipping others, waiting up to `timeout`.
    template <typename T>
    std::optional<T> wait_for(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            auto message = next(left);
            if (!message) return std::nullopt;
            if (const T* wanted = message->get_if<T>()) return *wanted;
        }
        return std::nullopt;
    }

    bool send(protocol::Message message) { return run(write(std::move(message))); }

    // Says bye and closes, as the client does at the end of a share.
    void bye() {
        send(protocol::Message::bye());
        if (paired_) run(close(std::move(paired_)));
    }

private:
    template <typename T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(io_, std::move(task), asio::use_future).get();
    }

    asio::awaitable<std::optional<std::string>> pair_with(std::string address, std::string code) {
        const protocol::HelloInfo hello{"windows", "room-test", {base::VideoCodec::Vp8}, false,
                                        protocol::ClientKind::Desktop};
        auto paired = co_await control::connect_and_pair(std::move(address), std::move(code), hello);
        if (!paired) co_return to_string(paired.error());
        paired_ = std::move(*paired);
        co_return std::nullopt;
    }

    asio::awaitable<std::optional<protocol::Message>> receive(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (paired_ && std::chrono::steady_clock::now() < end) {
            auto item = paired_->connection.try_receive();
            if (item && *item) co_return std::move(**item);
            if (item || item.error() == base::RecvError::Disconnected) co_return std::nullopt;
            asio::steady_timer pause(io_, std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::use_awaitable);
        }
        co_return std::nullopt;
    }

    asio::awaitable<bool> write(protocol::Message message) {
        if (!paired_) co_return false;
        auto written = co_await control::send_message(paired_->connection, message);
        co_return written.has_value();
    }

    static asio::awaitable<bool> close(std::optional<control::PairedSession> paired) {
        co_await control::close_connection(std::move(paired->connection));
        co_return true;
    }

    static asio::awaitable<bool> drop(std::optional<control::PairedSession> paired) {
        paired.reset();
        co_return true;
    }

    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    std::optional<control::PairedSession> paired_;
};

}  // namespace room::testing
