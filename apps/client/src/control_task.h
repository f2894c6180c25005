#pragma once
// The control thread's task and body, visible to the tests.
#include <asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/channel.h"
#include "client/control_messages.h"
#include "client/control_thread.h"
#include "control/connection.h"
#include "protocol/hello_info.h"

namespace client {

// What the task does with one item from the room: pass an event to the
// session, end with a reason, or nothing.
struct RoomItemOutcome {
    std::optional<ControlEvent> event;
    std::optional<RoomEnd> end;
};
RoomItemOutcome on_room_item(const control::ReaderItem& item);

struct ControlTaskArgs {
    base::Sender<ControlEvent> events;
    std::string room;
    std::string code;
    protocol::HelloInfo hello;
    base::Receiver<ControlCommand> commands;
    ControlThreadOptions options;
    // Raised once the task has its reason to end, before it sends Ended.
    std::shared_ptr<std::atomic<bool>> ending;
};

// Pairs, then runs the link until one of its endings; sends exactly one
// Ended, always last. Its only outputs are the events and the room messages.
asio::awaitable<void> control_task(ControlTaskArgs args);

// The thread's body: a single-threaded executor of its own that runs
// control_task to completion, then is dropped with whatever is still on it
// (the connection's reader task).
void control_thread_main(ControlTaskArgs args);

}  // namespace client
