#pragma once
// DTLS 1.2 for DTLS-SRTP, sans-IO: datagrams and time in, datagrams out. The
// peer's certificate must match the fingerprint of its answer, or the
// handshake fails and no SRTP keys ever exist.
#include <base/time.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "dtls_bio.h"
#include "dtls_certificate.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace rtc {

enum class SrtpProfile { Aes128CmSha1_80, AeadAes128Gcm };

struct SrtpKeys {
    SrtpProfile profile = SrtpProfile::Aes128CmSha1_80;
    std::vector<uint8_t> local;   // master key then master salt, for what we send
    std::vector<uint8_t> remote;  // the same for what the peer sends
};

// Lengths of a profile's master key and salt.
size_t srtp_key_length(SrtpProfile profile);
size_t srtp_salt_length(SrtpProfile profile);

class Dtls {
public:
    static std::expected<std::unique_ptr<Dtls>, std::string> create(const DtlsCertificate& certificate, DtlsRole role,
                                                                   Fingerprint remote_fingerprint);
    ~Dtls();
    Dtls(const Dtls&) = delete;
    Dtls& operator=(const Dtls&) = delete;

    DtlsRole role() const { return role_; }

    // Begins the handshake (the client's first flight) at `now`.
    std::expected<void, std::string> start(base::Instant now);
    std::expected<void, std::string> handle_datagram(std::span<const uint8_t> datagram, base::Instant now);
    // Retransmits the last flight when its timer has run out by `now`.
    std::expected<void, std::string> handle_timeout(base::Instant now);
    std::optional<base::Instant> next_timeout() const { return deadline_; }

    // Datagrams to send, oldest first.
    std::deque<std::vector<uint8_t>>& outgoing() { return pipe_.outgoing; }

    bool is_connected() const { return connected_; }
    // Set once when the handshake completes; taken by the caller.
    std::optional<SrtpKeys> take_keys() { return std::exchange(keys_, std::nullopt); }
    // The peer closed the association (close_notify) or it failed afterwards.
    bool is_closed() const { return closed_; }

private:
    Dtls() = default;
    std::expected<void, std::string> drive(base::Instant now);
    std::expected<void, std::string> finish_handshake();
    void track_timer(base::Instant now);

    static unsigned int timer_callback(SSL* ssl, unsigned int previous_us);
    static int verify_callback(struct x509_store_ctx_st* store, void* arg);

    DtlsRole role_ = DtlsRole::Server;
    Fingerprint remote_fingerprint_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    DatagramPipe pipe_;
    bool started_ = false;
    bool connected_ = false;
    bool closed_ = false;
    bool fingerprint_mismatch_ = false;
    std::optional<SrtpKeys> keys_;
    // Our own retransmission schedule, kept on our clock.
    base::Duration retransmit_interval_{};
    std::optional<base::Instant> deadline_;
    bool timer_armed_in_openssl_ = false;
};

}  // namespace rtc
