/*
 * Runs an OpenSSL DTLS 1.2 session over an in-memory datagram pipe. Callers feed received
 * datagrams and the current time in, then empty outgoing(). start, handle_datagram and
 * handle_timeout all end in drive, which steps the handshake or, once connected, drains the
 * datagrams that arrive; track_timer then mirrors OpenSSL's retransmission timer onto deadline_ on
 * the caller's clock. The peer is accepted only by fingerprint, and on completion the SRTP master
 * keys and salts are exported into keys_.
 */
#include "dtls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>

#include "platform/winsock/timeval.h"

namespace rtc {
namespace {

// finish_handshake maps the selected profile back to SrtpProfile and rejects any other.
constexpr const char* kSrtpProfiles = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";
constexpr const char* kExporterLabel = "EXTRACTOR-dtls_srtp";
constexpr auto kFirstRetransmit = std::chrono::seconds(1);
constexpr auto kLongestRetransmit = std::chrono::seconds(60);
// What OpenSSL's own wall-clock timer is told: longer than any handshake, so
// only our clock ever expires it.
constexpr unsigned int kOpenSslTimerUs = 3'600'000'000u;

// Slot through which each SSL points back to its Dtls, so the static timer callback can find it.
// The function-local static allocates it once per process.
int dtls_index() {
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

}  // namespace

size_t srtp_key_length(SrtpProfile) { return 16; }
size_t srtp_salt_length(SrtpProfile profile) { return profile == SrtpProfile::AeadAes128Gcm ? 12 : 14; }

std::expected<std::unique_ptr<Dtls>, std::string> Dtls::create(const DtlsCertificate& certificate, DtlsRole role,
                                                              Fingerprint remote_fingerprint) {
    init_openssl();
    // Owned from the start, so any early return below frees the context or session already made,
    // through the destructor.
    std::unique_ptr<Dtls> dtls(new Dtls());
    dtls->role_ = role;
    dtls->remote_fingerprint_ = std::move(remote_fingerprint);

    dtls->context_ = SSL_CTX_new(DTLS_method());
    SSL_CTX* ctx = dtls->context_;
    if (ctx == nullptr) return std::unexpected(take_openssl_errors("DTLS context failed"));
    bool ok = SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
              SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
              SSL_CTX_use_certificate(ctx, certificate.x509()) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, certificate.key()) == 1 && SSL_CTX_check_private_key(ctx) == 1 &&
              SSL_CTX_set_tlsext_use_srtp(ctx, kSrtpProfiles) == 0;  // 0 is success here
    if (!ok) return std::unexpected(take_openssl_errors("DTLS configuration failed"));
    // Self-signed certificates are the rule in WebRTC: the chain means nothing,
    // the fingerprint from the answer is what we check.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // Replaces chain verification entirely, and the Dtls pointer comes back as arg. With the flags
    // above, a peer that presents no certificate fails in either role.
    SSL_CTX_set_cert_verify_callback(ctx, &Dtls::verify_callback, dtls.get());
    SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET);
    SSL_CTX_set_read_ahead(ctx, 1);

    dtls->ssl_ = SSL_new(ctx);
    if (dtls->ssl_ == nullptr) return std::unexpected(take_openssl_errors("DTLS session failed"));
    BIO* bio = new_datagram_bio(&dtls->pipe_);
    if (bio == nullptr) return std::unexpected(take_openssl_errors("DTLS BIO failed"));
    SSL_set_bio(dtls->ssl_, bio, bio);  // one reference serves both directions; the SSL owns it
    // Set before any handshake step, because timer_callback looks the Dtls up through this slot.
    SSL_set_ex_data(dtls->ssl_, dtls_index(), dtls.get());
    SSL_set_mtu(dtls->ssl_, static_cast<long>(dtls->pipe_.mtu));
    DTLS_set_link_mtu(dtls->ssl_, static_cast<long>(dtls->pipe_.mtu));
    DTLS_set_timer_cb(dtls->ssl_, &Dtls::timer_callback);
    // The client sends the first flight when start calls drive. The server only answers datagrams.
    if (role == DtlsRole::Client)
        SSL_set_connect_state(dtls->ssl_);
    else
        SSL_set_accept_state(dtls->ssl_);
    return dtls;
}

