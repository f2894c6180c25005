/*
 * Tests the SDP writer, the parser and the answer check. Offers from write_offer are searched for
 * exact lines. Stored fixture answers are parsed and matched against their offers with
 * accept_answer. Answers changed in one place must be refused with a matching reason, syntax
 * errors must name their line, and seeded random damage must not crash the parser or
 * accept_answer.
 */
#include "rtc/sdp.h"

#include "real_answers.h"

#include <gtest/gtest.h>

#include <random>

namespace rtc {
namespace {

using base::VideoCodec;

// The options the fixtures' offers were written with.
LocalDescription offer_for(std::vector<VideoCodec> codecs, unsigned tracks, bool audio) {
    // Only codecs, track count and audio vary between tests; everything else is fixed, so the same
    // options give the same offer.
    OfferOptions o;
    o.video_codecs = std::move(codecs);
    o.video_tracks = tracks;
    o.audio = audio;
    // The same seeded generator feeds the ICE credentials and write_offer, so the credentials and
    // SSRCs repeat from run to run.
    auto random = seeded_random(42);
    o.ice = IceCredentials::generate(random);
    o.fingerprint.algorithm = "sha-256";
    // The fingerprint has 32 bytes, 0, 7, 14 and so on, the length of a sha-256 digest.
    for (int i = 0; i < 32; ++i) o.fingerprint.value.push_back(static_cast<uint8_t>(i * 7));
    o.candidates.push_back(host_candidate(base::SocketAddress::v4(127, 0, 0, 1, 40000)));
    auto offer = write_offer(o, random);
    EXPECT_TRUE(offer.has_value());
    return *offer;
}

// The search restarts one character after each match, so overlapping matches are counted too.
size_t count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SdpOffer, OneVp8TrackHasTheFixedPayloadTypesAndFeedback) {
    auto offer = offer_for({VideoCodec::Vp8}, 1, false);
    const std::string& sdp = offer.sdp;
    EXPECT_TRUE(sdp.starts_with("v=0\r\n"));
    // Each "\n" must be part of a "\r\n", so every line ends in CRLF.
    EXPECT_EQ(count(sdp, "\n"), count(sdp, "\r\n"));
    EXPECT_NE(sdp.find("a=group:BUNDLE 0\r\n"), std::string::npos);
    // One VP8 codec takes 96, and its RTX stream takes the next type, 97.
    EXPECT_NE(sdp.find("m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=rtpmap:96 VP8/90000\r\n"), std::string::npos);
    for (auto fb : {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"})
        EXPECT_NE(sdp.find(std::string("a=rtcp-fb:96 ") + fb + "\r\n"), std::string::npos) << fb;
    // apt=96 ties the RTX type 97 to VP8.
    EXPECT_NE(sdp.find("a=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n"), std::string::npos);
    EXPECT_EQ(sdp.find("a=fmtp:96"), std::string::npos);  // VP8 has no parameters
    for (auto line : {"a=sendonly", "a=rtcp-mux", "a=rtcp-rsize", "a=setup:actpass", "a=mid:0",
                      "a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host", "a=end-of-candidates",
                      "a=extmap:5 http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time"})
        EXPECT_NE(sdp.find(std::string(line) + "\r\n"), std::string::npos) << line;
    EXPECT_EQ(offer.video_mids, std::vector<std::string>{"0"});
    EXPECT_FALSE(offer.audio_mid.has_value());
    ASSERT_EQ(offer.sections.size(), 1u);
    EXPECT_TRUE(offer.sections[0].rtx_ssrc.has_value());
    // The FID group pairs the media ssrc with its RTX ssrc, in that order.
    EXPECT_NE(sdp.find("a=ssrc-group:FID " + std::to_string(offer.sections[0].ssrc) + " " +
                       std::to_string(*offer.sections[0].rtx_ssrc)),
              std::string::npos);
}

TEST(SdpOffer, TwoCodecsTwoTracksAndAudioShareOneExtensionMap) {
    // Codec order decides payload types: H264 takes 96/97 and VP8 98/99.
    auto offer = offer_for({VideoCodec::H264, VideoCodec::Vp8}, 2, true);
    const std::string& sdp = offer.sdp;
    EXPECT_NE(sdp.find("a=group:BUNDLE 0 1 2\r\n"), std::string::npos);
    // Both video sections repeat the same four payload types.
    EXPECT_EQ(count(sdp, "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99\r\n"), 2u);
    EXPECT_EQ(count(sdp, "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"), 2u);
    EXPECT_EQ(count(sdp, "a=rtpmap:98 VP8/90000\r\n"), 2u);
    EXPECT_EQ(count(sdp, "a=fmtp:99 apt=98\r\n"), 2u);
    EXPECT_NE(sdp.find("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=rtpmap:111 opus/48000/2\r\na=rtcp-fb:111 transport-cc\r\n"
                       "a=fmtp:111 minptime=10;useinbandfec=1\r\n"),
              std::string::npos);
    // Each of the three sections maps ids 1, 3 and 5.
    EXPECT_EQ(count(sdp, "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"), 3u);
    EXPECT_EQ(count(sdp, "a=extmap:3 "), 3u);
    EXPECT_EQ(count(sdp, "a=extmap:5 "), 3u);
    // Three ids in three sections make 9, so no other extension is mapped.
    EXPECT_EQ(count(sdp, "a=extmap:"), 9u);
    EXPECT_EQ(offer.video_mids, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(offer.audio_mid, "2");
    EXPECT_NE(offer.sections[0].ssrc, offer.sections[1].ssrc);

    // Our own parser reads it back.
    auto parsed = parse_sdp(sdp);
    ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
    ASSERT_EQ(parsed->media.size(), 3u);
    EXPECT_EQ(parsed->media[0].direction, Direction::SendOnly);
    // The trailing /2 of opus/48000/2 becomes the channel count.
    EXPECT_EQ(parsed->media[2].rtpmaps.at(111).channels, 2);
}

TEST(SdpOffer, ZeroTracksCountAsOneAndNothingIsRefused) {
    // A track count of zero is raised to one video section.
    auto offer = offer_for({VideoCodec::Vp8}, 0, false);
    EXPECT_EQ(offer.video_mids.size(), 1u);
    OfferOptions empty;
    // With no video codecs and no audio there is no section to write, so the writer fails instead
    // of producing an empty offer.
    auto nothing = write_offer(empty, seeded_random(1));
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(to_string(nothing.error()), "nothing to offer");
    EXPECT_EQ(nothing.error().kind, SdpErrorKind::NothingToOffer);
}

TEST(SdpAnswer, ChromiumAnswerToOneVp8Track) {
    auto offer = offer_for({VideoCodec::Vp8}, 1, false);
    // The answer fixtures match offers built by offer_for with the same arguments.
    auto answer = parse_sdp(fixtures::kChromiumAnswerVp8);
    ASSERT_TRUE(answer.has_value()) << to_string(answer.error());
    auto remote = accept_answer(offer, *answer);
    ASSERT_TRUE(remote.has_value()) << to_string(remote.error());
    EXPECT_EQ(remote->our_dtls_role, DtlsRole::Server);  // Chromium answers setup:active
    EXPECT_EQ(remote->ice.ufrag.size(), 4u);
    EXPECT_EQ(remote->fingerprint.algorithm, "sha-256");
    EXPECT_EQ(remote->fingerprint.value.size(), 32u);
    ASSERT_EQ(remote->candidates.size(), 1u);  // the tcp candidate is dropped
    EXPECT_EQ(remote->candidates[0].address.ip_text(), "127.0.0.1");
    ASSERT_EQ(remote->codecs.size(), 1u);
    EXPECT_EQ(remote->codecs[0].name, "VP8");
    EXPECT_EQ(remote->codecs[0].payload_type, 96);
    EXPECT_EQ(remote->codecs[0].rtx_payload_type, 97);
    EXPECT_TRUE(remote->codecs[0].feedback.nack && remote->codecs[0].feedback.pli && remote->codecs[0].feedback.fir);
    // The answer keeps all three offered extension ids.
    EXPECT_EQ(remote->extensions, kOfferedExtensions);
    ASSERT_EQ(remote->sections.size(), 1u);
    EXPECT_TRUE(remote->sections[0].accepted);
}

TEST(SdpAnswer, ChromiumAnswerToTwoTracksAndAudio) {
    auto offer = offer_for({VideoCodec::H264, VideoCodec::Vp8}, 2, true);
    auto answer = parse_sdp(fixtures::kChromiumAnswerH264Vp8TwoTracksAudio);
    ASSERT_TRUE(answer.has_value());
    auto remote = accept_answer(offer, *answer);
    ASSERT_TRUE(remote.has_value()) << to_string(remote.error());
    ASSERT_EQ(remote->sections.size(), 3u);
    for (const auto& s : remote->sections) EXPECT_TRUE(s.accepted) << s.mid;
    EXPECT_FALSE(remote->sections[2].is_video);
    // Table rows in the answer's order: H.264 first, as the room prefers.
    ASSERT_GE(remote->codecs.size(), 5u);
    EXPECT_EQ(remote->codecs[0].name, "H264");
    // The RTX types follow the offer: 97 for H264 and 99 for VP8.
    EXPECT_EQ(remote->codecs[0].rtx_payload_type, 97);
    EXPECT_EQ(remote->codecs[1].name, "VP8");
    EXPECT_EQ(remote->codecs[1].rtx_payload_type, 99);
    // Audio follows the video codecs in the table, and 111 and 48000 come from the opus rtpmap.
    EXPECT_EQ(remote->codecs.back().name, "opus");
    EXPECT_EQ(remote->codecs.back().payload_type, 111);
    EXPECT_EQ(remote->codecs.back().clock_rate, 48000u);
    EXPECT_EQ(remote->candidates.size(), 1u);
}

TEST(SdpAnswer, AiortcAnswersKeepOnlyTheMidExtension) {
    auto offer = offer_for({VideoCodec::Vp8}, 1, false);
    auto answer = parse_sdp(fixtures::kAiortcAnswerVp8);
    ASSERT_TRUE(answer.has_value());
    auto remote = accept_answer(offer, *answer);
    ASSERT_TRUE(remote.has_value()) << to_string(remote.error());
    // Only the mid extension keeps its id, 1; the other two are zero and so will be left out of
    // packets.
    EXPECT_EQ(remote->extensions, (HeaderExtensionIds{1, 0, 0}));
    EXPECT_EQ(remote->our_dtls_role, DtlsRole::Server);
    ASSERT_EQ(remote->codecs.size(), 1u);
    EXPECT_EQ(remote->codecs[0].rtx_payload_type, 97);
    // This answer has no transport-cc feedback, but nack stays.
    EXPECT_FALSE(remote->codecs[0].feedback.transport_cc);
    EXPECT_TRUE(remote->codecs[0].feedback.nack);

    auto two = offer_for({VideoCodec::H264, VideoCodec::Vp8}, 2, true);
    auto answer2 = parse_sdp(fixtures::kAiortcAnswerH264Vp8TwoTracksAudio);
    ASSERT_TRUE(answer2.has_value());
    auto remote2 = accept_answer(two, *answer2);
    ASSERT_TRUE(remote2.has_value()) << to_string(remote2.error());
    EXPECT_EQ(remote2->codecs.front().name, "H264");
    EXPECT_EQ(remote2->codecs.back().name, "opus");
    EXPECT_EQ(remote2->candidates.size(), 1u);
}

std::string replace(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not matched again. "96 97" → "96 97 100" would otherwise loop forever.
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
        out.replace(at, from.size(), to);
    return out;
}

TEST(SdpAnswer, AnswersThatDoNotFitTheOfferAreRefused) {
    auto offer = offer_for({VideoCodec::Vp8}, 1, false);
    struct Case {
        std::string_view from, to, expected;
    };
    // Each case changes the valid one-track answer in one place. The error text needs only to
    // begin with the expected words, so detail may follow.
    const Case cases[] = {
        {"a=setup:active", "a=setup:actpass", "the answer has setup actpass"},
        {"a=setup:active\r\n", "", "the answer has setup missing"},
        {"a=fingerprint:", "a=x-fingerprint:", "the answer has no fingerprint"},
        {"a=ice-pwd:", "a=x-ice-pwd:", "the answer has no ICE credentials"},
        {"a=mid:0", "a=mid:7", "answer section 0 has mid 7, the offer's is 0"},
        {"a=recvonly", "a=sendrecv", "answer section 0 is sendrecv for a send-only offer"},
        {"a=rtcp-mux\r\n", "", "answer section 0 lacks rtcp-mux"},
        {"UDP/TLS/RTP/SAVPF 96 97", "UDP/TLS/RTP/SAVPF 96 97 100", "answer payload type 100 was not offered"},
        {"a=rtpmap:96 VP8/90000", "a=rtpmap:96 H264/90000", "answer payload type 96 is H264, the offer's is VP8"},
        {"a=extmap:5 ", "a=extmap:6 ", "answer maps header extension"},
        {"m=video 41657", "m=audio 41657", "answer section 0 is audio, the offer's is video"},
        {"m=video 41657 UDP/TLS/RTP/SAVPF", "m=video 0 UDP/TLS/RTP/SAVPF", "the answer accepts no media section"},
    };
    for (const auto& c : cases) {
        auto text = replace(fixtures::kChromiumAnswerVp8, c.from, c.to);
        auto parsed = parse_sdp(text);
        // The changed text must still parse, so each refusal comes from accept_answer and not from
        // the parser.
        ASSERT_TRUE(parsed.has_value()) << c.expected;
        auto remote = accept_answer(offer, *parsed);
        ASSERT_FALSE(remote.has_value()) << c.expected;
        EXPECT_EQ(remote.error().kind, SdpErrorKind::Answer);
        EXPECT_TRUE(to_string(remote.error()).starts_with(c.expected)) << to_string(remote.error());
    }
    // Two accepted sections outside one BUNDLE group.
    auto two = offer_for({VideoCodec::H264, VideoCodec::Vp8}, 2, true);
    // Removing the BUNDLE line leaves three accepted sections with no group joining them.
    auto unbundled = parse_sdp(replace(fixtures::kChromiumAnswerH264Vp8TwoTracksAudio, "a=group:BUNDLE 0 1 2", ""));
    ASSERT_TRUE(unbundled.has_value());
    EXPECT_EQ(to_string(accept_answer(two, *unbundled).error()), "the answer does not bundle its media sections");
    // A refused audio section is fine: video alone goes on.
    auto no_audio = parse_sdp(replace(fixtures::kChromiumAnswerH264Vp8TwoTracksAudio, "m=audio 9", "m=audio 0"));
    auto remote = accept_answer(two, *no_audio);
    ASSERT_TRUE(remote.has_value());
    EXPECT_FALSE(remote->sections[2].accepted);
    // A refused audio section also takes opus out of the codec table.
    EXPECT_NE(remote->codecs.back().name, "opus");
}

TEST(SdpParse, SyntaxErrorsNameTheLine) {
    // Lines are counted from 1.
    EXPECT_EQ(to_string(parse_sdp("v=1\r\n").error()), "line 1: the description must begin with v=0");
    EXPECT_EQ(to_string(parse_sdp("v=0\r\nm=video x UDP 96\r\n").error()), "line 2: bad port in m= line");
    EXPECT_EQ(to_string(parse_sdp("v=0\r\nm=video 9 UDP 96\r\na=rtpmap:96\r\n").error()), "line 3: bad rtpmap");
    EXPECT_EQ(to_string(parse_sdp("v=0\r\nhello\r\n").error()), "line 2: not a type=value line");
    // GG is not hex.
    EXPECT_EQ(to_string(parse_sdp("v=0\r\na=fingerprint:sha-256 GG\r\n").error()), "line 2: bad fingerprint");
    EXPECT_EQ(to_string(parse_sdp("").error()), "empty description");
    // The algorithm name is lowercased on parsing and the hex may be in either case; to_sdp writes
    // uppercase hex.
    auto f = Fingerprint::parse("SHA-256 0a:FF:10");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->algorithm, "sha-256");
    EXPECT_EQ(f->to_sdp(), "sha-256 0A:FF:10");
}

TEST(SdpParse, RandomDamageNeverCrashes) {
    auto offer = offer_for({VideoCodec::H264, VideoCodec::Vp8}, 2, true);
    std::mt19937 rng(3);
    const std::string seed(fixtures::kChromiumAnswerH264Vp8TwoTracksAudio);
    for (int round = 0; round < 3000; ++round) {
        std::string text = seed;
        // Each round makes 1 to 8 edits: overwrite a character, erase up to 19 characters, insert
        // one character from a small set, or truncate.
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < edits; ++i) {
            size_t at = rng() % text.size();
            switch (rng() % 4) {
                case 0: text[at] = static_cast<char>(rng()); break;
                case 1: text.erase(at, rng() % 20); break;
                // The literal has 16 characters before its terminator, so % 16 never picks the
                // NUL.
                case 2: text.insert(at, 1, " :/=\r\n0123456789"[rng() % 16]); break;
                case 3: text.resize(at); break;
            }
            // The next edit takes rng() % text.size(), which needs a non-empty text.
            if (text.empty()) text = "v";
        }
        auto parsed = parse_sdp(text);
        // accept_answer sees only texts that parsed, just as real input would reach it.
        if (parsed) (void)accept_answer(offer, *parsed);
    }
}

}  // namespace
}  // namespace rtc
