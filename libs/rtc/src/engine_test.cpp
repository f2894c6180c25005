// The engine against a simulated room built from our own pieces: a STUN
// responder for ICE, a DTLS client and SRTP, all on one simulated clock.
#include "rtc/engine.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <sstream>

#include "dtls.h"
#include "rtc/rtcp.h"
#include "rtc/rtp.h"
#include "rtc/stun.h"
#include "srtp_session.h"

namespace rtc {
namespace {

using namespace std::chrono_literals;

const base::SocketAddress kUs = base::SocketAddress::v4(127, 0, 0, 1, 5000);
const base::SocketAddress kRoom = base::SocketAddress::v4(127, 0, 0, 1, 6000);
const IceCredentials kRoomIce{"room", "roompasswordroompassword"};

// Turns our offer into the room's answer. It drops SSRC, msid and candidate lines, flips sendonly
// to recvonly and takes the active DTLS role. It also swaps in the room's ICE credentials and
// certificate fingerprint, and after each mid line adds one host candidate at kRoom.
std::string answer_for(const std::string& offer, const Fingerprint& fingerprint) {
    std::istringstream in(offer);
    std::string line, out;
    while (std::getline(in, line)) {
        // getline splits on LF only, so each SDP line's CR is removed before comparing and written
        // back with the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("a=ssrc") || line.starts_with("a=msid") || line.starts_with("a=candidate") ||
            line.starts_with("a=end-of-candidates"))
            continue;
        if (line == "a=sendonly") line = "a=recvonly";
        // active makes the room the DTLS client, matching the DtlsRole::Client created in SetUp.
        if (line == "a=setup:actpass") line = "a=setup:active";
        if (line.starts_with("a=ice-ufrag:")) line = "a=ice-ufrag:" + kRoomIce.ufrag;
        if (line.starts_with("a=ice-pwd:")) line = "a=ice-pwd:" + kRoomIce.pwd;
        if (line.starts_with("a=fingerprint:")) line = "a=fingerprint:" + fingerprint.to_sdp();
        out += line + "\r\n";
        if (line.starts_with("a=mid:")) out += "a=candidate:1 1 udp 2130706431 127.0.0.1 6000 typ host\r\n";
    }
    return out;
}

struct SimulatedRoom : ::testing::Test {
    base::Instant now = base::Instant{} + std::chrono::hours(1);
    std::unique_ptr<Engine> engine = Engine::create(EngineConfig::defaults(), now, seeded_random(5), IceConfig{});
    DtlsCertificate certificate = DtlsCertificate::generate().value();
    std::unique_ptr<Dtls> dtls;
    std::unique_ptr<SrtpSession> srtp;
    // While false, the room ignores binding requests, so the engine's consent checks go
    // unanswered.
    bool answering_stun = true;
    std::vector<Event> events;
    std::vector<std::vector<uint8_t>> media;  // plain RTP the room received

    void SetUp() override {
        ASSERT_TRUE(engine->add_local_candidate(kUs, "udp"));
        engine->add_media(MediaKind::Video);
        auto offer = engine->create_offer();
        ASSERT_TRUE(offer);
        auto our_print = Fingerprint::parse(engine->local_fingerprint());
        ASSERT_TRUE(our_print);
        // The room's DTLS client checks the engine's certificate against the fingerprint the
        // engine itself reports.
        dtls = Dtls::create(certificate, DtlsRole::Client, *our_print).value();
        auto answer = Engine::parse_answer(answer_for(offer->first, certificate.fingerprint()));
        ASSERT_TRUE(answer) << answer.error();
        auto accepted = engine->accept_answer(offer->second, **answer);
        ASSERT_TRUE(accepted) << accepted.error().text;
    }

    void to_engine(std::span<const uint8_t> datagram) {
        auto handled = engine->handle_receive(kRoom, kUs, datagram, now);
        ASSERT_TRUE(handled) << handled.error().text;
    }

