/*
 * Tests MediaSender against a real pair of SrtpSessions. The fixture configures one VP8 video
 * section with RTX and one opus audio section. Each test opens what the sender protected using a
 * receiver session whose keys are swapped, then checks the plain bytes with parse_rtp or
 * parse_rtcp. The tests cover packetisation, NACKs answered over RTX, audio and refused writes,
 * and sender reports. After those come Engine-level checks of config invariants, demultiplexing,
 * host candidate refusal and offer creation.
 */
#include "engine_media.h"

#include <base/invariant.h>
#include <gtest/gtest.h>

#include "rtc/rtcp.h"
#include "srtp_session.h"

namespace rtc {
namespace {

using namespace std::chrono_literals;

// Video section 0 sends on SSRC 0x1111 with RTX on 0x2222, and audio section 1 uses 0x3333 with no
// RTX stream. The resend and mid_of tests rely on exactly these values.
LocalDescription offer() {
    LocalDescription d;
    OfferedSection video{"0", true, 0x1111, 0x2222, {}};
    OfferedSection audio{"1", false, 0x3333, std::nullopt, {}};
    d.sections = {video, audio};
    d.video_mids = {"0"};
    d.audio_mid = "1";
    d.cname = "cname-of-test";
    return d;
}

// The answer agrees VP8 as payload type 96 with RTX 97 at 90 kHz, and opus as 111 at 48 kHz.
// Reusing kOfferedExtensions keeps the extension ids identical to those every test hands to
// parse_rtp.
RemoteDescription answer() {
    RemoteDescription r;
    r.sections = {NegotiatedSection{"0", true, true}, NegotiatedSection{"1", false, true}};
    NegotiatedCodec vp8;
    vp8.mid = "0";
    vp8.name = "VP8";
    vp8.payload_type = 96;
    vp8.rtx_payload_type = 97;
    vp8.clock_rate = 90000;
    NegotiatedCodec opus;
    opus.mid = "1";
    opus.name = "opus";
    opus.payload_type = 111;
    opus.clock_rate = 48000;
    r.codecs = {vp8, opus};
    r.extensions = kOfferedExtensions;
    return r;
}

struct MediaSenderTest : ::testing::Test {
    // Both keys are 28 bytes, the AES-128 key plus 12-byte salt this AEAD profile needs. The
    // receiver swaps local and remote so it opens exactly what the sender protects.
    SrtpKeys ours{SrtpProfile::AeadAes128Gcm, std::vector<uint8_t>(28, 1), std::vector<uint8_t>(28, 2)};
    std::unique_ptr<SrtpSession> sender = SrtpSession::create(ours).value();
    std::unique_ptr<SrtpSession> receiver =
        SrtpSession::create(SrtpKeys{ours.profile, ours.remote, ours.local}).value();
    MediaSender media;
    std::vector<std::vector<uint8_t>> sent;
    MediaSender::Emit emit = [this](std::vector<uint8_t>&& d) { sent.push_back(std::move(d)); };
    base::Instant now{};

    MediaSenderTest() {
        media.configure(offer(), answer(), seeded_random(3));
        media.set_srtp(sender.get());
    }

    // Decrypts one datagram. The buffer is padded by kSrtpMaxOverhead while the real length is
    // passed separately. On failure the test records an error and gets an empty vector, so any
    // parse that follows fails as well.
    std::vector<uint8_t> open_rtp(std::vector<uint8_t> d) {
        size_t length = d.size();
        d.resize(length + kSrtpMaxOverhead);
        auto opened = receiver->unprotect_rtp(d, length);
        EXPECT_TRUE(opened);
        d.resize(opened.value_or(0));
        return d;
    }
};

TEST_F(MediaSenderTest, FrameBecomesProtectedPacketsWithExtensions) {
    std::vector<uint8_t> frame(3000, 0xAB);
    Engine::MediaWrite write{96, now, 90000, 90000, frame, 0x1122334455667788ULL};
    // 3000 bytes under the 1200-byte datagram limit need three packets. Only the last carries the
    // marker, only the first carries the absolute capture time, and sequence numbers rise by one
    // from the first.
    ASSERT_TRUE(media.write("0", write, emit));
    ASSERT_EQ(sent.size(), 3u);
    uint16_t first_sequence = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_LE(sent[i].size(), kMaxDatagram);
        auto plain = open_rtp(sent[i]);
        auto packet = parse_rtp(plain, kOfferedExtensions);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->header.ssrc, 0x1111u);
        EXPECT_EQ(packet->header.payload_type, 96);
        EXPECT_EQ(packet->header.timestamp, 90000u);
        EXPECT_EQ(packet->header.marker, i == 2);
        EXPECT_EQ(packet->mid, "0");
        EXPECT_TRUE(packet->transport_sequence);
        EXPECT_EQ(packet->abs_capture_time.has_value(), i == 0);
        if (i == 0) {
            EXPECT_EQ(packet->abs_capture_time->ntp_timestamp, 0x1122334455667788ULL);
            first_sequence = packet->header.sequence_number;
        } else {
            EXPECT_EQ(packet->header.sequence_number, static_cast<uint16_t>(first_sequence + i));
        }
    }
}

