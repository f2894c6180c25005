// The media thread with aiortc as the room, on loopback inside a private
// network: frames, statistics and the room's keyframe requests cross the
// link; a session that fails is reported once.
#include <gtest/gtest.h>
#include <platform/mmcss/mmcss.h>
#include <test-support/real_peer.h>
#include <transport/media_session.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "client/media_link.h"

namespace client {
namespace {

using namespace std::chrono_literals;
using transport::MediaSession;
using transport::TransportEvent;

// aiortc answering the session's offer; it decodes for `seconds` and asks
// for a keyframe after `pli_after` decoded frames.
struct AiortcRoom {
    test_support::TempDir dir;
    std::optional<test_support::Child> process;

    std::string answer(const std::string& offer, int seconds, int pli_after) {
        std::ofstream(dir.path / "offer.sdp") << offer;
        process.emplace(std::vector<std::string>{"/usr/bin/python3", test_support::aiortc_room_script().string(),
                                                 (dir.path / "offer.sdp").string(), std::to_string(seconds),
                                                 std::to_string(pli_after)},
                        true, dir.path / "aiortc.log");
        auto line = process->read_line(20s);
        if (!line) return {};
        return nlohmann::json::parse(*line).at("answer").get<std::string>();
    }
    std::string log() const { return test_support::read_text(dir.path / "aiortc.log"); }
};

void add(MediaStats& total, const MediaStats& s) {
    total.video_frames += s.video_frames;
    total.video_bytes += s.video_bytes;
    total.keyframes += s.keyframes;
    total.keyframe_requests += s.keyframe_requests;
    total.ignored_requests += s.ignored_requests;
}

TEST(MediaThreadAiortc, FramesStatsAndKeyframeRequestsCrossTheLink) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    AiortcRoom room;
    auto frames = test_support::make_vp8_frames(room.dir.path, 60);
    ASSERT_GE(frames.size(), 60u);
    auto created = MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 0), {base::VideoCodec::Vp8}, 1, true);
    ASSERT_TRUE(created) << to_string(created.error());
    auto& [session, offer] = *created;
    std::string answer = room.answer(offer, 8, 20);
    ASSERT_FALSE(answer.empty()) << room.log();
    ASSERT_TRUE(session.apply_answer(answer));
    ASSERT_TRUE(test_support::wait_connected(session, 10)) << room.log();

    std::optional<MediaLink> link = spawn_media_thread(std::move(session));
    EXPECT_TRUE(link->room_audio);

    // 3 s of frames at 30 fps, waiting for events in between as the share
    // loop does; statistics midway and at the end.
    std::vector<TransportEvent> events;
    MediaStats total;
    uint64_t sent = 0, bytes = 0, keyframes = 0;
    base::Instant next = base::now();
    for (int i = 0; i < 90; ++i) {
        const auto& frame = frames[static_cast<size_t>(i) % frames.size()];
        base::FileTime captured = base::now_filetime();
        ASSERT_TRUE(send_video(*link, {0, frame.keyframe, captured, frame.data}));
        sent += 1;
        bytes += frame.data.size();
        keyframes += frame.keyframe ? 1 : 0;
        next += 33ms;
        auto waited = wait_media_events(*link, next, events);
        ASSERT_TRUE(waited) << debug_string(waited.error());
        if (i == 45) {
            auto stats = media_stats(*link);
            ASSERT_TRUE(stats) << debug_string(stats.error());
            EXPECT_GT(stats->video_frames, 0u);
            add(total, *stats);
        }
    }
    // The thread registered itself as a multimedia "Audio" task.
    bool registered = false;
    for (const auto& r : platform::mmcss::registered_threads()) registered = registered || r.task_name == u"Audio";
    EXPECT_TRUE(registered);

    // Requests are handled in order: the reply counts every frame sent
    // before it; the next one starts from zero.
    auto last = media_stats(*link);
    ASSERT_TRUE(last) << debug_string(last.error());
    add(total, *last);
    EXPECT_FALSE(last->audio);
    auto again = media_stats(*link);
    ASSERT_TRUE(again) << debug_string(again.error());
    EXPECT_EQ(again->video_frames, 0u);
    EXPECT_EQ(again->video_bytes, 0u);
    EXPECT_EQ(again->keyframes, 0u);
    add(total, *again);
    ASSERT_TRUE(wait_media_events(*link, base::now(), events));  // what came before the replies

    EXPECT_EQ(total.video_frames, sent);
    EXPECT_EQ(total.video_bytes, bytes);
    EXPECT_EQ(total.keyframes, keyframes);
    // aiortc asked for a keyframe; each request not held back reached the
    // share loop's side as an event.
    EXPECT_GE(total.keyframe_requests, 1u);
    size_t reported = 0;
    for (const auto& e : events) {
        EXPECT_NE(e.kind, TransportEvent::Kind::Disconnected);
        if (e == TransportEvent::keyframe_request(0)) ++reported;
    }
    EXPECT_EQ(reported, total.keyframe_requests - total.ignored_requests);

    // Frames still queued when the link goes are written, and what the pacer
    // holds of them then still goes out before the socket closes: about
    // 10 ms of datagrams here.
    const size_t last_frames = std::max<size_t>(1, 30'000 / frames[1].data.size());
    for (size_t i = 0; i < last_frames; ++i) {
        ASSERT_TRUE(send_video(*link, {0, false, {}, frames[1].data}));
        bytes += frames[1].data.size();
    }
    link.reset();

    // aiortc reports what reached it once its time is up and its decoder
    // has caught up (20 s at most). Every byte of every frame arrived: each
    // datagram carries a part of one frame behind its payload descriptor.
    auto report_line = room.process->read_line(40s);
    ASSERT_TRUE(report_line) << room.log();
    auto report = nlohmann::json::parse(*report_line);
    SCOPED_TRACE(*report_line);
    EXPECT_GE(report["video"]["frames"].get<uint64_t>(), sent * 8 / 10);
    EXPECT_EQ(report["video"]["width"].get<int>(), 320);
    EXPECT_GE(report["video"]["bytes"].get<uint64_t>(), bytes) << "short by the pacer's last datagrams";
}