    // Plays the room's side of one datagram. STUN binding requests are answered and may start the
    // DTLS handshake. DTLS records feed the client, which yields SRTP keys once the handshake
    // completes. RTP is decrypted into media. Afterwards, whatever DTLS queued is handed back to
    // the engine.
    void room_receives(std::span<const uint8_t> datagram) {
        if (looks_like_stun(datagram)) {
            auto request = parse_stun(datagram);
            if (!request || request->message_class != StunClass::Request || !answering_stun) return;
            StunMessage response;
            response.message_class = StunClass::SuccessResponse;
            response.transaction_id = request->transaction_id;
            response.xor_mapped_address = kUs;
            to_engine(write_stun(response, stun_key(kRoomIce.pwd)));
            // The handshake starts from an answered binding request, once ICE traffic has reached
            // the room, and only while DTLS is not connected and has nothing queued.
            if (!dtls->is_connected() && dtls->outgoing().empty()) {
                ASSERT_TRUE(dtls->start(now));
            }
        } else if (datagram[0] >= 20 && datagram[0] <= 63) {
            ASSERT_TRUE(dtls->handle_datagram(datagram, now));
            if (auto keys = dtls->take_keys()) srtp = SrtpSession::create(*keys).value();
        } else if (srtp && (datagram[1] & 0x60) != 0x40) {
            std::vector<uint8_t> packet(datagram.begin(), datagram.end());
            packet.resize(datagram.size() + kSrtpMaxOverhead);
            auto opened = srtp->unprotect_rtp(packet, datagram.size());
            ASSERT_TRUE(opened);
            packet.resize(*opened);
            media.push_back(std::move(packet));
        }
        while (!dtls->outgoing().empty()) {
            auto d = std::move(dtls->outgoing().front());
            dtls->outgoing().pop_front();
            to_engine(d);
        }
    }

    // Runs both sides until `until` on the simulated clock.
    void run(base::Duration span) {
        // Output is drained until the engine's next timeout lies beyond until. Each transmit goes
        // straight to the room, which may answer into the engine at once, and the clock jumps from
        // one timeout to the next.
        base::Instant until = now + span;
        while (true) {
            auto output = engine->poll_output();
            ASSERT_TRUE(output);
            if (auto* t = std::get_if<Transmit>(&*output)) {
                EXPECT_EQ(t->destination, kRoom);
                // The copy lets the room work on bytes of its own while it calls back into the
                // engine.
                std::vector<uint8_t> copy(t->contents.begin(), t->contents.end());
                room_receives(copy);
            } else if (auto* e = std::get_if<Event>(&*output)) {
                events.push_back(*e);
            } else {
                base::Instant next = std::get<base::Instant>(*output);
                if (next > until) break;
                // max keeps the clock from running backwards when a deadline has already passed.
                now = std::max(now, next);
                ASSERT_TRUE(engine->handle_timeout(now));
            }
        }
        // Ending exactly at until, with one more timeout, lets consecutive runs add up to the
        // requested spans.
        now = until;
        ASSERT_TRUE(engine->handle_timeout(now));
    }

    // Counts events of one kind and, when a state is given, only those whose ice_state matches it.
    size_t count(Event::Kind kind, std::optional<IceConnectionState> state = std::nullopt) const {
        return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Event& e) {
            return e.kind == kind && (!state || e.ice_state == *state);
        }));
    }
};

