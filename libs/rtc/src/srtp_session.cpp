/*
 * Wraps libsrtp2 behind SrtpLibrary and builds sessions holding two contexts: one keyed with the
 * local material for outgoing packets, one with the remote material for incoming ones. create
 * checks key lengths, initialises the library once per process and creates both contexts. The four
 * packet calls funnel through run, which checks buffer room before dispatching through a pointer
 * to member. The destructor frees whichever contexts exist.
 */
#include "srtp_session.h"

#include <fmt/format.h>
#include <srtp2/srtp.h>

#include <mutex>
#include <vector>

namespace rtc {
namespace {

// Ensures that the kSrtpMaxOverhead spare bytes run demands cover the largest trailer libsrtp can
// append.
static_assert(kSrtpMaxOverhead >= SRTP_MAX_TRAILER_LEN);

class SystemSrtp final : public SrtpLibrary {
public:
    int init() override { return srtp_init(); }
    int create(void** session, const void* policy) override {
        return srtp_create(reinterpret_cast<srtp_t*>(session), static_cast<const srtp_policy_t*>(policy));
    }
    void dealloc(void* session) override { srtp_dealloc(static_cast<srtp_t>(session)); }
    int protect(void* s, void* p, int* n) override { return srtp_protect(static_cast<srtp_t>(s), p, n); }
    int protect_rtcp(void* s, void* p, int* n) override { return srtp_protect_rtcp(static_cast<srtp_t>(s), p, n); }
    int unprotect(void* s, void* p, int* n) override { return srtp_unprotect(static_cast<srtp_t>(s), p, n); }
    int unprotect_rtcp(void* s, void* p, int* n) override {
        return srtp_unprotect_rtcp(static_cast<srtp_t>(s), p, n);
    }
};

// One cipher suite guards both RTP and RTCP, and any SSRC in the given direction matches.
// policy.key borrows key_salt's bytes, so the vector must stay alive until library.create returns.
srtp_policy_t policy_for(const SrtpKeys& keys, const std::vector<uint8_t>& key_salt, srtp_ssrc_type_t direction) {
    srtp_policy_t policy{};
    if (keys.profile == SrtpProfile::AeadAes128Gcm) {
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
    } else {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    }
    policy.ssrc.type = direction;
    policy.key = const_cast<unsigned char*>(key_salt.data());
    // Replay window of 1024 packets for incoming sequence numbers.
    policy.window_size = 1024;
    // A retransmission through RTX has its own sequence numbers; a repeated
    // plain packet is still allowed rather than failing the session.
    policy.allow_repeat_tx = 1;
    policy.next = nullptr;
    return policy;
}

}  // namespace

SrtpLibrary& system_srtp() {
    static SystemSrtp* library = new SystemSrtp();  // never destroyed: threads may outlive main
    return *library;
}

std::expected<std::unique_ptr<SrtpSession>, std::string> SrtpSession::create(const SrtpKeys& keys,
                                                                            SrtpLibrary& library) {
    // Each side's material is key then salt. If a profile's key and salt sum to 30 bytes, both
    // vectors must be exactly 30.
    size_t expected_length = srtp_key_length(keys.profile) + srtp_salt_length(keys.profile);
    if (keys.local.size() != expected_length || keys.remote.size() != expected_length)
        return std::unexpected("SRTP: key material of the wrong length");
    static std::once_flag once;
    static int init_status = 0;
    // Only the first call ever runs init, with whichever library it was given. Every later create
    // reuses that cached status, even when passed another library.
    std::call_once(once, [&] { init_status = library.init(); });
    if (init_status != srtp_err_status_ok) return std::unexpected(fmt::format("SRTP: init failed ({})", init_status));

    std::unique_ptr<SrtpSession> session(new SrtpSession(library));
    srtp_policy_t outbound = policy_for(keys, keys.local, ssrc_any_outbound);
    if (int status = library.create(&session->outbound_, &outbound); status != srtp_err_status_ok) {
        // Resetting to null stops the destructor, which runs as the unique_ptr drops, from freeing
        // a context that was never made.
        session->outbound_ = nullptr;
        return std::unexpected(fmt::format("SRTP: session creation failed ({})", status));
    }
    srtp_policy_t inbound = policy_for(keys, keys.remote, ssrc_any_inbound);
    if (int status = library.create(&session->inbound_, &inbound); status != srtp_err_status_ok) {
        // If this fails, the outbound context already exists, and the destructor frees it when
        // session goes out of scope.
        session->inbound_ = nullptr;
        return std::unexpected(fmt::format("SRTP: session creation failed ({})", status));
    }
    return session;
}

SrtpSession::~SrtpSession() {
    if (outbound_ != nullptr) library_.dealloc(outbound_);
    if (inbound_ != nullptr) library_.dealloc(inbound_);
}

std::expected<size_t, std::string> SrtpSession::run(Call call, void* session, std::span<uint8_t> buffer,
                                                    size_t length, const char* what) {
    // Only protecting lengthens a packet, so only protect calls need kSrtpMaxOverhead spare bytes.
    // For example, a 100-byte buffer with 12 used leaves 88 and is refused. The int limit exists
    // because libsrtp takes the length as int.
    bool grows = call == &SrtpLibrary::protect || call == &SrtpLibrary::protect_rtcp;
    if (length > buffer.size() || (grows && buffer.size() - length < kSrtpMaxOverhead) || length > 0x7fffffff)
        return std::unexpected(fmt::format("SRTP: no room to {}", what));
    int n = static_cast<int>(length);
    // libsrtp overwrites n with the length after the call, which becomes the result.
    if (int status = (library_.*call)(session, buffer.data(), &n); status != srtp_err_status_ok)
        return std::unexpected(fmt::format("SRTP: {} failed ({})", what, status));
    return static_cast<size_t>(n);
}

std::expected<size_t, std::string> SrtpSession::protect_rtp(std::span<uint8_t> buffer, size_t length) {
    // Protecting uses the outbound context from the local key; the unprotect calls below use the
    // inbound one from the remote key.
    return run(&SrtpLibrary::protect, outbound_, buffer, length, "protect RTP");
}
std::expected<size_t, std::string> SrtpSession::protect_rtcp(std::span<uint8_t> buffer, size_t length) {
    return run(&SrtpLibrary::protect_rtcp, outbound_, buffer, length, "protect RTCP");
}
std::expected<size_t, std::string> SrtpSession::unprotect_rtp(std::span<uint8_t> buffer, size_t length) {
    return run(&SrtpLibrary::unprotect, inbound_, buffer, length, "unprotect RTP");
}
std::expected<size_t, std::string> SrtpSession::unprotect_rtcp(std::span<uint8_t> buffer, size_t length) {
    return run(&SrtpLibrary::unprotect_rtcp, inbound_, buffer, length, "unprotect RTCP");
}

}  // namespace rtc