TEST_F(MediaSenderTest, NackIsAnsweredOverRtxWithTheOriginalSequenceNumber) {
    std::vector<uint8_t> frame(3000, 0xAB);
    ASSERT_TRUE(media.write("0", Engine::MediaWrite{96, now, 0, 90000, frame, std::nullopt}, emit));
    // The middle packet plays the lost one; its sequence number and payload are kept to compare
    // with the retransmission.
    std::vector<uint8_t> lost_packet = open_rtp(sent[1]);
    auto lost = parse_rtp(lost_packet, kOfferedExtensions).value();
    uint16_t lost_sequence = lost.header.sequence_number;
    std::vector<uint8_t> lost_payload(lost.payload.begin(), lost.payload.end());
    sent.clear();

    std::vector<uint16_t> nacked = {lost_sequence};
    media.resend(0x1111, nacked, now + 10ms, emit);
    ASSERT_EQ(sent.size(), 1u);
    auto plain = open_rtp(sent[0]);
    auto rtx = parse_rtp(plain, kOfferedExtensions);
    ASSERT_TRUE(rtx);
    EXPECT_EQ(rtx->header.ssrc, 0x2222u);
    EXPECT_EQ(rtx->header.payload_type, 97);
    ASSERT_GE(rtx->payload.size(), 2u);
    // The RTX payload starts with the original sequence number, high byte first, followed by the
    // original payload unchanged.
    EXPECT_EQ(rtx->payload[0] << 8 | rtx->payload[1], lost_sequence);
    EXPECT_TRUE(std::equal(lost_payload.begin(), lost_payload.end(), rtx->payload.begin() + 2));

    sent.clear();
    media.resend(0x9999, nacked, now + 50ms, emit);  // an SSRC that is not ours
    EXPECT_TRUE(sent.empty());
}

TEST_F(MediaSenderTest, AudioGoesOutAsOnePacketAndUnknownPayloadTypesAreRefused) {
    std::vector<uint8_t> opus(120, 0x11);
    ASSERT_TRUE(media.write("1", Engine::MediaWrite{111, now, 960, 48000, opus, std::nullopt}, emit));
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint8_t> plain = open_rtp(sent[0]);
    auto packet = parse_rtp(plain, kOfferedExtensions).value();
    EXPECT_EQ(packet.header.ssrc, 0x3333u);
    EXPECT_EQ(packet.payload.size(), 120u);
    EXPECT_EQ(packet.mid, "1");

    // Payload type 96 was agreed only for the video section, so the audio section refuses it with
    // an error naming both the type and the mid.
    auto refused = media.write("1", Engine::MediaWrite{96, now, 0, 48000, opus, std::nullopt}, emit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "payload type 96 was not agreed for media section 1");
    // An unknown mid is not an error: write succeeds yet emits nothing, so sent still holds only
    // the one opus packet.
    EXPECT_TRUE(media.write("7", Engine::MediaWrite{96, now, 0, 90000, opus, std::nullopt}, emit));
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(MediaSenderTest, SenderReportsCarryCountsAndTheCname) {
    media.write_reports(now, emit);
    EXPECT_TRUE(sent.empty());  // nothing sent yet, nothing to report
    std::vector<uint8_t> frame(100, 1);
    ASSERT_TRUE(media.write("0", Engine::MediaWrite{96, now, 1000, 90000, frame, std::nullopt}, emit));
    sent.clear();
    // One second after a frame stamped 1000 on a 90 kHz clock, the report's RTP timestamp is 1000
    // + 90000. The last timestamp is carried forward by the elapsed time times the clock rate.
    media.write_reports(now + 1s, emit);
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint8_t> report = sent[0];
    size_t length = report.size();
    report.resize(length + kSrtpMaxOverhead);
    auto opened = receiver->unprotect_rtcp(report, length);
    ASSERT_TRUE(opened);
    auto packets = parse_rtcp(std::span<const uint8_t>(report.data(), *opened));
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 2u);
    const auto& sr = std::get<SenderReport>((*packets)[0]);
    EXPECT_EQ(sr.ssrc, 0x1111u);
    EXPECT_EQ(sr.packet_count, 1u);
    EXPECT_EQ(sr.octet_count, 104u);  // VP8 descriptor + frame
    EXPECT_EQ(sr.rtp_timestamp, 1000u + 90000u);
    EXPECT_EQ(std::get<Sdes>((*packets)[1]).chunks.at(0).cname, "cname-of-test");
    // mid_of also maps the RTX SSRC 0x2222 to section 0, and returns nullopt for an SSRC that no
    // section uses.
    EXPECT_EQ(media.mid_of(0x2222), std::optional<std::string>("0"));
    EXPECT_EQ(media.mid_of(0x4444), std::nullopt);
}

