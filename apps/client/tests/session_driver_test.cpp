// A whole session from run_session against the test room on loopback: the
// room's media half scripted (no answer, an answer from no peer) or aiortc,
// the session's waits shortened so that their ends come quickly.
#include <gtest/gtest.h>
#include <room/aiortc_receiver.h>
#include <test-support/real_peer.h>
#include <test-support/room_thread.h>
#include <test-support/sdp_answer.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/options_command.h"
#include "client/session.h"
#include "log_messages.h"
#include "session_event_printer.h"

using namespace client;
using test_support::Room;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCode = "482913";

// A media half that answers at once, naming no candidate: nothing connects.
class AnswerWithoutPeer final : public control::RoomMedia {
public:
    std::pair<uint32_t, uint32_t> view() override { return {1280, 720}; }
    void offer(size_t, std::string sdp, AnswerDone done) override { done(test_support::answer_without_peer(sdp)); }
    void ended(size_t) override {}
};

control::RoomSettings room_settings(std::shared_ptr<control::RoomMedia> media = nullptr) {
    control::RoomSettings s;
    s.code = kCode;
    s.media = std::move(media);
    return s;
}

Options options_for(const Room& room, std::vector<std::string> more = {}, const std::string& code = kCode) {
    std::vector<std::string> args{"share", room.text(), "--code", code, "--name", "test-client",
                                  "--source", "synthetic"};
    args.insert(args.end(), more.begin(), more.end());
    auto options = parse_options(args);
    if (!options) throw std::runtime_error(options.error().message);
    return std::move(*options);
}

// One run of the session on this thread, with its events, log and time.
struct SessionRun {
    SessionResult result;
    std::vector<SessionEvent> events;
    std::vector<std::string> log;
    base::Duration took{};

    std::string outcome() const { return result ? "Ok(" + *result + ")" : "Err(" + to_string(result.error()) + ")"; }
    // The error's kind and contents; "Ok" for a normal end.
    std::string kind() const { return result ? "Ok" : debug_string(result.error()); }
    bool logged(const std::string& message) const { return std::ranges::find(log, message) != log.end(); }
};

SessionRun run_once(const Options& options, SessionCommandReceiver& commands, const SessionBounds& bounds = {},
                    std::optional<ControlLink>* left_link = nullptr) {
    SessionRun r;
    const base::Instant start = base::now();
    ::testing::internal::CaptureStderr();
    r.result = run_session(
        options, commands, [&](SessionEvent e) { r.events.push_back(std::move(e)); }, bounds, left_link);
    r.log = log_messages(::testing::internal::GetCapturedStderr());
    r.took = base::now() - start;
    return r;
}

size_t count_of(const control::RoomSession& session, std::string_view word) {
    return std::ranges::count_if(session.received, [&](const protocol::Message& m) { return type_word(m) == word; });
}

const protocol::Message::Hello* hello_of(const control::RoomSession& session) {
    for (const auto& m : session.received)
        if (const auto* hello = m.get_if<protocol::Message::Hello>()) return hello;
    return nullptr;
}

bool said_bye(const control::RoomSession& s) { return count_of(s, "bye") == 1; }

struct PairingCase {
    const char* name;
    control::RoomSettings room;
    std::string code;
    SessionBounds bounds;
    std::string error;
    std::string kind;
};

