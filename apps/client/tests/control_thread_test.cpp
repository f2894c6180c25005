// The control thread against the test room, on loopback, with short bounds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "base-testing/thread_census.h"
#include "base/thread.h"
#include "client/control_thread.h"
#include "control_task.h"
#include "control/test_room.h"
#include "error_printers.h"
#include "test-support/room_thread.h"

using namespace client;
using test_support::Room;
using namespace std::chrono_literals;
using protocol::Message;

namespace {

// Builds room settings with only the pairing code set; the default "482913" is the code most tests
// hand to spawn_control_thread, so they pair.
control::RoomSettings room_settings(std::string code = "482913") {
    control::RoomSettings s;
    s.code = std::move(code);
    return s;
}

// The client offers VP8 alone, which is why the first test expects Paired to carry
// VideoCodec::Vp8.
protocol::HelloInfo hello() {
    return protocol::HelloInfo{"windows", "test-client", {base::VideoCodec::Vp8}, false, protocol::ClientKind::Desktop};
}

// Short bounds, so a stuck step fails a test within seconds; the 10 s pairing deadline equals
// next_event's default wait.
ControlThreadOptions fast_options() {
    ControlThreadOptions o;
    o.heartbeat = 2s;
    o.pairing.deadline = 10s;
    o.pairing.limits.write_bound = 1s;
    o.pairing.limits.close_bound = 1s;
    return o;
}

// On timeout or a closed channel recv_until gives no event, and this returns a NotPaired Ended
// with "<no event>" instead; an assertion then fails on a readable value rather than hanging the
// test.
ControlEvent next_event(ControlLink& link, base::Duration within = 10s) {
    auto event = link.events.recv_until(base::now() + within);
    if (!event) return ControlEvent::Ended{RoomEnd{RoomEnd::Kind::NotPaired, "<no event>"}};
    return std::move(*event);
}

// Skips every event until an Ended; because next_event turns a timeout into an Ended, the loop
// always finishes, after at most one 10 s wait per event.
RoomEnd ended(ControlLink& link) {
    for (;;) {
        ControlEvent event = next_event(link);
        if (const auto* end = event.get_if<ControlEvent::Ended>()) return end->end;
    }
}

using Kind = RoomEnd::Kind;

// A loopback listener that takes the TCP connection and never says a word.
class SilentRoom {
public:
    // Binds loopback port 0 so the kernel picks a free port, then reads it back with getsockname;
    // if any step fails port_ stays 0 and listening() is false. The kernel completes the TCP
    // handshake from the listen backlog without accept, so the client connects but never gets a
    // byte back.
    SilentRoom() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 1) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    SilentRoom(const SilentRoom&) = delete;
    SilentRoom& operator=(const SilentRoom&) = delete;
    // Closing the listener also drops the connection still waiting in its backlog.
    ~SilentRoom() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool listening() const { return port_ != 0; }
    std::string address() const { return fmt::format("127.0.0.1:{}", port_); }

private:
    // Negative when socket() failed; the destructor checks for that.
    int fd_;
    uint16_t port_ = 0;
};

// Counts messages by their type word, for example "heartbeat", "pake" or "bye".
size_t count_of(const std::vector<Message>& messages, std::string_view word) {
    return std::count_if(messages.begin(), messages.end(), [&](const Message& m) { return type_word(m) == word; });
}

