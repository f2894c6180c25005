/*
 * Tests drive MediaSession through its whole life against a loopback room address, and also check
 * how TransportError and TransportEvent render as text. Each test first calls create, which
 * returns the session together with the offer SDP it produced. Answers come from
 * answer_without_peer, built from that offer, so a session can negotiate with no remote side and
 * never connects. The order of calls that matters is create, then one successful apply_answer,
 * then writes and polls. A second answer after a successful one fails with the NotStarted text.
 */
#include "transport/media_session.h"

#include <alloc-counter/alloc_counter.h>
#include <gtest/gtest.h>
#include <test-support/sdp_answer.h>
#include <transport/sdp_scan.h>

namespace transport {
namespace {

using namespace std::chrono_literals;
using base::VideoCodec;
using test_support::answer_without_peer;

// Shared destination for every session test; no test waits for anything to come back from it.
const base::SocketAddress kRoom = base::SocketAddress::v4(127, 0, 0, 1, 47802);

TEST(MediaSession, OfferCarriesTheCodecsInOrderWithRtxAndTheCaptureTimeExtension) {
    // Two tracks give two video mids below. The codec list order sets the payload types: H264
    // takes 96 with its rtx 97, and VP8 takes 98 with rtx 99.
    auto created = MediaSession::create(kRoom, {VideoCodec::H264, VideoCodec::Vp8}, 2, true);
    ASSERT_TRUE(created) << to_string(created.error());
    auto& [session, offer] = *created;
    EXPECT_EQ(offer, session.offer_sdp());
    EXPECT_EQ(session.video_mids().size(), 2u);
    for (const char* expected :
         {"a=rtpmap:96 H264/90000", "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96", "a=rtpmap:98 VP8/90000",
          "a=fmtp:99 apt=98", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10;useinbandfec=1",
          "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
          "a=rtcp-fb:96 nack pli", "a=rtcp-fb:96 ccm fir", "a=rtcp-fb:96 goog-remb", "a=rtcp-fb:96 transport-cc",
          "a=extmap:5 http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time", "a=sendonly",
          "a=setup:actpass", "typ host"})
        EXPECT_NE(offer.find(expected), std::string::npos) << expected;
    // Only the first nine characters of the local address text are compared, which leaves out the
    // port the socket was given.
    EXPECT_NE(offer.find(base::to_string(session.local_addr()).substr(0, 9)), std::string::npos);
    // answer_video_codecs reads only the first accepted video section, so this checks the codec
    // order of the first mid.
    EXPECT_EQ(answer_video_codecs(offer), (std::vector<std::string>{"H264", "VP8"}));
}

// A track count of zero still yields one video section, and passing false for the last argument
// leaves out the audio section entirely.
TEST(MediaSession, ZeroTracksMeansOneVideoSection) {
    auto created = MediaSession::create(kRoom, {VideoCodec::Vp8}, 0, false);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->first.video_mids().size(), 1u);
    EXPECT_EQ(created->second.find("m=audio"), std::string::npos);
}

TEST(MediaSession, AnswerChoosesTheRoomsFirstCommonCodecAndOnlyOnce) {
    auto created = MediaSession::create(kRoom, {VideoCodec::H264, VideoCodec::Vp8}, 1, true);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    // The answer echoes the offer, so the first codec in the sender's list, H264, is chosen with
    // the payload types 96 and 97 seen in the offer.
    auto chosen = session.apply_answer(answer_without_peer(offer));
    ASSERT_TRUE(chosen) << to_string(chosen.error());
    EXPECT_EQ(*chosen, VideoCodec::H264);
    EXPECT_TRUE(session.video_send().negotiated);
    EXPECT_EQ(session.video_send().pt, 96);
    EXPECT_EQ(session.video_send().rtx_pt, std::optional<uint8_t>(97));
    EXPECT_TRUE(session.audio_send().negotiated);
    EXPECT_EQ(session.audio_send().pt, 111);

    // The first successful answer uses up the pending offer, so the same answer applied again is
    // refused with the NotStarted text.
    auto again = session.apply_answer(answer_without_peer(offer));
    ASSERT_FALSE(again);
    EXPECT_EQ(to_string(again.error()), "no media session");
}

TEST(MediaSession, RefusedVideoNamesWhatEachSideHas) {
    auto created = MediaSession::create(kRoom, {VideoCodec::Vp8}, 1, false);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    // With video refused, the room's list is empty, so the error text reads "none" and the debug
    // form shows an empty list.
    auto refused = session.apply_answer(answer_without_peer(offer, /*refuse_video=*/true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "no video format in common: the sender offers VP8, the room accepts none");
    EXPECT_EQ(debug_string(refused.error()), "NoCommonCodec { offered: [\"VP8\"], supported: [] }");
    // The offer is still pending: a good answer is taken afterwards.
    EXPECT_TRUE(session.apply_answer(answer_without_peer(offer)));
}

TEST(MediaSession, RefusedAudioLeavesSoundOff) {
    auto created = MediaSession::create(kRoom, {VideoCodec::Vp8}, 1, true);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    // A refused audio section does not fail the answer as a whole; only the audio sender stays
    // unnegotiated.
    ASSERT_TRUE(session.apply_answer(answer_without_peer(offer, false, /*refuse_audio=*/true)));
    EXPECT_FALSE(session.audio_send().negotiated);
}

TEST(MediaSession, UnparsableAnswerIsAnSdpError) {
    auto created = MediaSession::create(kRoom, {VideoCodec::Vp8}, 1, false);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    std::string broken = answer_without_peer(offer);
    // A leading line that is not SDP makes the answer unparsable, which must surface as the Sdp
    // kind whose text starts with "SDP: ".
    broken.insert(0, "garbage line\r\n");
    auto result = session.apply_answer(broken);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<TransportError::Sdp>()) << debug_string(result.error());
    EXPECT_TRUE(to_string(result.error()).starts_with("SDP: "));
}

TEST(MediaSession, WritesBeforeTheConnectionAreSkippedUncounted) {
    auto created = MediaSession::create(kRoom, {VideoCodec::Vp8}, 1, true);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    std::vector<uint8_t> frame(5000, 1);
    // Writes made before the answer, and after it but without a connection, still return success;
    // none of the three counters below moves.
    EXPECT_TRUE(session.write_video({0, true, {}, frame}));
    EXPECT_TRUE(session.write_audio(frame, 0, 0, 0));
    ASSERT_TRUE(session.apply_answer(answer_without_peer(offer)));
    EXPECT_TRUE(session.write_video({0, true, {}, frame}));
    EXPECT_TRUE(session.write_video({7, true, {}, frame}));
    EXPECT_EQ(session.counters.video_frames, 0u);
    EXPECT_EQ(session.counters.keyframes, 0u);
    EXPECT_EQ(session.counters.audio_frames, 0u);
}

TEST(MediaSession, UnroutableRoomFailsWithTheSystemsText) {
    // Create must fail with the Io kind, and its text must be the system's message passed through
    // unchanged, with no prefix.
    auto created = MediaSession::create(base::SocketAddress::v4(255, 255, 255, 255, 0), {VideoCodec::Vp8}, 1, false);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().is<TransportError::Io>());
    EXPECT_EQ(to_string(created.error()), "Permission denied (os error 13)");
}

