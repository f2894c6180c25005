// aiortc as a scriptable room: it answers, decodes, sends NACKs for what the
// test drop withholds (so retransmission is exercised) and asks for a
// keyframe with a PLI.
#include <gtest/gtest.h>
#include <transport/media_session.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string_view>

#include "test-support/real_peer.h"

namespace transport {
namespace {

using namespace std::chrono_literals;

using test_support::json_number;
using test_support::json_string_field;

struct Case {
    base::VideoCodec codec;
    double drop_pct;
    const char* name;
};

class AiortcRoom : public ::testing::TestWithParam<Case> {};

std::string json_escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\n') {
            out += "\\n";
        } else {
            if (ch == '"' || ch == '\\') out += '\\';
            out += ch;
        }
    }
    return out;
}

// The next of aiortc's lines that starts with `start`, passing over its
// events, within `timeout`.
std::optional<std::string> line_with(test_support::Child& room, std::string_view start,
                                     std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    for (auto end = Clock::now() + timeout;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        auto line = room.read_line(std::max(left, std::chrono::milliseconds(0)));
        if (line && line->starts_with(start)) return line;
        if (!line || Clock::now() >= end) return std::nullopt;
    }
}

TEST_P(AiortcRoom, DecodesAndAsksForRepairs) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    const Case& c = GetParam();
    test_support::TempDir dir;
    auto frames = c.codec == base::VideoCodec::Vp8 ? test_support::make_vp8_frames(dir.path, 60)
                                                   : test_support::make_h264_frames(dir.path, 60);
    ASSERT_GE(frames.size(), 60u);
    auto opus = test_support::make_opus_packets(dir.path, 100);
    ASSERT_GE(opus.size(), 90u);

    auto created = MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 0), {c.codec}, 1, true);
    ASSERT_TRUE(created) << to_string(created.error());
    auto& [session, offer] = *created;
    session.drop = TestDrop{c.drop_pct};
    // aiortc as the room runs it: told of the end once everything has left,
    // not after a time a busy machine's connection and stream can outlast.
    test_support::Child room({"/usr/bin/python3", test_support::aiortc_room_script().string(), "--stdin", "20"},
                             test_support::ChildOptions{.pipe_stdin = true, .pipe_stdout = true,
                                                        .log_file = dir.path / "aiortc.log"});
    ASSERT_TRUE(room.write(R"({"offer": ")" + json_escaped(offer) + "\"}\n"));
    auto first = line_with(room, R"({"answer": )", 20s);
    ASSERT_TRUE(first) << "aiortc gave no answer: " << test_support::read_text(dir.path / "aiortc.log");
    std::string answer = json_string_field(*first, "answer");
    ASSERT_FALSE(answer.empty()) << *first;
    auto chosen = session.apply_answer(answer);
    ASSERT_TRUE(chosen) << to_string(chosen.error()) << "\n" << answer;
    EXPECT_EQ(*chosen, c.codec);

    ASSERT_TRUE(test_support::wait_connected(session, 10)) << "no connection: " << test_support::read_text(dir.path / "aiortc.log");
    // aiortc drops what comes before its receivers have started, which on a
    // busy machine is well after the connection: the stream waits for both.
    std::optional<std::string> receiving;
    std::vector<TransportEvent> events;
    for (auto end = base::now() + 30s; !receiving && base::now() < end;) {
        events.clear();
        ASSERT_TRUE(session.poll(base::now() + 5ms, events));
        receiving = line_with(room, R"({"event": "receiving", "receivers": 2})", 1ms);
    }
    ASSERT_TRUE(receiving) << "aiortc's video and sound receivers had not started 30 s after the connection: "
                           << test_support::read_text(dir.path / "aiortc.log");
    auto streamed = test_support::stream(session, frames, opus, 3.0);
    ASSERT_FALSE(streamed.error) << to_string(*streamed.error);
    ASSERT_TRUE(session.send_queued(base::now() + 30s));
    ASSERT_TRUE(room.write(R"({"end": true})" "\n"));
    // Keep answering NACKs and RTCP until aiortc reports, once it has decoded
    // what arrived (20 s at most).
    std::optional<std::string> report;
    for (auto end = base::now() + 60s; !report && base::now() < end;) {
        events.clear();
        ASSERT_TRUE(session.poll(base::now() + 5ms, events));
        report = line_with(room, R"({"result": )", 1ms);
    }
    ASSERT_TRUE(report) << "aiortc gave no result within 60 s of the end: "
                        << test_support::read_text(dir.path / "aiortc.log");
    report = report->substr(11, report->size() - 12);  // the result itself
    SCOPED_TRACE(*report);
    EXPECT_NE(report->find(R"("settled": true)"), std::string::npos)
        << "aiortc's decoder had not caught up with what arrived 20 s after it stopped receiving";
    // Judged by what left: at least 80 % of the frames sent are decoded.
    EXPECT_GE(session.counters.video_frames, 30u);
    EXPECT_GE(json_number(*report, "video.frames"), static_cast<long>(session.counters.video_frames * 8 / 10));
    EXPECT_EQ(json_number(*report, "video.width"), 320);
    EXPECT_EQ(json_number(*report, "video.height"), 240);
    // The drop withholds some, and sound has no repair.
    EXPECT_GE(json_number(*report, "audio.frames"), static_cast<long>(session.counters.audio_frames / 2));
    // The PLI it sent after 20 frames arrives as a keyframe request, unless a
    // keyframe had just left.
    EXPECT_GE(json_number(*report, "plis"), 1);
    EXPECT_GE(session.counters.keyframe_requests, 1u);
    if (c.drop_pct > 0) {
        EXPECT_GT(session.drop.dropped, 0u);
        EXPECT_GT(json_number(*report, "nacks"), 0);
        EXPECT_GT(session.counters.retransmits, 0u);
    }
}