// A TCP relay between the client and the room that the test can cut, to
// stand for a room that vanishes or a path that corrupts the stream.
class Relay {
public:
    // Binds an ephemeral loopback port like SilentRoom, without checking each call, and starts the
    // relay thread in the constructor body, after every member is initialised.
    explicit Relay(uint16_t room_port) : room_port_(room_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // stop_ is set before the join so the thread leaves its 10 ms or 5 ms poll loop and can be
    // joined.
    ~Relay() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    // Closes both sides without a word.
    void cut() { cut_ = true; }
    // Writes raw bytes toward the client, inside the TLS stream's framing.
    void inject(std::vector<uint8_t> bytes) {
        // A later inject before the relay loop runs replaces bytes not yet sent; the loop sends
        // them on its next pass.
        std::lock_guard lock(mutex_);
        injected_ = std::move(bytes);
    }

private:
    // Serves exactly one client: waits for it, connects to the room, then copies bytes both ways
    // until stop, cut or either side closes, and closes both sockets.
    void run() {
        pollfd accept_fd{listener_, POLLIN, 0};
        // Polls in 10 ms slices so a stop_ set while no client has come is noticed.
        while (!stop_ && ::poll(&accept_fd, 1, 10) <= 0) {}
        if (stop_) return;
        const int client = ::accept(listener_, nullptr, nullptr);
        const int room = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(room_port_);
        ::connect(room, reinterpret_cast<sockaddr*>(&address), sizeof address);
        char buffer[16384];
        while (!stop_ && !cut_) {
            {
                std::lock_guard lock(mutex_);
                if (!injected_.empty()) {
                    (void)::send(client, injected_.data(), injected_.size(), MSG_NOSIGNAL);
                    injected_.clear();
                }
            }
            pollfd fds[2] = {{client, POLLIN, 0}, {room, POLLIN, 0}};
            // The 5 ms poll bound keeps inject and cut responsive even when no traffic flows.
            if (::poll(fds, 2, 5) <= 0) continue;
            bool closed = false;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR also lead to recv, which then returns 0 or -1 and ends the
                // relay.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                // Either side closing ends the relay, and both sockets are closed below.
                if (n <= 0) {
                    closed = true;
                    break;
                }
                (void)::send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            if (closed) break;
        }
        ::close(client);
        ::close(room);
    }

    uint16_t room_port_;
    int listener_ = -1;
    uint16_t port_ = 0;
    // stop_ and cut_ are atomic because the test thread sets them while run reads them; mutex_
    // guards only injected_.
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::mutex mutex_;
    std::vector<uint8_t> injected_;
    std::thread thread_;
};

}  // namespace

// Runs a whole session: pairing, the View that follows it, one heartbeat, five commands in the
// order sent, then Close giving Ended Stopped and the room hearing bye.
TEST(ControlThread, PairsForwardsTheViewSendsCommandsAndClosesWithBye) {
    control::RoomSettings settings = room_settings();
    settings.tracks = 2;
    settings.audio = true;
    Room room(settings);
    // The code is typed as "482 913" while the room holds "482913", and pairing is still expected.
    ControlLink link = spawn_control_thread(room.text(), "482 913", hello(), fast_options());

    ControlEvent paired = next_event(link);
    ASSERT_TRUE(paired.is<ControlEvent::Paired>()) << debug_string(paired);
    const auto& p = *paired.get_if<ControlEvent::Paired>();
    // Paired reports the room as the loopback address and the port the room listens on.
    EXPECT_EQ(p.room, base::SocketAddress::v4(127, 0, 0, 1, room.port()));
    EXPECT_EQ(p.codec, base::VideoCodec::Vp8);
    EXPECT_EQ(p.video_tracks, 2u);
    EXPECT_TRUE(p.audio);
    EXPECT_EQ(next_event(link), ControlEvent(ControlEvent::View{1920, 1080}));

    // One heartbeat goes out right after pairing.
    room.wait_for([](const auto& s) { return count_of(s.received, "heartbeat") >= 1; });

    // Each try_send must succeed while the thread runs; the commands are checked below in this
    // same order.
    ASSERT_TRUE(link.commands.try_send(ControlCommand::Offer{"v=0\r\n"}).has_value());
    ASSERT_TRUE(link.commands.try_send(ControlCommand::State{protocol::SharingState::Sharing}).has_value());
    ASSERT_TRUE(link.commands.try_send(ControlCommand::VideoRegion{std::nullopt}).has_value());
    ASSERT_TRUE(link.commands.try_send(ControlCommand::Audio{false}).has_value());
    ASSERT_TRUE(link.commands.try_send(ControlCommand::Close{}).has_value());
    // Ended Stopped is the last event: after it the event channel reports Disconnected.
    EXPECT_EQ(next_event(link), ControlEvent(ControlEvent::Ended{RoomEnd{Kind::Stopped}}));
    EXPECT_EQ(link.events.recv_until(base::now() + 5s).error(), base::RecvError::Disconnected);

    // Hello, pake and heartbeat messages are dropped because heartbeat timing varies; what is left
    // must be exactly the five commands, with VideoRegion{nullopt} sent as VideoRegion{false, 0,
    // 0, 0, 0} and Audio{false} as AudioState::Off.
    const control::RoomSession seen = room.wait_for([](const auto& s) { return s.ended; });
    EXPECT_EQ(seen.outcome, "the client said bye");
    std::vector<Message> after_pairing;
    for (const Message& m : seen.received) {
        if (m.is<Message::Hello>() || m.is<Message::Pake>() || m.is<Message::Heartbeat>()) continue;
        after_pairing.push_back(m);
    }
    const std::vector<Message> expected{
        Message::Offer{"v=0\r\n", std::nullopt},
        Message::State{protocol::SharingState::Sharing},
        Message::VideoRegion{false, 0, 0, 0, 0},
        Message::Audio{protocol::AudioState::Off},
        Message::bye(),
    };
    EXPECT_EQ(after_pairing, expected);

    // A command after the thread has ended is refused, never delivered.
    EXPECT_FALSE(link.commands.try_send(ControlCommand::Audio{true}).has_value());
}

