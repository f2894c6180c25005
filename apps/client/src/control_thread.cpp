/*
 * Starts the control thread. It makes one unbounded channel in each direction plus a shared ending
 * flag, and moves the event sender and command receiver into the thread. It returns the other two
 * ends with the thread handle as a ControlLink.
 */
#include "client/control_thread.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <system_error>

#include "base/invariant.h"
#include "base/thread.h"
#include "control_task.h"

namespace client {

ControlLink spawn_control_thread(std::string room, std::string code, protocol::HelloInfo hello,
                                 ControlThreadOptions options) {
    auto [command_sender, command_receiver] = base::Channel<ControlCommand>::unbounded();
    auto [event_sender, event_receiver] = base::Channel<ControlEvent>::unbounded();
    // The flag is shared between the task, which raises it, and the returned ControlThread.
    auto ending = std::make_shared<std::atomic<bool>>(false);
    ControlTaskArgs args{std::move(event_sender), std::move(room),     std::move(code), std::move(hello),
                         std::move(command_receiver), std::move(options), ending};
    base::Thread thread;
    try {
        thread = base::spawn_named("control", [args = std::move(args)]() mutable {
            control_thread_main(std::move(args));
        });
    } catch (const std::system_error& e) {
        // A thread that cannot be started is reported through broken_invariant with the system
        // error's text.
        base::broken_invariant(fmt::format("control thread: {}", e.what()));
    }
    return ControlLink{std::move(command_sender), std::move(event_receiver),
                       ControlThread(std::move(thread), std::move(ending))};
}

}  // namespace client