// Before pairing the session ends with the control thread's reason or its
// own wait's, exactly as the window will show it; it offers VP8 alone when
// hardware encoding is off, even with optimize-for-video on.
TEST(SessionDriver, PairingFailuresReachTheWindowUnchanged) {
    control::RoomSettings silent = room_settings();
    silent.misbehaviour = control::Misbehaviour::Silent;
    SessionBounds short_pairing;
    short_pairing.pairing = 300ms;
    const std::vector<PairingCase> cases = {
        {"a wrong code", room_settings(), "111111", {}, "not paired: wrong code", R"(Room(NotPaired("wrong code")))"},
        {"a room that never answers", silent, kCode, short_pairing, "the room didn't answer in time", "Room(NoAnswer)"},
    };
    for (const PairingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Room room(c.room);
        auto [window, commands] = base::Channel<SessionCommand>::unbounded();
        const Options options = options_for(room, {"--optimize-video", "--hw-encode", "off"}, c.code);
        SessionRun r = run_once(options, commands, c.bounds);
        EXPECT_EQ(r.outcome(), "Err(" + c.error + ")");
        EXPECT_EQ(r.kind(), c.kind);
        EXPECT_EQ(r.events, std::vector<SessionEvent>{SessionEvent::Pairing{}});
        EXPECT_TRUE(r.logged("pairing with " + room.text() + " as test-client"));
        EXPECT_TRUE(r.logged("hardware encoding off; VP8 on the CPU"));
        EXPECT_LT(r.took, 5s);
        auto seen = room.wait_for([](const control::RoomSession& s) { return hello_of(s) != nullptr; });
        ASSERT_TRUE(hello_of(seen));
        EXPECT_EQ(hello_of(seen)->client_name, "test-client");
        EXPECT_EQ(hello_of(seen)->video_codecs, std::vector<base::VideoCodec>{base::VideoCodec::Vp8});
    }
}

TEST(SessionDriver, StopWhilePairingEndsAtOnceAndTheRoomIsToldBye) {
    Room room(room_settings());
    auto [window, commands] = base::Channel<SessionCommand>::unbounded();
    ASSERT_TRUE(window.send(SessionCommand::Pause{}));
    ASSERT_TRUE(window.send(SessionCommand::Stop{}));
    SessionRun r = run_once(options_for(room), commands);
    EXPECT_EQ(r.outcome(), "Ok(stopped)");
    EXPECT_EQ(r.events, std::vector<SessionEvent>{SessionEvent::Pairing{}});
    EXPECT_LT(r.took, 1500ms);
    auto seen = room.wait_for(said_bye);
    EXPECT_TRUE(said_bye(seen));
    EXPECT_EQ(count_of(seen, "offer"), 0u);
}

// A room slow to pair: the session returns on Stop while the control
// thread is still pairing, before its bye can go out. It leaves the link to
// a caller that asks for it, who waits for the thread to say bye and end.
TEST(SessionDriver, AStopBeforeASlowRoomPairsLeavesTheGoodbyeToWhoTakesTheLink) {
    control::RoomSettings slow = room_settings();
    slow.pairing_hold = 500ms;
    Room room(slow);
    auto [window, commands] = base::Channel<SessionCommand>::unbounded();
    ASSERT_TRUE(window.send(SessionCommand::Stop{}));
    std::optional<ControlLink> left;
    SessionRun r = run_once(options_for(room), commands, {}, &left);
    EXPECT_EQ(r.outcome(), "Ok(stopped)");
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(wait_for_control_end(std::move(*left), 5s).ended);
    auto seen = room.wait_for(said_bye);
    EXPECT_TRUE(seen.paired);
    EXPECT_TRUE(said_bye(seen));
}

struct SetUpCase {
    const char* name;
    bool answered;  // without a peer; else the room only takes the offer
    bool stop_after_offer;
    SessionBounds bounds;
    std::string outcome;
    std::string kind;
};