// With a 20 ms heartbeat, at least four heartbeats must reach the room after pairing.
TEST(ControlThread, HeartbeatsKeepComing) {
    Room room(room_settings());
    ControlThreadOptions options = fast_options();
    options.heartbeat = 20ms;
    ControlLink link = spawn_control_thread(room.text(), "482913", hello(), options);
    ASSERT_TRUE(next_event(link).is<ControlEvent::Paired>());
    const auto seen = room.wait_for([](const auto& s) { return count_of(s.received, "heartbeat") >= 4; });
    EXPECT_GE(count_of(seen.received, "heartbeat"), 4u);
    close_control(link);
}

// The room holds 111111 and the client types 222222, so pairing ends NotPaired and the text starts
// "not paired: wrong code".
TEST(ControlThread, AWrongCodeEndsNotPairedWithTheWindowsText) {
    Room room(room_settings("111111"));
    ControlLink link = spawn_control_thread(room.text(), "222222", hello(), fast_options());
    ControlEvent event = next_event(link);
    ASSERT_TRUE(event.is<ControlEvent::Ended>()) << debug_string(event);
    const RoomEnd& end = event.get_if<ControlEvent::Ended>()->end;
    EXPECT_EQ(end.kind, Kind::NotPaired) << debug_string(event);
    EXPECT_TRUE(to_string(end).starts_with("not paired: wrong code")) << debug_string(event);
}

// The 200 ms pairing deadline is far under next_event's 10 s wait, so the Ended with that exact
// text comes from the deadline, not from the test's own timeout.
TEST(ControlThread, ARoomThatNeverAnswersRunsOutOfTime) {
    SilentRoom silent;
    ASSERT_TRUE(silent.listening());

    ControlThreadOptions options = fast_options();
    options.pairing.deadline = 200ms;
    ControlLink link = spawn_control_thread(silent.address(), "482913", hello(),
                                            options);
    EXPECT_EQ(next_event(link), ControlEvent(ControlEvent::Ended{RoomEnd{Kind::NotPaired, "the room didn't answer in time"}}));
}

// The port came from a room destroyed at the end of the block, so nothing listens there and the
// end must read "can't reach the room".
TEST(ControlThread, NoRoomListening) {
    uint16_t free_port = 0;
    {
        Room gone(room_settings());
        free_port = gone.port();
    }
    ControlLink link = spawn_control_thread(fmt::format("127.0.0.1:{}", free_port), "1", hello(), fast_options());
    const RoomEnd end = ended(link);
    EXPECT_EQ(end.kind, Kind::NotPaired) << debug_string(end);
    EXPECT_TRUE(to_string(end).starts_with("not paired: can't reach the room: ")) << debug_string(end);
}

// Close is queued before pairing finishes; the thread still reports Paired first, then ends
// Stopped, and the room sees exactly one bye.
TEST(ControlThread, CloseDuringPairingWaitsForPairedThenCloses) {
    Room room(room_settings());
    ControlLink link = spawn_control_thread(room.text(), "482913", hello(), fast_options());
    ASSERT_TRUE(link.commands.try_send(ControlCommand::Close{}).has_value());
    ASSERT_TRUE(next_event(link).is<ControlEvent::Paired>());
    EXPECT_EQ(ended(link), RoomEnd{Kind::Stopped});
    EXPECT_TRUE(count_of(room.wait_for([](const auto& s) { return s.ended; }).received, "bye") == 1);
}