Dtls::~Dtls() {
    // Freeing the SSL also frees the BIO it owns. pipe_ is a member, so it outlives that BIO.
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
}

// OpenSSL calls this with 0 when its timer starts fresh and with the previous value when it backs
// off. Our interval then goes 1, 2, 4, 8, 16, 32, 60 seconds, capped at 60. The hour returned
// keeps OpenSSL's own deadline out of reach.
unsigned int Dtls::timer_callback(SSL* ssl, unsigned int previous_us) {
    auto* self = static_cast<Dtls*>(SSL_get_ex_data(ssl, dtls_index()));
    if (self != nullptr) {
        if (previous_us == 0)
            self->retransmit_interval_ = kFirstRetransmit;
        else
            self->retransmit_interval_ = std::min<base::Duration>(self->retransmit_interval_ * 2, kLongestRetransmit);
    }
    return kOpenSslTimerUs;
}

// Accepts only when the digest under the answer's algorithm equals its value. An unknown algorithm
// gives an empty digest, which never matches. The flag lets drive report the real cause.
int Dtls::verify_callback(x509_store_ctx_st* store, void* arg) {
    auto* self = static_cast<Dtls*>(arg);
    X509* presented = X509_STORE_CTX_get0_cert(store);
    std::vector<uint8_t> digest = certificate_digest(presented, self->remote_fingerprint_.algorithm);
    if (!digest.empty() && digest == self->remote_fingerprint_.value) return 1;
    self->fingerprint_mismatch_ = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

// Calling this twice does nothing more. A server has nothing to send before the client's first
// datagram.
std::expected<void, std::string> Dtls::start(base::Instant now) {
    if (started_) return {};
    started_ = true;
    if (role_ == DtlsRole::Server) return {};
    return drive(now);
}

std::expected<void, std::string> Dtls::handle_datagram(std::span<const uint8_t> datagram, base::Instant now) {
    if (closed_) return {};
    // A datagram arriving before start marks the session started, so a later start does nothing.
    started_ = true;
    pipe_.incoming.emplace_back(datagram.begin(), datagram.end());
    return drive(now);
}

std::expected<void, std::string> Dtls::handle_timeout(base::Instant now) {
    // The deadline is cleared first, so only track_timer below can set it again.
    if (closed_ || !deadline_ || now < *deadline_) return {};
    deadline_.reset();
    timeval* openssl_deadline = pipe_.retransmit_deadline;
    // A zero slot means OpenSSL has no timer running.
    if (openssl_deadline == nullptr || (openssl_deadline->tv_sec == 0 && openssl_deadline->tv_usec == 0)) return {};
    // Our clock says the flight is overdue: move OpenSSL's deadline into the
    // past so that it retransmits now (it compares against the wall clock).
    openssl_deadline->tv_sec = 0;
    openssl_deadline->tv_usec = 1;
    // Cleared so that track_timer arms a fresh deadline from the interval just backed off.
    timer_armed_in_openssl_ = false;
    if (DTLSv1_handle_timeout(ssl_) < 0) {
        // Once closed_ is set, handle_datagram and handle_timeout return at once.
        closed_ = true;
        return std::unexpected("DTLS: handshake timed out");
    }
    track_timer(now);
    return {};
}

// Clears deadline_ when the slot is zero, and sets it to now plus the interval when the timer is
// newly armed. Otherwise it leaves deadline_ alone, so repeated calls never push it back.
void Dtls::track_timer(base::Instant now) {
    timeval* openssl_deadline = pipe_.retransmit_deadline;
    bool running = openssl_deadline != nullptr && (openssl_deadline->tv_sec != 0 || openssl_deadline->tv_usec != 0);
    if (!running) {
        deadline_.reset();
        timer_armed_in_openssl_ = false;
        return;
    }
    // OpenSSL restarts its timer with every flight it sends; each restart
    // writes a new deadline into the slot.
    if (!timer_armed_in_openssl_ || !deadline_) {
        deadline_ = now + retransmit_interval_;
        timer_armed_in_openssl_ = true;
    }
}

std::expected<void, std::string> Dtls::drive(base::Instant now) {
    // Counts queued datagrams, so that a flight written during this call can be seen at the end.
    size_t sent_before = pipe_.outgoing.size();
    if (!connected_) {
        // Left-over entries would otherwise be reported as this failure's reason.
        ERR_clear_error();
        int result = SSL_do_handshake(ssl_);
        if (result == 1) {
            if (auto done = finish_handshake(); !done) {
                closed_ = true;
                pipe_.incoming.clear();
                return done;
            }
        } else {
            int error = SSL_get_error(ssl_, result);
            // WANT_READ or WANT_WRITE means the next flight is awaited. Any other result ends the
            // session.
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                closed_ = true;
                pipe_.incoming.clear();
                deadline_.reset();
                // verify_callback has already recorded the real cause, so the queued errors are
                // dropped.
                if (fingerprint_mismatch_) {
                    ERR_clear_error();
                    return std::unexpected("DTLS: the peer's certificate does not match the answer's fingerprint");
                }
                return std::unexpected("DTLS: handshake failed: " + take_openssl_errors("no reason given"));
            }
        }
    }
    if (connected_) {
        // Nothing travels inside DTLS after the handshake but alerts and the
        // peer's retransmitted last flight, which OpenSSL answers itself.
        uint8_t scratch[2048];
        while (!pipe_.incoming.empty()) {
            ERR_clear_error();
            // Application data is read into scratch and discarded. A result other than data or
            // WANT_READ, such as the peer's close_notify, closes the session.
            int n = SSL_read(ssl_, scratch, sizeof scratch);
            if (n > 0) continue;
            int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_WANT_READ) continue;
            closed_ = true;
            pipe_.incoming.clear();
            ERR_clear_error();
            break;
        }
    }
    // A new flight restarts the retransmission clock.
    if (pipe_.outgoing.size() != sent_before) timer_armed_in_openssl_ = false;
    track_timer(now);
    return {};
}

