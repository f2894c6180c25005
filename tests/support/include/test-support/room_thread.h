#pragma once
// The test room on a thread and executor of its own, on loopback.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "control/test_room.h"

namespace test_support {

// A test room on its own thread and executor.
class Room {
public:
    explicit Room(control::RoomSettings settings) : guard_(asio::make_work_guard(io_)) {
        auto room = control::TestRoom::listen(io_.get_executor(), 0, std::move(settings));
        if (!room) throw std::runtime_error(room.error());
        room_ = std::move(*room);
        room_->start();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Room() {
        io_.stop();
        thread_.join();
    }
    uint16_t port() const { return room_->port(); }
    std::string text() const { return fmt::format("127.0.0.1:{}", port()); }

    std::vector<control::RoomSession> sessions() const { return room_->sessions(); }

    // Waits (at most 10 s) until the first client's session satisfies `done`.
    template <typename Predicate>
    control::RoomSession wait_for(Predicate done) const {
        const auto until = base::now() + std::chrono::seconds(10);
        for (;;) {
            auto all = sessions();
            if (!all.empty() && done(all.front())) return all.front();
            if (base::now() > until) return all.empty() ? control::RoomSession{} : all.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::unique_ptr<control::TestRoom> room_;
    std::thread thread_;
};

}  // namespace test_support