// The session asks to close while the room still holds its pairing answer:
// a pairing that ends within the grace is closed with bye, one that doesn't
// is left, and the room sees the connection close before it has paired.
// The session's command end going counts as Close.
struct PairingCloseCase {
    // hold is how long the room keeps its pairing answer back, grace is the client's stop_grace,
    // drop_commands picks dropping the sender over sending Close, and end and room_outcome are
    // what each side reports.
    const char* name;
    base::Duration hold;
    base::Duration grace;
    bool drop_commands;
    RoomEnd end;
    std::string room_outcome;
};

class CloseWhilePairing : public testing::TestWithParam<PairingCloseCase> {};

// Waits until the room has the client's one pake, so the close request always lands while pairing
// is in flight.
TEST_P(CloseWhilePairing, TheRoomHearsByeOrSeesTheConnectionClose) {
    const PairingCloseCase& c = GetParam();
    control::RoomSettings settings = room_settings();
    settings.pairing_hold = c.hold;
    Room room(settings);
    ControlThreadOptions options = fast_options();
    options.stop_grace = c.grace;
    ControlLink link = spawn_control_thread(room.text(), "482913", hello(), options);
    room.wait_for([](const auto& s) { return count_of(s.received, "pake") == 1; });
    if (c.drop_commands) {
        // Assigning an empty Sender drops the link's own sender, closing the command channel.
        link.commands = base::Sender<ControlCommand>();
    } else {
        ASSERT_TRUE(link.commands.try_send(ControlCommand::Close{}).has_value());
    }
    EXPECT_EQ(ended(link), c.end);
    const control::RoomSession seen = room.wait_for([](const auto& s) { return s.ended; });
    EXPECT_EQ(seen.outcome, c.room_outcome);
    // The room counts as paired only in the case that ends Stopped.
    EXPECT_EQ(seen.paired, c.end.kind == Kind::Stopped);
}

// A 300 ms hold within a 5 s grace ends Stopped with bye; a 30 s hold past a 300 ms grace ends
// StoppedPairing with a bare close, whether by Close or by a dropped sender.
INSTANTIATE_TEST_SUITE_P(
    ControlThread, CloseWhilePairing,
    testing::Values(
        PairingCloseCase{"paired_within_the_grace", 300ms, 5s, false, RoomEnd{Kind::Stopped}, "the client said bye"},
        PairingCloseCase{"held_past_the_grace", 30s, 300ms, false, RoomEnd{Kind::StoppedPairing},
                         "the client closed the connection during the pairing"},
        PairingCloseCase{"commands_dropped_and_held_past_the_grace", 30s, 300ms, true, RoomEnd{Kind::StoppedPairing},
                         "the client closed the connection during the pairing"}),
    [](const testing::TestParamInfo<PairingCloseCase>& info) { return std::string(info.param.name); });

// After pairing, dropping the command sender ends the same way Close does: Stopped, with bye heard
// by the room.
TEST(ControlThread, DroppingTheCommandSenderClosesLikeClose) {
    Room room(room_settings());
    ControlLink link = spawn_control_thread(room.text(), "482913", hello(), fast_options());
    ASSERT_TRUE(next_event(link).is<ControlEvent::Paired>());
    link.commands = base::Sender<ControlCommand>();
    EXPECT_EQ(ended(link), RoomEnd{Kind::Stopped});
    EXPECT_EQ(room.wait_for([](const auto& s) { return s.ended; }).outcome, "the client said bye");
}

// The room stops reading; eight offers of 4 << 20 = 4194304 bytes each fill the socket buffers,
// and the 200 ms write bound then ends the link ConnectionLost.
TEST(ControlThread, ARoomThatStopsReadingLosesTheConnection) {
    control::RoomSettings settings = room_settings();
    settings.misbehaviour = control::Misbehaviour::StopReading;
    Room room(settings);
    ControlThreadOptions options = fast_options();
    options.pairing.limits.write_bound = 200ms;
    ControlLink link = spawn_control_thread(room.text(), "482913", hello(), options);
    ASSERT_TRUE(next_event(link).is<ControlEvent::Paired>());
    // Offers far bigger than the socket buffers back up at once.
    for (int i = 0; i < 8; ++i) (void)link.commands.try_send(ControlCommand::Offer{std::string(4 << 20, 'o')});
    EXPECT_EQ(ended(link), RoomEnd{Kind::ConnectionLost});
}

