/*
 * Tests connect_and_pair and its helpers end to end against a test room, RoomThread, shaped by
 * RoomSettings. Its Misbehaviour field makes the room break the protocol in one chosen way. Each
 * coroutine runs to completion on the fixture's single-threaded io_context through run_to_end, and
 * the room's ended_sessions report what it received and how each session ended. Results are
 * checked by error kind and by the exact text of to_string. Most tests use fast_options and short
 * room bounds, and one waits out the real 30-second answer bound.
 */
#include "control/connect_and_pair.h"

#include <gtest/gtest.h>

#include "control/secure_connection.h"
#include "test_support.h"

namespace control {
namespace {

using namespace testing_support;
using base::VideoCodec;
using E = ControlError;
using M = protocol::Message;

class ConnectAndPair : public testing::Test {
protected:
    std::expected<PairedSession, ControlError> pair(const RoomThread& room, std::string code,
                                                    protocol::HelloInfo hello = test_hello(),
                                                    PairingOptions options = fast_options()) {
        // The hello is stored in hello_ before the call, so the value handed to connect_and_pair
        // lives in the fixture for the whole run.
        hello_ = std::move(hello);
        return run_to_end(context_, connect_and_pair(room.address(), std::move(code), hello_, options));
    }
    // Short write and close bounds keep the room's stalls and closes quick.
    static RoomSettings settings(Misbehaviour misbehaviour = Misbehaviour::None) {
        RoomSettings s;
        s.misbehaviour = misbehaviour;
        s.limits.write_bound = 500ms;
        s.limits.close_bound = 300ms;
        return s;
    }

    asio::io_context context_{1};
    protocol::HelloInfo hello_;
};

TEST_F(ConnectAndPair, PairsAndChoosesTheFirstOfOurCodecsTheRoomShows) {
    RoomSettings s = settings();
    // The room shows Vp8 before H264, but our list has H264 first, and H264 is chosen, so our
    // order decides.
    s.codecs = {VideoCodec::Vp8, VideoCodec::H264};
    s.tracks = 2;
    s.audio = true;
    s.candidates = 4;
    RoomThread room(s);
    auto paired = pair(room, room.code(), test_hello({VideoCodec::H264, VideoCodec::Vp8}));
    ASSERT_TRUE(paired) << to_string(paired.error());
    EXPECT_EQ(paired->codec, VideoCodec::H264);
    EXPECT_EQ(paired->video_tracks, 2u);
    EXPECT_TRUE(paired->audio);
    EXPECT_EQ(to_string(paired->room), room.address());
    EXPECT_EQ(paired->token.size(), 16u);
    EXPECT_FALSE(paired->resume);

    // The room's messages after pairing come through the queue.
    auto view = run_to_end(context_, next_message(paired->connection));
    ASSERT_TRUE(view);
    EXPECT_EQ(*view, M(M::View{1920, 1080}));
    const M bye = M::bye();
    EXPECT_TRUE(run_to_end(context_, write_frame(paired->connection, bye)));
    run_to_end(context_, close_connection(std::move(paired->connection)));
    // Waits for one ended session; its outcome shows the room saw our bye before the close.
    auto sessions = room.ended_sessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].paired);
    EXPECT_EQ(sessions[0].outcome, "the client said bye");
    const auto* hello = sessions[0].received.at(0).get_if<M::Hello>();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->version, (protocol::Version{1, 5}));
    EXPECT_EQ(hello->client_os, "windows");
}

TEST_F(ConnectAndPair, CodeTypedWithWhiteSpacePairsAndCaseMatters) {
    RoomSettings s = settings();
    s.code = "ab12cd";
    RoomThread room(s);
    // The spaces, the tab, the no-break space and the ideographic space are all removed, leaving
    // "ab12cd".
    EXPECT_TRUE(pair(room, " ab\t12\u00a0c\u3000d "));
    // Upper case does not match, so letters are compared as typed.
    auto wrong = pair(room, "AB12CD");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(to_string(wrong.error()), "wrong code");
}