// The waits for the room's answer and for the media connection: each ends
// with its own text when its time is up, or with "stopped" on Stop; the room
// is told bye either way, and nothing is sent to it as sharing.
TEST(SessionDriver, MediaSetUpEndsOnItsWaitsAndOnStop) {
    SessionBounds short_answer;
    short_answer.answer = 400ms;
    SessionBounds short_connection;
    short_connection.media_connection = 400ms;
    const std::vector<SetUpCase> cases = {
        {"no answer", false, false, short_answer, "Err(the room didn't answer in time)", "Room(NoAnswer)"},
        {"an answer from no peer", true, false, short_connection,
         "Err(media didn't connect (is UDP 47802 allowed through the room's firewall?))",
         R"x(Text("media didn't connect (is UDP 47802 allowed through the room's firewall?)"))x"},
        {"Stop while waiting for the answer", false, true, {}, "Ok(stopped)", "Ok"},
        {"Stop while waiting for the connection", true, true, {}, "Ok(stopped)", "Ok"},
    };
    for (const SetUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        Room room(room_settings(c.answered ? std::make_shared<AnswerWithoutPeer>() : nullptr));
        auto [window, commands] = base::Channel<SessionCommand>::unbounded();
        std::jthread stopper;  // joined however the run ends
        if (c.stop_after_offer) {
            stopper = std::jthread([&room, window = window]() mutable {
                (void)room.wait_for([](const control::RoomSession& s) { return count_of(s, "offer") == 1; });
                std::this_thread::sleep_for(300ms);  // an answer has long arrived
                (void)window.send(SessionCommand::Stop{});
            });
        }
        SessionRun r = run_once(options_for(room, {"--audio", "off"}), commands, c.bounds);
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(r.outcome(), c.outcome);
        EXPECT_EQ(r.kind(), c.kind);
        EXPECT_GE(r.took, 300ms);
        EXPECT_LT(r.took, 5s);  // well before the default bounds
        EXPECT_EQ(r.events, (std::vector<SessionEvent>{SessionEvent::Pairing{}, SessionEvent::Paired{}}));
        EXPECT_TRUE(r.logged("paired with " + room.text() + "; video vp8; the room shows 1 video track(s)"));
        EXPECT_FALSE(r.logged("media connected; sharing"));
        auto seen = room.wait_for(said_bye);
        EXPECT_TRUE(said_bye(seen));
        EXPECT_EQ(count_of(seen, "offer"), 1u);
        EXPECT_EQ(count_of(seen, "state"), 0u);
    }
}

// A whole share to aiortc: commands sent while pairing are dropped and never
// replayed, the share runs until its seconds are up, the room is told
// sharing and then bye, never not_sharing, and aiortc decodes the picture.
TEST(SessionDriver, SharesToAiortcUntilTheSecondsAreUp) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    test_support::TempDir dir;
    room::AiortcSettings aiortc;
    aiortc.result_file = dir.path / "result.json";
    aiortc.view = {640, 360};  // small enough for aiortc to decode at once
    Room room(room_settings(std::make_shared<room::AiortcReceiver>(aiortc)));
    auto [window, commands] = base::Channel<SessionCommand>::unbounded();
    ASSERT_TRUE(window.send(SessionCommand::Pause{}));
    ASSERT_TRUE(window.send(SessionCommand::SetAudio{true}));
    ASSERT_TRUE(window.send(SessionCommand::ToggleOptimizeVideo{}));

    SessionRun r = run_once(options_for(room, {"--seconds", "3"}), commands);
    EXPECT_EQ(r.outcome(), "Ok(time's up)");
    const SessionEvent no_sound = SessionEvent::Audio{audio_status(false, std::nullopt, false)};
    EXPECT_EQ(r.events, (std::vector<SessionEvent>{SessionEvent::Pairing{}, SessionEvent::Paired{},
                                                   SessionEvent::Sharing{}, no_sound}));
    for (const char* line : {"media connected; sharing",
                             "the room doesn't play audio (an older server); sharing video only", "time's up"})
        EXPECT_TRUE(r.logged(line)) << line;
    EXPECT_FALSE(r.logged("paused"));
    EXPECT_FALSE(r.logged("optimize for video on: back to normal settings"));

    auto seen = room.wait_for(said_bye);
    EXPECT_TRUE(said_bye(seen));
    std::vector<std::string> states;
    for (const auto& m : seen.received)
        if (const auto* state = m.get_if<protocol::Message::State>())
            states.push_back(std::string(protocol::word(state->state)));
    EXPECT_EQ(states, std::vector<std::string>{"sharing"});

    std::string result;
    for (auto end = base::now() + 20s; result.empty() && base::now() < end; std::this_thread::sleep_for(50ms))
        if (std::filesystem::exists(aiortc.result_file)) result = test_support::read_text(aiortc.result_file);
    ASSERT_FALSE(result.empty()) << "aiortc left no result";
    EXPECT_GT(test_support::json_number(result, "frames_decoded"), 0) << result;
    EXPECT_EQ(test_support::json_number(result, "height"), 360) << result;  // the room's view
}

}  // namespace