// The relay closes both sockets without a word, and the client reports RoomClosed rather than an
// error.
TEST(ControlThread, ARoomThatVanishesClosedTheConnection) {
    Room room(room_settings());
    Relay relay(room.port());
    ControlLink link = spawn_control_thread(fmt::format("127.0.0.1:{}", relay.port()), "482913", hello(),
                                            fast_options());
    ASSERT_TRUE(next_event(link).is<ControlEvent::Paired>());
    relay.cut();
    EXPECT_EQ(ended(link), RoomEnd{Kind::RoomClosed});
}

TEST(ControlThread, ACorruptStreamIsAConnectionError) {
    Room room(room_settings());
    Relay relay(room.port());
    ControlLink link = spawn_control_thread(fmt::format("127.0.0.1:{}", relay.port()), "482913", hello(),
                                            fast_options());
    ASSERT_TRUE(next_event(link).is<ControlEvent::Paired>());
    // A TLS application-data record that no key opens.
    std::vector<uint8_t> record{0x17, 0x03, 0x03, 0x00, 0x20};
    record.resize(5 + 0x20, 0xAB);
    relay.inject(record);
    EXPECT_EQ(ended(link).kind, Kind::ConnectionError);
}

// A second thread sends Audio on a copy of the sender until try_send refuses, which happens once
// the thread ends; stop only bounds the loop if refusal never comes.
TEST(ControlThread, CommandsRacingTheEndAreRefusedSafely) {
    Room room(room_settings());
    ControlLink link = spawn_control_thread(room.text(), "482913", hello(), fast_options());
    ASSERT_TRUE(next_event(link).is<ControlEvent::Paired>());
    std::atomic<bool> stop{false};
    std::thread sender([commands = link.commands, &stop]() mutable {
        while (!stop) {
            if (!commands.try_send(ControlCommand::Audio{true})) break;
        }
    });
    ASSERT_TRUE(link.commands.try_send(ControlCommand::Close{}).has_value());
    EXPECT_EQ(ended(link), RoomEnd{Kind::Stopped});
    stop = true;
    sender.join();
}

// Drives wait_for_room, which returns a ControlEvent on success, against a live control thread:
// Paired, then View, then after close_control the error ControlGone, possibly after a queued Ended
// Stopped.
TEST(ControlThread, TheSessionsWaitsAndCloseAgainstTheRealThread) {
    Room room(room_settings());
    ControlLink link = spawn_control_thread(room.text(), "482913", hello(), fast_options());
    auto [window_tx, window_rx] = base::Channel<SessionCommand>::unbounded();
    auto paired = wait_for_room(link, window_rx, 10s);
    ASSERT_TRUE(paired.has_value()) << debug_string(paired.error());
    EXPECT_TRUE(std::get<ControlEvent>(*paired).is<ControlEvent::Paired>());
    auto view = wait_for_room(link, window_rx, 10s);
    ASSERT_TRUE(view.has_value()) << debug_string(view.error());
    EXPECT_EQ(std::get<ControlEvent>(*view), ControlEvent(ControlEvent::View{1920, 1080}));

    close_control(link, 5s);
    EXPECT_EQ(room.wait_for([](const auto& s) { return s.ended; }).outcome, "the client said bye");
    // Once the thread has ended the session's wait says so (an Ended that
    // came after the quiet spell may still be queued).
    for (;;) {
        auto after = wait_for_room(link, window_rx, 10s);
        if (!after) {
            EXPECT_EQ(after.error(), RoomEnd{Kind::ControlGone});
            break;
        }
        EXPECT_EQ(std::get<ControlEvent>(*after), ControlEvent(ControlEvent::Ended{RoomEnd{Kind::Stopped}}));
    }
}