TEST_F(ConnectAndPair, ResumeTicketWhenTheRoomOffersIt) {
    RoomSettings s = settings();
    s.resume_secs = 600;
    RoomThread room(s);
    auto paired = pair(room, room.code());
    ASSERT_TRUE(paired);
    ASSERT_TRUE(paired->resume);
    EXPECT_EQ(paired->resume->lifetime.count(), 600u);
    EXPECT_EQ(paired->resume->token, paired->token);
    EXPECT_EQ(paired->resume->key, paired->key);
    EXPECT_EQ(paired->resume->room, paired->room);
    EXPECT_EQ(paired->resume->codec, paired->codec);
}

TEST_F(ConnectAndPair, WrongCodeWithAWait) {
    RoomSettings s = settings();
    s.retry_after_secs = 30;
    RoomThread room(s);
    auto result = pair(room, "000000");
    ASSERT_FALSE(result);
    // The room's 30-second wait is appended to the wrong-code text.
    EXPECT_EQ(to_string(result.error()), "wrong code; too many tries, wait 30 s");
}

TEST_F(ConnectAndPair, NoCommonFormatSaysByeAndCloses) {
    RoomSettings s = settings();
    s.codecs = {VideoCodec::H264};
    RoomThread room(s);
    auto result = pair(room, room.code());
    ASSERT_FALSE(result);
    // The default hello lists only vp8, against a room that shows only h264.
    EXPECT_EQ(to_string(result.error()),
              "no video format in common: this computer can send vp8, and the room can show h264 (update the room "
              "server)");
    auto sessions = room.ended_sessions(1);
    EXPECT_EQ(sessions.at(0).outcome, "the client said bye");

    // An empty codec list on our side is still NoCommonFormat, and the error's own list is empty.
    auto empty = pair(room, room.code(), test_hello({}));
    ASSERT_FALSE(empty);
    ASSERT_TRUE(empty.error().is<E::NoCommonFormat>());
    EXPECT_TRUE(empty.error().get_if<E::NoCommonFormat>()->ours.empty());
}

struct MisbehaviourCase {
    Misbehaviour misbehaviour;
    std::string text;  // the whole text, or its beginning when it ends in "*"
};

// Makes gtest print each case by its misbehaviour name.
void PrintTo(const MisbehaviourCase& c, std::ostream* os) { *os << misbehaviour_name(c.misbehaviour); }

class AgainstMisbehavingRoom : public ConnectAndPair, public testing::WithParamInterface<MisbehaviourCase> {};

TEST_P(AgainstMisbehavingRoom, FailsWithItsText) {
    const MisbehaviourCase& c = GetParam();
    RoomThread room(settings(c.misbehaviour));
    PairingOptions options = fast_options();
    // A 1-second deadline keeps the silent-room case short.
    options.deadline = 1s;
    auto result = pair(room, room.code(), test_hello(), options);
    ASSERT_FALSE(result);
    std::string text = to_string(result.error());
    // A trailing "*" checks only the start of the text, for errors whose tail comes from lower
    // layers.
    if (c.text.ends_with('*')) {
        EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 1))) << text;
    } else {
        EXPECT_EQ(text, c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, AgainstMisbehavingRoom,
    testing::Values(
        MisbehaviourCase{Misbehaviour::Silent, "the room didn't answer in time"},
        MisbehaviourCase{Misbehaviour::WrongMac,
                         "the room couldn't prove it's the one showing this code; the connection may be intercepted"},
        MisbehaviourCase{Misbehaviour::OversizeFrame, "protocol error: frame of 65537 bytes is over the 65536-byte limit"},
        MisbehaviourCase{Misbehaviour::ZeroLengthFrame, "protocol error: invalid message: *"},
        MisbehaviourCase{Misbehaviour::CloseMidFrame, "can't reach the room: early eof"},
        MisbehaviourCase{Misbehaviour::CloseWithoutNotify, "can't reach the room: *"},
        MisbehaviourCase{Misbehaviour::Bye, "protocol error: unexpected Bye"},
        MisbehaviourCase{Misbehaviour::Error, "refused: the room is closed for maintenance"},
        MisbehaviourCase{Misbehaviour::LockedOut, "too many wrong codes; try again in 60 s"},
        MisbehaviourCase{Misbehaviour::Busy, "the room is in use by another presenter"}),
    [](const testing::TestParamInfo<MisbehaviourCase>& info) {
        // Hyphens are dropped because gtest parameter names may hold only letters, digits and
        // underscores, so "a-b" would become "ab".
        std::string name;
        for (char c : misbehaviour_name(info.param.misbehaviour)) {
            if (c != '-') name.push_back(c);
        }
        return name;
    });

TEST_F(ConnectAndPair, SilentRoomGetsNothingAfterTheHello) {
    RoomThread room(settings(Misbehaviour::Silent));
    PairingOptions options = fast_options();
    // A 300 ms deadline ends the wait for the silent room quickly.
    options.deadline = 300ms;
    auto result = pair(room, room.code(), test_hello(), options);
    ASSERT_TRUE(result.error().is<E::NoAnswer>());
    run_for(context_, 50ms);  // the abandoned connection is discarded
    auto sessions = room.ended_sessions(1);
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0].received.size(), 1u);  // the hello; no bye
    EXPECT_TRUE(sessions[0].received[0].is<M::Hello>());
}

