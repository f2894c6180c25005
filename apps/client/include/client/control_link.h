#pragma once
// The session's end of the link to the "control" thread, and its two waits
// on it. Both run on the "share" thread.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.h"
#include "base/thread.h"
#include "base/time.h"
#include "client/control_messages.h"
#include "client/room_end.h"
#include "client/session_messages.h"

namespace client {

// The "control" thread as the one who started it holds it. The thread raises
// `ending` once it has its reason to end: from then on it only sends Ended and
// lets go of its executor, so a join returns at once. Dropping the handle
// joins a thread that is ending; one still pairing or still closing is not
// waited for and ends by itself within its own bounds.
class ControlThread {
public:
    ControlThread() = default;
    ControlThread(base::Thread thread, std::shared_ptr<std::atomic<bool>> ending)
        : thread_(std::move(thread)), ending_(std::move(ending)) {}
    ControlThread(ControlThread&&) noexcept = default;
    ControlThread& operator=(ControlThread&& other) noexcept {
        if (this != &other) {
            let_go();
            thread_ = std::move(other.thread_);
            ending_ = std::move(other.ending_);
        }
        return *this;
    }
    ~ControlThread() { let_go(); }

private:
    void let_go() {
        if (!thread_.joinable()) return;
        if (ending_ && ending_->load()) {
            thread_.join();
        } else {
            thread_.detach();
        }
    }

    base::Thread thread_;
    std::shared_ptr<std::atomic<bool>> ending_;
};

struct ControlLink {
    base::Sender<ControlCommand> commands;  // never blocks; fails once the thread has ended
    base::Receiver<ControlEvent> events;    // disconnected once the thread has ended
    ControlThread thread;                   // none when the link's far end is not a thread
};

// The window asked to stop while the session waited for the room.
struct StopRequested {
    friend bool operator==(const StopRequested&, const StopRequested&) = default;
};

using RoomWait = std::variant<ControlEvent, StopRequested>;

// The next event from the control thread, or Stop from the window, within
// `timeout`. Other window commands are dropped meanwhile. Errors: ControlGone
// when the control thread has ended, NoAnswer when the time is up. A ready
// event or Stop wins over an expired deadline.
[[nodiscard]] std::expected<RoomWait, RoomEnd> wait_for_room(ControlLink& link, SessionCommandReceiver& commands,
                                                   base::Duration timeout,
                                                   base::Duration poll = std::chrono::milliseconds(100));

// Asks the control thread to close (bye, then the connection) and drains its
// events until its Ended, a quiet spell, a closed channel or the bound,
// whichever comes first. Doesn't wait for the thread beyond that: the link's
// owner lets go of it when the link goes.
void close_control(ControlLink& link, base::Duration bound = std::chrono::seconds(1),
                   base::Duration quiet = std::chrono::milliseconds(50));

// How the control thread ended, as far as its last events tell.
struct ControlEnd {
    bool ended = false;             // within the bound
    std::optional<RoomEnd> reason;  // its Ended, unless someone read it before
};

// For a program about to end: lets go of the link's command end (the thread
// takes that as Close) and waits at most `bound` for the thread to end, its
// other events dropped, so that a goodbye still under way is not cut off
// with the process. The thread bounds its own closing (its stop grace while
// pairing, then the connection's close bound): `bound` only guards against
// a thread that doesn't.
[[nodiscard]] ControlEnd wait_for_control_end(ControlLink link, base::Duration bound = std::chrono::seconds(3));

}  // namespace client