std::expected<void, std::string> Dtls::finish_handshake() {
    // Set before the checks below. If one of them fails, drive closes the session and the
    // handshake is never retried.
    connected_ = true;
    SRTP_PROTECTION_PROFILE* selected = SSL_get_selected_srtp_profile(ssl_);
    if (selected == nullptr) return std::unexpected("DTLS: the peer agreed no SRTP profile");
    SrtpProfile profile;
    if (selected->id == SRTP_AES128_CM_SHA1_80)
        profile = SrtpProfile::Aes128CmSha1_80;
    else if (selected->id == SRTP_AEAD_AES_128_GCM)
        profile = SrtpProfile::AeadAes128Gcm;
    else
        return std::unexpected("DTLS: the peer chose an SRTP profile we did not offer");

    size_t key = srtp_key_length(profile);
    size_t salt = srtp_salt_length(profile);
    // For AES-CM the key is 16 bytes and the salt 14, giving 60 bytes: client key 0-15, server key
    // 16-31, client salt 32-45, server salt 46-59. Each side ends with 30 bytes. For AES-GCM the
    // total is 56, and each side gets 28.
    std::vector<uint8_t> material(2 * (key + salt));
    if (SSL_export_keying_material(ssl_, material.data(), material.size(), kExporterLabel,
                                   std::char_traits<char>::length(kExporterLabel), nullptr, 0, 0) != 1)
        return std::unexpected("DTLS: " + take_openssl_errors("key export failed"));

    // Layout (RFC 5764): client key, server key, client salt, server salt.
    auto slice = [&](size_t offset, size_t length) {
        return std::vector<uint8_t>(material.begin() + static_cast<long>(offset),
                                    material.begin() + static_cast<long>(offset + length));
    };
    std::vector<uint8_t> client = slice(0, key);
    std::vector<uint8_t> server = slice(key, key);
    std::vector<uint8_t> client_salt = slice(2 * key, salt);
    std::vector<uint8_t> server_salt = slice(2 * key + salt, salt);
    client.insert(client.end(), client_salt.begin(), client_salt.end());
    server.insert(server.end(), server_salt.begin(), server_salt.end());

    SrtpKeys keys;
    keys.profile = profile;
    // As client we send with the client half and expect the server half from the peer; as server
    // it is the reverse.
    keys.local = role_ == DtlsRole::Client ? client : server;
    keys.remote = role_ == DtlsRole::Client ? server : client;
    keys_ = std::move(keys);
    return {};
}

}  // namespace rtc
