/*
 * Tests the session side of the control link and how the control task maps room items. make_link
 * wires two unbounded channels so the test holds the control thread's ends: it reads the commands
 * the session sends and pushes the events the session waits for. Resetting the held event sender
 * disconnects that channel, which is how tests simulate the thread going away. The remaining cases
 * check texts, message mapping, the order in which waits take Stop, events and deadlines, and the
 * bounds on closing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/control_link.h"
#include "control_task.h"
#include "error_printers.h"

using namespace client;
using namespace std::chrono_literals;
using protocol::Message;

namespace {

struct Link {
    ControlLink session;                      // the session's end
    base::Receiver<ControlCommand> commands;  // the control thread's end
    // This field is optional so that a test can reset it, dropping the sender so the session sees
    // its event channel disconnected.
    std::optional<base::Sender<ControlEvent>> events;
};

Link make_link() {
    auto [command_tx, command_rx] = base::Channel<ControlCommand>::unbounded();
    auto [event_tx, event_rx] = base::Channel<ControlEvent>::unbounded();
    return Link{ControlLink{std::move(command_tx), std::move(event_rx)}, std::move(command_rx), std::move(event_tx)};
}

}  // namespace

TEST(RoomMessage, CommandsBecomeTheirRoomMessages) {
    using protocol::Message;
    // A region becomes VideoRegion with true and its four values, and no region becomes false with
    // zeros; an Offer's second field is nullopt.
    const std::pair<ControlCommand, Message> cases[] = {
        {ControlCommand::Offer{"v=0"}, Message::Offer{"v=0", std::nullopt}},
        {ControlCommand::State{protocol::SharingState::Paused}, Message::State{protocol::SharingState::Paused}},
        {ControlCommand::VideoRegion{ControlCommand::Region{1, 2, 3, 4}}, Message::VideoRegion{true, 1, 2, 3, 4}},
        {ControlCommand::VideoRegion{std::nullopt}, Message::VideoRegion{false, 0, 0, 0, 0}},
        {ControlCommand::Audio{true}, Message::Audio{protocol::AudioState::On}},
        {ControlCommand::Audio{false}, Message::Audio{protocol::AudioState::Off}},
    };
    for (const auto& [command, message] : cases) EXPECT_EQ(room_message(command), message) << debug_string(message);
}

TEST(ControlEventDebug, VariantsWithTheirPayloadsAsATuple) {
    // The variant name is followed by its payload fields, comma-separated, with strings quoted and
    // escaped as in "v=0\r\n".
    const std::pair<ControlEvent, std::string> cases[] = {
        {ControlEvent::Paired{base::SocketAddress::v4(127, 0, 0, 1, 47800), base::VideoCodec::H264, 2, true},
         "Paired(127.0.0.1:47800, H264, 2, true)"},
        {ControlEvent::Answer{"v=0\r\n"}, R"(Answer("v=0\r\n"))"},
        {ControlEvent::View{1920, 1080}, "View(1920, 1080)"},
        {ControlEvent::Ended{RoomEnd{RoomEnd::Kind::Stopped}}, R"(Ended("stopped"))"},
        {ControlEvent::Ended{RoomEnd{RoomEnd::Kind::NotPaired, "wrong code"}}, R"(Ended("not paired: wrong code"))"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(debug_string(event), text);
}

// Each way the room's side ends, with the text the window and the log show.
TEST(RoomEnd, EachKindHasItsFixedText) {
    using Kind = RoomEnd::Kind;
    const std::pair<RoomEnd, std::string> cases[] = {
        {{Kind::NotPaired, "wrong code"}, "not paired: wrong code"},
        {{Kind::RoomEnded}, "the room ended the session"},
        {{Kind::Refused, "too slow"}, "the room refused: too slow"},
        {{Kind::ConnectionError, "timed out"}, "connection error: timed out"},
        {{Kind::RoomClosed}, "the room closed the connection"},
        {{Kind::ConnectionLost}, "connection lost"},
        {{Kind::Stopped}, "stopped"},
        {{Kind::StoppedPairing}, "stopped before the room answered"},
        {{Kind::ControlGone}, "the connection to the room closed"},
        {{Kind::NoAnswer}, "the room didn't answer in time"},
    };
    for (const auto& [end, text] : cases) {
        EXPECT_EQ(to_string(end), text);
        EXPECT_EQ(fmt::format("{}", end), text);
    }
    // The debug form prints the Kind name, with the text in parentheses only when there is one.
    EXPECT_EQ(debug_string(RoomEnd{Kind::Refused, "too slow"}), R"(Refused("too slow"))");
    EXPECT_EQ(debug_string(RoomEnd{Kind::NoAnswer}), "NoAnswer");
}

TEST(WaitForRoom, AReadyStopOrEventWinsOverAnExpiredDeadline) {
    Link link = make_link();
    auto [window_tx, window_rx] = base::Channel<SessionCommand>::unbounded();
    (void)window_tx.try_send(SessionCommand::Pause{});
    (void)window_tx.try_send(SessionCommand::Stop{});
    // Even with a zero timeout, queued items are checked first: the Pause ahead of the Stop is
    // consumed and the Stop returns StopRequested.
    auto stopped = wait_for_room(link.session, window_rx, 0ms, 1ms);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_TRUE(std::holds_alternative<StopRequested>(*stopped));

    (void)window_tx.try_send(SessionCommand::SetAudio{true});  // dropped
    (void)link.events->try_send(ControlEvent::View{1, 2});
    auto event = wait_for_room(link.session, window_rx, 0ms, 1ms);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(std::get<ControlEvent>(*event), ControlEvent(ControlEvent::View{1, 2}));
    // The window queue is empty afterwards, so commands other than Stop are consumed rather than
    // left queued.
    EXPECT_EQ(window_rx.try_recv().error(), base::RecvError::Empty);
}

TEST(WaitForRoom, TimesOutOrSeesTheThreadGone) {
    Link link = make_link();
    auto [window_tx, window_rx] = base::Channel<SessionCommand>::unbounded();
    // Nothing arrives within 5 ms, so the wait ends as NoAnswer.
    auto quiet = wait_for_room(link.session, window_rx, 5ms, 1ms);
    ASSERT_FALSE(quiet.has_value());
    EXPECT_EQ(quiet.error(), RoomEnd{RoomEnd::Kind::NoAnswer});

    // Dropping the only event sender ends the wait as ControlGone, long before the 10 s runs out.
    link.events.reset();
    auto gone = wait_for_room(link.session, window_rx, 10s, 1ms);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), RoomEnd{RoomEnd::Kind::ControlGone});
}

TEST(WaitForRoom, AnEventFromAnotherThreadArrives) {
    Link link = make_link();
    auto [window_tx, window_rx] = base::Channel<SessionCommand>::unbounded();
    // The thread's copy of the sender keeps the channel open while the Answer arrives after about
    // 20 ms, well within the 10 s wait.
    std::thread room([sender = *link.events] () mutable {
        std::this_thread::sleep_for(20ms);
        (void)sender.send(ControlEvent::Answer{"sdp"});
    });
    auto event = wait_for_room(link.session, window_rx, 10s, 5ms);
    room.join();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(std::get<ControlEvent>(*event), ControlEvent(ControlEvent::Answer{"sdp"}));
}

TEST(CloseControl, SendsCloseAndDrainsUpToEnded) {
    Link link = make_link();
    (void)link.events->try_send(ControlEvent::View{1, 1});
    (void)link.events->try_send(ControlEvent::Ended{RoomEnd{RoomEnd::Kind::Stopped}});
    (void)link.events->try_send(ControlEvent::View{2, 2});
    // Close is sent first, then events are read up to and including Ended; the View queued after
    // Ended stays in the channel.
    close_control(link.session, 10s, 10s);
    EXPECT_EQ(link.commands.try_recv().value(), ControlCommand(ControlCommand::Close{}));
    // Drained up to Ended and no further.
    EXPECT_EQ(link.session.events.try_recv().value(), ControlEvent(ControlEvent::View{2, 2}));
}

TEST(CloseControl, EndsAtAQuietSpellAClosedChannelOrTheBound) {
    Link quiet = make_link();
    const auto start = base::now();
    // With nothing arriving, the call returns after the 5 ms quiet spell, far short of the 10 s
    // bound.
    close_control(quiet.session, 10s, 5ms);
    EXPECT_LT(base::now() - start, 5s);

    Link gone = make_link();
    // Both channels are closed: the Close has no receiver and the event channel is disconnected,
    // so the call returns at once.
    gone.commands.close();
    gone.events.reset();
    close_control(gone.session, 10s, 10s);  // nothing to send, nothing to wait for

    Link chatty = make_link();
    std::atomic<bool> stop{false};
    std::thread room([sender = *chatty.events, &stop]() mutable {
        while (!stop) {
            (void)sender.try_send(ControlEvent::View{1, 1});
            std::this_thread::sleep_for(1ms);
        }
    });
    // Events every 1 ms never leave a 1 s quiet spell, so the 30 ms bound ends the call.
    close_control(chatty.session, 30ms, 1s);
    stop = true;
    room.join();
}

// The thread's side: it sees the command end go (as Close), sends its last
// events and ends, or is still busy when the bound runs out.
TEST(WaitForControlEnd, LetsGoOfTheCommandsAndWaitsForTheThreadWithinTheBound) {
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "the thread ends" : "the thread is still busy");
        Link link = make_link();
        std::thread control([&] {
            // recv reports Disconnected once wait_for_control_end lets go of the session's command
            // sender.
            EXPECT_EQ(link.commands.recv_until(base::now() + 10s).error(), base::RecvError::Disconnected);
            (void)link.events->try_send(ControlEvent::View{640, 360});
            // In the busy case the thread returns while link.events still holds the sender, so the
            // channel stays open and no Ended arrives.
            if (!ends) return;
            (void)link.events->try_send(ControlEvent::Ended{RoomEnd{RoomEnd::Kind::Stopped}});
            link.events.reset();
        });
        const base::Instant start = base::now();
        // The session is moved in, so its command sender is released inside the call.
        const ControlEnd end = wait_for_control_end(std::move(link.session), ends ? 10s : 200ms);
        EXPECT_EQ(end.ended, ends);
        // ended tells whether the thread finished within the bound; reason is the RoomEnd carried
        // by the Ended event, with the View before it passed over.
        EXPECT_EQ(end.reason, ends ? std::optional<RoomEnd>(RoomEnd{RoomEnd::Kind::Stopped}) : std::nullopt);
        if (!ends) {
            // When the thread does not end, the call waits out the whole 200 ms bound.
            EXPECT_GE(base::now() - start, 200ms);
        }
        // Joined only after the checks, because the thread captures link by reference.
        control.join();
    }
}

TEST(RoomItems, WhatTheControlTaskDoesWithEachItem) {
    using protocol::FrameError;
    // Builds a reader error item from an I/O error kind and its text.
    const auto io = [](base::IoErrorKind kind, const char* text) {
        return control::ReaderItem(std::unexpect, FrameError::io(base::IoError::make(kind, text)));
    };
    struct Case {
        control::ReaderItem item;
        std::optional<ControlEvent> event;
        std::optional<RoomEnd> end;
    };
    using Kind = RoomEnd::Kind;
    // Answer and View become events, with the Answer's second field dropped; bye and Error end the
    // session; state, audio, region, heartbeat, unknown and offer messages are ignored. EOF and
    // reset count as RoomClosed, while other I/O errors, oversized frames and invalid messages
    // become ConnectionError with the error's text.
    const Case cases[] = {
        {Message::Answer{"v=0", protocol::Hex{1}}, ControlEvent::Answer{"v=0"}, std::nullopt},
        {Message::View{1280, 720}, ControlEvent::View{1280, 720}, std::nullopt},
        {Message::bye(), std::nullopt, RoomEnd{Kind::RoomEnded}},
        {Message::Error{protocol::ErrorCode::Timeout, "too slow"}, std::nullopt, RoomEnd{Kind::Refused, "too slow"}},
        {Message::State{protocol::SharingState::Paused}, std::nullopt, std::nullopt},
        {Message::Audio{protocol::AudioState::On}, std::nullopt, std::nullopt},
        {Message::VideoRegion{true, 1, 2, 3, 4}, std::nullopt, std::nullopt},
        {Message::heartbeat(), std::nullopt, std::nullopt},
        {Message::Unknown{}, std::nullopt, std::nullopt},
        {Message::Offer{"x", std::nullopt}, std::nullopt, std::nullopt},
        {io(base::IoErrorKind::UnexpectedEof, "early eof"), std::nullopt, RoomEnd{Kind::RoomClosed}},
        {io(base::IoErrorKind::ConnectionReset, "reset"), std::nullopt, RoomEnd{Kind::RoomClosed}},
        {io(base::IoErrorKind::TimedOut, "timed out"), std::nullopt, RoomEnd{Kind::ConnectionError, "timed out"}},
        {io(base::IoErrorKind::Other, "decryption failed"), std::nullopt, RoomEnd{Kind::ConnectionError, "decryption failed"}},
        {control::ReaderItem(std::unexpect, FrameError::too_big(65537)), std::nullopt,
         RoomEnd{Kind::ConnectionError, "frame of 65537 bytes is over the 65536-byte limit"}},
        {control::ReaderItem(std::unexpect, FrameError::invalid(protocol::DecodeError{"missing field `type`"})),
         std::nullopt, RoomEnd{Kind::ConnectionError, "invalid message: missing field `type`"}},
    };
    for (const Case& c : cases) {
        const RoomItemOutcome outcome = on_room_item(c.item);
        EXPECT_EQ(outcome.event, c.event);
        EXPECT_EQ(outcome.end, c.end);
    }
}
