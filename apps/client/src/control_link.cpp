#include "client/control_link.h"

namespace client {

std::expected<RoomWait, RoomEnd> wait_for_room(ControlLink& link, SessionCommandReceiver& commands,
                                                   base::Duration timeout, base::Duration poll) {
    const base::Instant deadline = base::now() + timeout;
    for (;;) {
        // Only Stop is acted on while the session waits; other commands are dropped.
        while (auto command = commands.try_recv()) {
            if (command->is<SessionCommand::Stop>()) return StopRequested{};
        }
        auto event = link.events.recv_until(base::now() + poll);
        if (event) return std::move(*event);
        if (event.error() == base::RecvError::Disconnected) {
            return std::unexpected(RoomEnd{RoomEnd::Kind::ControlGone});
        }
        if (base::now() >= deadline) return std::unexpected(RoomEnd{RoomEnd::Kind::NoAnswer});
    }
}

void close_control(ControlLink& link, base::Duration bound, base::Duration quiet) {
    // A closed command channel means the thread has already ended.
    (void)link.commands.try_send(ControlCommand::Close{});
    const base::Instant deadline = base::now() + bound;
    while (base::now() < deadline) {
        auto event = link.events.recv_until(base::now() + quiet);
        if (!event) return;  // quiet, or the thread is gone
        if (event->is<ControlEvent::Ended>()) return;
    }
}

ControlEnd wait_for_control_end(ControlLink link, base::Duration bound) {
    link.commands = {};
    // The thread's event sender goes when its task has ended.
    const base::Instant deadline = base::now() + bound;
    ControlEnd end;
    for (;;) {
        auto event = link.events.recv_until(deadline);
        if (!event) {
            end.ended = event.error() == base::RecvError::Disconnected;
            return end;
        }
        if (auto* ended = event->get_if<ControlEvent::Ended>()) end.reason = std::move(ended->end);
    }
}

}  // namespace client
