/*
 * Tests SrtpSession against the real libsrtp. It covers round trips between two sessions whose
 * keys mirror each other, refusal of short keys, buffers without room and tampered RTCP, and how
 * library error codes reach the messages, using a wrapper that fails on demand.
 */
#include "srtp_session.h"

#include <gtest/gtest.h>

#include <vector>

namespace rtc {
namespace {

// Fills each side's material with one repeated byte. Swapping the seeds, 7,9 against 9,7, makes
// one session's remote key the other's local key.
SrtpKeys keys_for(SrtpProfile profile, uint8_t local_seed, uint8_t remote_seed) {
    size_t n = srtp_key_length(profile) + srtp_salt_length(profile);
    SrtpKeys keys{profile, std::vector<uint8_t>(n, local_seed), std::vector<uint8_t>(n, remote_seed)};
    return keys;
}

std::vector<uint8_t> rtp_packet(uint16_t sequence, size_t payload) {
    // A minimal 12-byte RTP header: version 2, payload type 96, the sequence number big-endian,
    // timestamp 1 and SSRC 0x12345678. Payload bytes counting up from 0 follow.
    std::vector<uint8_t> p = {0x80, 96, uint8_t(sequence >> 8), uint8_t(sequence), 0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78};
    for (size_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(i));
    return p;
}

TEST(SrtpSession, ProtectedPacketsOpenOnlyWithThePeersKeys) {
    for (SrtpProfile profile : {SrtpProfile::Aes128CmSha1_80, SrtpProfile::AeadAes128Gcm}) {
        auto sender = SrtpSession::create(keys_for(profile, 7, 9)).value();
        auto receiver = SrtpSession::create(keys_for(profile, 9, 7)).value();
        auto plain = rtp_packet(1, 100);
        std::vector<uint8_t> buffer = plain;
        buffer.resize(plain.size() + kSrtpMaxOverhead);
        auto protected_length = sender->protect_rtp(buffer, plain.size());
        ASSERT_TRUE(protected_length);
        EXPECT_GT(*protected_length, plain.size());
        // Bytes 12 to 112 are the 100 payload bytes. They must differ after protecting, showing
        // both profiles encrypt the payload rather than only authenticating it.
        EXPECT_NE(std::vector<uint8_t>(buffer.begin() + 12, buffer.begin() + 112),
                  std::vector<uint8_t>(plain.begin() + 12, plain.end()));
        auto opened = receiver->unprotect_rtp(buffer, *protected_length);
        ASSERT_TRUE(opened);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(*opened)), plain);
    }
}

TEST(SrtpSession, RtcpFromThePeerIsCheckedAndOpened) {
    auto ours = SrtpSession::create(keys_for(SrtpProfile::Aes128CmSha1_80, 7, 9)).value();
    auto theirs = SrtpSession::create(keys_for(SrtpProfile::Aes128CmSha1_80, 9, 7)).value();
    // A PLI: PT 206, FMT 1.
    std::vector<uint8_t> pli = {0x81, 206, 0, 2, 0, 0, 0, 2, 0x12, 0x34, 0x56, 0x78};
    std::vector<uint8_t> buffer = pli;
    buffer.resize(pli.size() + kSrtpMaxOverhead);
    size_t length = theirs->protect_rtcp(buffer, pli.size()).value();
    std::vector<uint8_t> tampered = buffer;
    // Flipping one bit of the SSRC in a copy must fail authentication, and the untouched original
    // must still open afterwards.
    tampered[9] ^= 1;
    EXPECT_FALSE(ours->unprotect_rtcp(tampered, length));
    auto opened = ours->unprotect_rtcp(buffer, length);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(*opened)), pli);
}

TEST(SrtpSession, RefusesBadKeysAndBuffersWithoutRoom) {
    SrtpKeys short_keys{SrtpProfile::Aes128CmSha1_80, {1, 2, 3}, {4, 5, 6}};
    EXPECT_FALSE(SrtpSession::create(short_keys));
    auto session = SrtpSession::create(keys_for(SrtpProfile::Aes128CmSha1_80, 1, 2)).value();
    auto packet = rtp_packet(1, 10);
    // The 22-byte packet fills its vector exactly and leaves no room for a trailer, so protect is
    // refused before libsrtp is called.
    EXPECT_FALSE(session->protect_rtp(packet, packet.size()));
}

// Passes every call to the real library except create and protect. These return fixed codes 2 and
// 8 while their flags are set, so the test can find those numbers in the error text.
struct FailingSrtp final : SrtpLibrary {
    SrtpLibrary& real = system_srtp();
    bool fail_create = false;
    bool fail_protect = false;
    int init() override { return real.init(); }
    int create(void** s, const void* p) override { return fail_create ? 2 : real.create(s, p); }
    void dealloc(void* s) override { real.dealloc(s); }
    int protect(void* s, void* p, int* n) override { return fail_protect ? 8 : real.protect(s, p, n); }
    int protect_rtcp(void* s, void* p, int* n) override { return real.protect_rtcp(s, p, n); }
    int unprotect(void* s, void* p, int* n) override { return real.unprotect(s, p, n); }
    int unprotect_rtcp(void* s, void* p, int* n) override { return real.unprotect_rtcp(s, p, n); }
};

TEST(SrtpSession, LibraryFailuresBecomeErrors) {
    FailingSrtp library;
    library.fail_create = true;
    auto failed = SrtpSession::create(keys_for(SrtpProfile::Aes128CmSha1_80, 1, 2), library);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "SRTP: session creation failed (2)");

    library.fail_create = false;
    library.fail_protect = true;
    auto session = SrtpSession::create(keys_for(SrtpProfile::Aes128CmSha1_80, 1, 2), library).value();
    auto packet = rtp_packet(1, 10);
    packet.resize(packet.size() + kSrtpMaxOverhead);
    // 22 is the 12-byte header plus 10 payload bytes. The vector was resized to leave room, so the
    // failure can only come from the library.
    auto result = session->protect_rtp(packet, 22);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "SRTP: protect RTP failed (8)");
}

}  // namespace
}  // namespace rtc