TEST_F(ConnectAndPair, UnprovenRoomHearsNothingAfterThePake) {
    RoomThread room(settings(Misbehaviour::WrongMac));
    auto result = pair(room, room.code());
    // WrongMac makes the room's proof fail, and the client sends nothing after its own pake
    // message.
    ASSERT_TRUE(result.error().is<E::Unproven>());
    run_for(context_, 50ms);
    auto sessions = room.ended_sessions(1);
    ASSERT_EQ(sessions.at(0).received.size(), 2u);  // hello and the client's pake
}

TEST_F(ConnectAndPair, ClosingWithoutCloseNotifyIsAnEndOfFile) {
    RoomThread room(settings(Misbehaviour::CloseWithoutNotify));
    auto result = pair(room, room.code());
    ASSERT_TRUE(result.error().is<E::Unreachable>());
    EXPECT_EQ(result.error().get_if<E::Unreachable>()->error.kind, base::IoErrorKind::UnexpectedEof);
}

TEST_F(ConnectAndPair, RoomThatStopsReadingMakesWritesFailAfterTheBound) {
    RoomThread room(settings(Misbehaviour::StopReading));
    PairingOptions options = fast_options();
    options.limits.write_bound = 200ms;
    auto paired = pair(room, room.code(), test_hello(), options);
    ASSERT_TRUE(paired) << to_string(paired.error());
    // Each offer carries 60000 bytes, and up to 2000 are sent, about 120 MB, until one send fails
    // once the socket buffers fill and the 200 ms write bound runs out.
    const M big = M::Offer{std::string(60000, 'v'), std::nullopt};
    std::optional<ControlError> failure;
    base::Instant started = base::now();
    for (int i = 0; i < 2000 && !failure; ++i) {
        auto sent = run_to_end(context_, send_message(paired->connection, big));
        if (!sent) failure = sent.error();
    }
    ASSERT_TRUE(failure) << "the socket buffers never filled";
    // Running past the write bound surfaces as a broken pipe, not as a time-out.
    EXPECT_EQ(to_string(*failure), "can't reach the room: broken pipe");
    EXPECT_LT(base::now() - started, 20s);
    // Closing a connection whose room no longer reads still ends promptly.
    base::Instant closing = base::now();
    run_to_end(context_, close_connection(std::move(paired->connection)));
    // The close must end within 2 seconds even though the room no longer reads.
    EXPECT_LT(base::now() - closing, 2s);
}

TEST_F(ConnectAndPair, NobodyListening) {
    std::uint16_t port;
    {
        // The room is destroyed at the end of this block, so its port had a listener and now has
        // none.
        RoomThread room(settings());
        port = room.port();
    }
    protocol::HelloInfo hello = test_hello();
    // The code "1" is never checked, because the connection is refused first.
    auto result = run_to_end(context_, connect_and_pair("127.0.0.1:" + std::to_string(port), "1", hello, fast_options()));
    ASSERT_FALSE(result);
    EXPECT_TRUE(to_string(result.error()).starts_with("can't reach the room: Connection refused")) << to_string(result.error());
}