// Engine::create throws base::BrokenInvariant rather than returning an error, both when a codec is
// listed twice and when abs-capture-time sits at id 15. The defaults pass.
TEST(Engine, ConfigurationTheOfferCannotStateIsABrokenInvariant) {
    EngineConfig twice = EngineConfig::defaults();
    twice.codecs.push_back(twice.codecs[1]);
    EXPECT_THROW(Engine::create(twice, base::Instant{}), base::BrokenInvariant);
    EngineConfig bad_id = EngineConfig::defaults();
    bad_id.set_extension(15, kAbsCaptureTimeUri);
    EXPECT_THROW(Engine::create(bad_id, base::Instant{}), base::BrokenInvariant);
    EXPECT_NO_THROW(Engine::create(EngineConfig::defaults(), base::Instant{}));
}

TEST(Engine, DemultiplexesAsRfc7983Says) {
    struct Case {
        std::vector<uint8_t> datagram;
        bool accepted;
    };
    // Each boundary is tested from both sides: 19 against 20 zero bytes, first byte 63 against 64,
    // and 191 against 192. The empty datagram is refused.
    const Case cases[] = {
        {{}, false},
        {std::vector<uint8_t>(20, 0), true},  // STUN
        {std::vector<uint8_t>(19, 0), false},
        {{20, 254, 253}, true},  // DTLS
        {{63, 0}, true},
        {{64, 0, 0}, false},  // TURN channel
        {{128, 96, 0}, true},  // RTP
        {{191, 200}, false},   // too short
        {{192, 0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Engine::accepts(c.datagram), c.accepted);
}

// The unspecified address and a link-local one are refused, and so is any protocol but udp, whose
// error text names the protocol. Loopback over udp is accepted.
TEST(Engine, RefusesWhatCannotBeAHostCandidate) {
    auto engine = Engine::create(EngineConfig::defaults(), base::Instant{});
    EXPECT_FALSE(engine->add_local_candidate(base::SocketAddress::v4(0, 0, 0, 0, 5000), "udp"));
    EXPECT_FALSE(engine->add_local_candidate(base::SocketAddress::v4(169, 254, 1, 1, 5000), "udp"));
    auto tcp = engine->add_local_candidate(base::SocketAddress::v4(127, 0, 0, 1, 5000), "tcp");
    ASSERT_FALSE(tcp);
    EXPECT_EQ(tcp.error().text, "unknown candidate protocol tcp");
    EXPECT_TRUE(engine->add_local_candidate(base::SocketAddress::v4(127, 0, 0, 1, 5000), "udp"));
}

// create_offer fails until a media section exists. add_media hands out mids counting from "0", and
// the offer text carries our certificate fingerprint.
TEST(Engine, OfferNamesOurCertificateAndSections) {
    auto engine = Engine::create(EngineConfig::defaults(), base::Instant{});
    EXPECT_FALSE(engine->create_offer());  // no media section yet
    ASSERT_TRUE(engine->add_local_candidate(base::SocketAddress::v4(127, 0, 0, 1, 5000), "udp"));
    EXPECT_EQ(engine->add_media(MediaKind::Video), "0");
    EXPECT_EQ(engine->add_media(MediaKind::Audio), "1");
    auto offer = engine->create_offer();
    ASSERT_TRUE(offer);
    EXPECT_NE(offer->first.find("a=fingerprint:" + engine->local_fingerprint()), std::string::npos);
    EXPECT_TRUE(engine->has_media("1"));
    EXPECT_FALSE(engine->has_media("2"));
}

}  // namespace
}  // namespace rtc