// The answer's fingerprint does not name the certificate aiortc presents: the
// handshake must fail and no media may leave.
TEST(AiortcRoomSecurity, CertificateNotMatchingTheAnswerStopsTheShare) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    test_support::TempDir dir;
    auto created = MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 0), {base::VideoCodec::Vp8}, 1, false);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    std::ofstream(dir.path / "offer.sdp") << offer;
    test_support::Child room({"/usr/bin/python3", test_support::aiortc_room_script().string(),
                         (dir.path / "offer.sdp").string(), "6", "0"},
                        true, dir.path / "aiortc.log");
    auto first = room.read_line(20s);
    ASSERT_TRUE(first) << test_support::read_text(dir.path / "aiortc.log");
    std::string answer = json_string_field(*first, "answer");
    auto at = answer.find("a=fingerprint:sha-256 ");
    ASSERT_NE(at, std::string::npos);
    at += 22;
    answer[at] = answer[at] == '0' ? '1' : '0';  // another certificate's digest
    ASSERT_TRUE(session.apply_answer(answer));

    std::vector<TransportEvent> events;
    std::optional<TransportError> failure;
    for (auto end = base::now() + 10s; !failure && base::now() < end;) {
        events.clear();
        auto polled = session.poll(base::now() + 5ms, events);
        if (!polled) failure = polled.error();
        for (const auto& e : events) EXPECT_NE(e.kind, TransportEvent::Kind::Connected);
    }
    ASSERT_TRUE(failure) << "the handshake went through";
    EXPECT_EQ(to_string(*failure), "WebRTC: DTLS: the peer's certificate does not match the answer's fingerprint");
    EXPECT_FALSE(session.connected());
    std::vector<uint8_t> frame(3000, 1);
    EXPECT_TRUE(session.write_video({0, true, {}, frame}));
    EXPECT_EQ(session.counters.video_frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AiortcRoom,
                         ::testing::Values(Case{base::VideoCodec::Vp8, 5.0, "Vp8WithDrop"},
                                           Case{base::VideoCodec::H264, 0.0, "H264"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace transport