TEST(MediaSession, OversizedDatagramIsDroppedAndTheSessionGoesOn) {
    auto created = MediaSession::create(kRoom, {VideoCodec::Vp8}, 1, false);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    // The stranger socket binds to port 0 on loopback so the system picks a free port; it only
    // needs to reach the session's socket.
    auto stranger = udp_socket(base::SocketAddress::v4(127, 0, 0, 1, 0)).value();
    std::vector<uint8_t> big(3000, 0x80);
    ASSERT_TRUE(stranger.send_to(big, session.local_addr()));
    std::vector<TransportEvent> events;
    // The 3000-byte datagram is counted in oversized_dropped, but poll still succeeds and reports
    // no event.
    auto polled = session.poll(base::now() + 50ms, events);
    EXPECT_TRUE(polled) << to_string(polled.error());
    EXPECT_EQ(session.counters.oversized_dropped, 1u);
    EXPECT_TRUE(events.empty());
}

TEST(MediaSession, PollWithAPassedDeadlineStillWaitsOnce) {
    auto created = MediaSession::create(kRoom, {VideoCodec::Vp8}, 1, false);
    ASSERT_TRUE(created);
    std::vector<TransportEvent> events;
    base::Instant before = base::now();
    // The deadline is already one second in the past, yet poll must still wait at least one
    // millisecond rather than return at once.
    ASSERT_TRUE(created->first.poll(before - 1s, events));
    EXPECT_GE(base::now() - before, 1ms);
    EXPECT_TRUE(events.empty());
}

// Between frames of a still screen the media thread polls a few hundred times
// a second and nothing arrives.
TEST(MediaSession, IdlePollAllocatesNothing) {
    auto created = MediaSession::create(kRoom, {VideoCodec::Vp8}, 1, false);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    ASSERT_TRUE(session.apply_answer(answer_without_peer(offer)));
    std::vector<TransportEvent> events;
    // This first poll takes any one-time setup costs, so they fall outside the count below.
    ASSERT_TRUE(session.poll(base::now(), events));  // warm
    // Created after the warm poll, so the count read below covers only the five polls that follow.
    alloc_counter::AllocationCount allocations;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(session.poll(base::now() + 2ms, events));
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_TRUE(events.empty());
}

// The user text joins codec names with ", ", and fmt formatting gives the same text as to_string.
// Debug strings use the variant name.
TEST(TransportError, DisplaysTheUsersTexts) {
    EXPECT_EQ(to_string(TransportError::rtc("boom")), "WebRTC: boom");
    EXPECT_EQ(to_string(TransportError::sdp("nothing to offer")), "SDP: nothing to offer");
    EXPECT_EQ(to_string(TransportError{TransportError::NotStarted{}}), "no media session");
    EXPECT_EQ(to_string(TransportError{TransportError::NoCommonCodec{{"H264", "VP8"}, {"VP9"}}}),
              "no video format in common: the sender offers H264, VP8, the room accepts VP9");
    EXPECT_EQ(fmt::format("{}", TransportError::rtc("x")), "WebRTC: x");
    EXPECT_EQ(debug_string(TransportError{TransportError::NotStarted{}}), "NotStarted");
    EXPECT_EQ(debug_string(TransportEvent::keyframe_request(1)), "KeyframeRequest(1)");
}

}  // namespace
}  // namespace transport