// Runs control_thread_main directly with its own channels and ending flag; the wrong code ends it
// quickly, and the flag must already be true when the test reads the Ended.
TEST(ControlThread, TheThreadIsMarkedEndingBeforeItsEnded) {
    // What lets the link's owner join at once whoever has read the Ended.
    Room room(room_settings("111111"));
    auto [command_tx, command_rx] = base::Channel<ControlCommand>::unbounded();
    auto [event_tx, event_rx] = base::Channel<ControlEvent>::unbounded();
    // Shared between the test and the thread, so it outlives whichever finishes last.
    auto ending = std::make_shared<std::atomic<bool>>(false);
    base::Thread thread = base::spawn_named(
        "control", [args = ControlTaskArgs{std::move(event_tx), room.text(), "222222", hello(), std::move(command_rx),
                                           fast_options(), ending}]() mutable {
            control_thread_main(std::move(args));
        });
    auto event = event_rx.recv_until(base::now() + 10s);
    ASSERT_TRUE(event.has_value());
    ASSERT_TRUE(event->is<ControlEvent::Ended>()) << debug_string(*event);
    EXPECT_TRUE(ending->load());
    thread.join();
}

// Dropping a link whose thread is still pairing with a silent room must return within 250 ms,
// while the control thread lives on until its 500 ms deadline ends it.
TEST(ControlThread, ALinkDroppedWhilePairingDoesNotWaitForThePairing) {
    SilentRoom silent;
    ASSERT_TRUE(silent.listening());

    const int before = base::testing::threads_named("control");
    ControlThreadOptions options = fast_options();
    options.pairing.deadline = 500ms;
    base::Instant dropped_at;
    {
        ControlLink link = spawn_control_thread(silent.address(), "482913",
                                                hello(), options);
        const auto give_up = base::now() + 20s;
        while (base::testing::threads_named("control") <= before && base::now() < give_up) std::this_thread::yield();
        dropped_at = base::now();
    }
    // The session goes on at once, and the thread with its pairing, until
    // that runs out by itself.
    EXPECT_LT(base::now() - dropped_at, 250ms);
    EXPECT_GE(base::testing::threads_named("control"), 1);  // still pairing
    EXPECT_TRUE(base::testing::threads_named_at_most("control", before, 20s));
}

// A handle whose ending flag is set joins on destruction, so after the scope the 200 ms thread is
// gone; one whose flag is clear returns at once and leaves its thread running.
TEST(ControlThreadHandle, JoinsAThreadThatIsEndingAndLeavesOneThatIsNot) {
    // Ending: the thread has its reason and only lets go of what it holds,
    // which here takes a while.
    {
        auto ending = std::make_shared<std::atomic<bool>>(true);
        ControlThread handle(base::spawn_named("handle-ending", [] { std::this_thread::sleep_for(200ms); }), ending);
        while (base::testing::threads_named("handle-ending") == 0) std::this_thread::yield();
    }
    // Allowing a moment for the kernel, well under the thread's 200 ms.
    EXPECT_TRUE(base::testing::threads_named_at_most("handle-ending", 0, 50ms));

    // Not ending (still pairing, say): dropping the handle does not wait.
    // The thread is never joined, so it owns what it reads: nothing of this
    // test's stack, which the next test reuses.
    auto release = std::make_shared<std::atomic<bool>>(false);
    base::Instant dropped_at;
    {
        auto ending = std::make_shared<std::atomic<bool>>(false);
        // The lambda holds release by shared_ptr copy, so the thread that is never joined reads
        // nothing on this test's stack.
        ControlThread handle(base::spawn_named("handle-busy",
                                               [release] {
                                                   // Ends by itself in the end, like a pairing.
                                                   const auto until = base::now() + 2s;
                                                   while (!*release && base::now() < until)
                                                       std::this_thread::sleep_for(1ms);
                                               }),
                             ending);
        while (base::testing::threads_named("handle-busy") == 0) std::this_thread::yield();
        dropped_at = base::now();
    }
    EXPECT_LT(base::now() - dropped_at, 100ms);
    // The busy thread is still running after the handle is gone, then ends within 20 s once
    // release is set.
    EXPECT_EQ(base::testing::threads_named("handle-busy"), 1);
    *release = true;
    EXPECT_TRUE(base::testing::threads_named_at_most("handle-busy", 0, 20s));
}