TEST_F(ConnectAndPair, EmptyAddressListAndOrdering) {
    // With no addresses, open_connection fails before trying any connect.
    auto opened = run_to_end(context_, open_connection({}, "room"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(to_string(opened.error()), "can't reach the room: no address for the room");

    base::SocketAddress v6;
    v6.family = base::SocketAddress::Family::V6;
    // Setting byte 15 to 1 gives the loopback address ::1.
    v6.ip[15] = 1;
    v6.port = 1;
    base::SocketAddress a = base::SocketAddress::v4(192, 0, 2, 1, 1), b = base::SocketAddress::v4(192, 0, 2, 2, 1);
    // IPv4 addresses come first in their given order, followed by IPv6.
    auto ordered = order_addresses({v6, a, b});
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0], a);
    EXPECT_EQ(ordered[1], b);
    EXPECT_EQ(ordered[2], v6);
    EXPECT_EQ(to_string(v6), "[::1]:1");
}

TEST_F(ConnectAndPair, FirstAddressRefusesSecondAccepts) {
    RoomThread room(settings());
    std::uint16_t closed_port;
    {
        RoomThread gone(settings());
        closed_port = gone.port();
    }
    // The first address has no listener, so open_connection moves on to the second, and the chosen
    // room reports that port.
    std::vector<base::SocketAddress> addresses{base::SocketAddress::v4(127, 0, 0, 1, closed_port),
                                         base::SocketAddress::v4(127, 0, 0, 1, room.port())};
    auto opened = run_to_end(context_, open_connection(addresses, "room-7 "));
    ASSERT_TRUE(opened) << to_string(opened.error());
    EXPECT_EQ(opened->room.port, room.port());
}

// From /etc/hosts: no lookup leaves this machine.
TEST_F(ConnectAndPair, NameLookupOfLocalhost) {
    auto found = run_to_end(context_, resolve_room(RoomAddress{"localhost", 47800}));
    ASSERT_TRUE(found) << to_string(found.error());
    ASSERT_FALSE(found->empty());
    EXPECT_TRUE(found->front().is_v4());
}

// The one test that waits the real 30 seconds.
TEST_F(ConnectAndPair, SilentRoomRunsIntoTheRealThirtySecondBound) {
    RoomThread room(settings(Misbehaviour::Silent));
    base::Instant started = base::now();
    protocol::HelloInfo hello = test_hello();
    // No options are passed, so the default 30-second bound applies; the 33-second upper limit
    // leaves room for slack.
    auto result = run_to_end(context_, connect_and_pair(room.address(), room.code(), hello));
    ASSERT_FALSE(result);
    EXPECT_EQ(to_string(result.error()), "the room didn't answer in time");
    EXPECT_GE(base::now() - started, 30s);
    EXPECT_LT(base::now() - started, 33s);
}

}  // namespace
}  // namespace control

namespace control {
namespace {

using namespace testing_support;

TEST(ConnectAndPairFailures, PairingStepFailuresAreProtocolErrors) {
    asio::io_context context(1);
    protocol::HelloInfo hello = test_hello();
    {
        RoomSettings s;
        // The room sends five pairing candidates, which the client rejects as the wrong number.
        s.candidates = 5;
        RoomThread room(s);
        auto result = run_to_end(context, connect_and_pair(room.address(), room.code(), hello, fast_options()));
        ASSERT_FALSE(result);
        EXPECT_EQ(to_string(result.error()), "protocol error: wrong number of pairing candidates");
    }
    {
        RoomThread room(RoomSettings{});
        platform::random::FailingRandom failing;
        PairingOptions options = fast_options();
        // The failing random source is passed in through the options; calls() above zero shows the
        // client asked it before failing.
        options.random = &failing;
        auto result = run_to_end(context, connect_and_pair(room.address(), room.code(), hello, options));
        ASSERT_FALSE(result);
        EXPECT_EQ(to_string(result.error()), "protocol error: random number generator failed");
        EXPECT_GT(failing.calls(), 0u);
    }
}

}  // namespace
}  // namespace control