TEST_F(SimulatedRoom, ConnectsSendsMediaAndHearsKeyframeRequests) {
    run(2s);
    ASSERT_EQ(count(Event::Kind::Connected), 1u);
    ASSERT_TRUE(srtp);

    std::vector<uint8_t> frame(2500, 0x5A);
    frame[0] = 0x10;  // a keyframe's first byte
    // 2500 bytes become three packets, and the RTP timestamp 1234 and mid "0" reach the room
    // unchanged.
    ASSERT_TRUE(engine->write_media("0", Engine::MediaWrite{96, now, 1234, 90000, frame, 42}));
    run(1ms);
    ASSERT_EQ(media.size(), 3u);
    auto first = parse_rtp(media[0], kOfferedExtensions);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header.payload_type, 96);
    EXPECT_EQ(first->header.timestamp, 1234u);
    EXPECT_EQ(first->mid, "0");

    std::vector<uint8_t> pli;
    // A PLI for the first packet's SSRC, protected with the room's SRTP session, must come out as
    // a KeyframeRequest for section 0.
    append_rtcp(pli, Pli{1, first->header.ssrc});
    size_t length = pli.size();
    pli.resize(length + kSrtpMaxOverhead);
    pli.resize(srtp->protect_rtcp(pli, length).value());
    to_engine(pli);
    run(1ms);
    ASSERT_EQ(count(Event::Kind::KeyframeRequest), 1u);
    EXPECT_EQ(events.back().mid, "0");
}

TEST_F(SimulatedRoom, ReportsConnectedAgainWhenConsentComesBack) {
    run(2s);
    ASSERT_EQ(count(Event::Kind::Connected), 1u);
    answering_stun = false;  // the room goes quiet
    // Ten silent seconds give exactly one Disconnected state. Once the room answers again, the
    // engine reports Connected a second time, as its latest event.
    run(10s);
    EXPECT_EQ(count(Event::Kind::IceStateChange, IceConnectionState::Disconnected), 1u);
    answering_stun = true;
    run(10s);
    EXPECT_EQ(count(Event::Kind::Connected), 2u);
    EXPECT_EQ(events.back().kind, Event::Kind::Connected);
}

TEST_F(SimulatedRoom, DtlsFromAnAddressIcePassedOverIsIgnored) {
    run(2s);
    ASSERT_EQ(count(Event::Kind::Connected), 1u);
    std::vector<uint8_t> stray = {22, 254, 253, 0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 1};
    // The stray record comes from port 7777, which no ICE pair uses. handle_receive still returns
    // success, yet no second Connected follows.
    ASSERT_TRUE(engine->handle_receive(base::SocketAddress::v4(127, 0, 0, 1, 7777), kUs, stray, now));
    run(10ms);
    EXPECT_EQ(count(Event::Kind::Connected), 1u);
}

// Heap bytes in use, over every arena of the allocator.
size_t heap_in_use() { return mallinfo2().uordblks; }

// The first minute lets buffers and pools reach their working size. Ten more minutes of sharing
// may then grow the heap by less than 32 KiB.
TEST_F(SimulatedRoom, HoldsNoMoreMemoryAsAShareGoesOn) {
    run(2s);
    ASSERT_EQ(count(Event::Kind::Connected), 1u);
    std::vector<uint8_t> frame(2500, 0x5A);
    uint32_t rtp_time = 0;
    // Frames at 30 a second, with the reports and consent checks that go
    // on beside them; what the room got is forgotten as it goes.
    auto share_for = [&](base::Duration span) {
        const base::Instant until = now + span;
        while (now < until) {
            // At 90 kHz and 30 frames a second, each frame advances the RTP timestamp by 90000 /
            // 30 = 3000, and a 33 ms run roughly matches one frame interval.
            ASSERT_TRUE(engine->write_media("0", Engine::MediaWrite{96, now, rtp_time += 3000, 90000, frame, {}}));
            run(33ms);
            // Clearing what the test recorded keeps the test's own vectors from counting as
            // growth.
            media.clear();
            events.clear();
        }
    };
    share_for(60s);
    const size_t settled = heap_in_use();
    share_for(600s);
    const size_t after = heap_in_use();
    EXPECT_LT(after, settled + 32 * 1024) << "in use after the first minute " << settled << " bytes, ten minutes later "
                                          << after;
}

}  // namespace
}  // namespace rtc