TEST(MediaThreadAiortc, AFailedSessionIsReportedOnceThenTheThreadHasEnded) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    AiortcRoom room;
    auto created = MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 0), {base::VideoCodec::Vp8}, 1, false);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    std::string answer = room.answer(offer, 6, 0);
    ASSERT_FALSE(answer.empty()) << room.log();
    // Another certificate's digest: the handshake must fail inside the thread.
    auto at = answer.find("a=fingerprint:sha-256 ");
    ASSERT_NE(at, std::string::npos);
    at += 22;
    answer[at] = answer[at] == '0' ? '1' : '0';
    ASSERT_TRUE(session.apply_answer(answer));

    MediaLink link = spawn_media_thread(std::move(session));
    std::vector<TransportEvent> events;
    std::optional<MediaError> failure;
    for (auto end = base::now() + 15s; !failure && base::now() < end;) {
        auto waited = wait_media_events(link, base::now() + 50ms, events);
        if (!waited) failure = waited.error();
    }
    ASSERT_TRUE(failure) << "the handshake went through";
    const auto* error = failure->get_if<transport::TransportError>();
    ASSERT_TRUE(error) << debug_string(*failure);
    EXPECT_EQ(debug_string(*error), R"(Rtc("DTLS: the peer's certificate does not match the answer's fingerprint"))");
    for (const auto& e : events) EXPECT_NE(e.kind, TransportEvent::Kind::Connected);

    const auto ended = [](const auto& result) { return !result && result.error().template is<MediaError::Ended>(); };
    EXPECT_TRUE(ended(wait_media_events(link, base::now() + 50ms, events)));
    EXPECT_TRUE(ended(media_stats(link)));
    const std::vector<uint8_t> bytes(100, 1);
    EXPECT_TRUE(ended(send_video(link, {0, true, {}, bytes})));
}

}  // namespace
}  // namespace client
