/*
 * Builds OpenSSL contexts limited to TLS 1.3 for the client and for a test room, and creates the
 * room's self-signed identity. Both context makers go through restrict_to_tls13, which pins the
 * protocol version, the cipher suites and the key-exchange groups, and fails hard through
 * base::ensure if OpenSSL rejects any of them. The client checks no certificate chain and keeps no
 * session cache, and the server issues no session tickets, so neither side resumes a session.
 * server_name_for uses is_ip_address and is_dns_name to decide whether the host text is returned
 * as it stands or replaced by a fixed name.
 */
#include "tls/contexts.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cstdio>

#include "base/invariant.h"
#include "base/socket_address.h"

namespace control::tls {
namespace {

// Accepts every chain. OpenSSL still checks the CertificateVerify signature
// against the presented certificate's key.
int accept_any_certificate(int, X509_STORE_CTX*) { return 1; }

constexpr const char* kCipherSuites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";

void restrict_to_tls13(SSL_CTX* ctx) {
    // Setting the minimum and the maximum to the same version rules out negotiating anything but
    // TLS 1.3.
    base::ensure(SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 &&
                     SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1,
                 "TLS 1.3 is supported");
    base::ensure(SSL_CTX_set_ciphersuites(ctx, kCipherSuites) == 1, "TLS 1.3 cipher suites are supported");
    base::ensure(SSL_CTX_set1_groups_list(ctx, kGroups) == 1, "TLS key-exchange groups are supported");
    // Lets a retried write hand over its data from a different buffer address than the call that
    // asked for the retry.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

}  // namespace

SslCtxPtr make_client_context() {
    ensure_openssl();
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    base::ensure(ctx != nullptr, "TLS client context is created");
    restrict_to_tls13(ctx.get());
    // SSL_VERIFY_PEER still makes the server present its certificate; the callback only turns
    // every chain verdict into acceptance.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, accept_any_certificate);
    // With the cache off, finished sessions are not stored, so there is nothing to resume.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    return ctx;
}

bool is_ip_address(std::string_view text) { return base::SocketAddress::parse(text, 0).has_value(); }

bool is_dns_name(std::string_view text) {
    // One trailing dot is dropped, so "example.com." is judged as "example.com"; a lone "."
    // becomes empty and is rejected.
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    if (text.empty() || text.size() > 253) return false;
    bool last_label_numeric = true;
    std::size_t start = 0;
    // Runs once per label. After the last label, end is text.size(), so start becomes size + 1 and
    // the loop stops; an empty label from ".." or from a leading dot fails at once.
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view label = text.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        last_label_numeric = true;
        for (char c : label) {
            bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            bool digit = c >= '0' && c <= '9';
            // Letters, digits, hyphens and underscores are accepted, though a hyphen may not start
            // or end a label.
            if (!alpha && !digit && c != '-' && c != '_') return false;
            if (!digit) last_label_numeric = false;
        }
        start = end + 1;
    }
    // A name ending in an all-numeric label would read as an address.
    return !last_label_numeric;
}

std::string server_name_for(std::string_view host) {
    if (is_ip_address(host) || is_dns_name(host)) return std::string(host);
    return "lumaspire";
}

Identity make_self_signed(std::chrono::seconds not_before, std::chrono::seconds not_after) {
    ensure_openssl();
    Identity identity;
    identity.key.reset(EVP_EC_gen("P-256"));
    base::ensure(identity.key != nullptr, "EC key is generated");
    identity.certificate.reset(X509_new());
    X509* cert = identity.certificate.get();
    X509_set_version(cert, X509_VERSION_3);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial a positive ASN.1 integer.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Offsets are seconds from now, so a negative not_before back-dates the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(not_before.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(not_after.count()));
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("lumaspire room"), -1,
                               -1, 0);
    // Issuer equals subject, and the certificate is signed with its own key below, which makes it
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, identity.key.get());
    base::ensure(X509_sign(cert, identity.key.get(), EVP_sha256()) > 0, "certificate is signed");
    return identity;
}

bool write_pem_files(const Identity& identity, const std::string& certificate_path, const std::string& key_path) {
    // If the certificate file can't be opened, the key file is never touched. A failed certificate
    // write still goes on to write the key, and ok reports both results.
    FILE* cert_file = std::fopen(certificate_path.c_str(), "w");
    if (!cert_file) return false;
    bool ok = PEM_write_X509(cert_file, identity.certificate.get()) == 1;
    std::fclose(cert_file);
    FILE* key_file = std::fopen(key_path.c_str(), "w");
    if (!key_file) return false;
    // No cipher and no passphrase are given, so the key is written unencrypted.
    ok = PEM_write_PrivateKey(key_file, identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 && ok;
    std::fclose(key_file);
    return ok;
}

SslCtxPtr make_server_context(const Identity& identity) {
    ensure_openssl();
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    base::ensure(ctx != nullptr, "TLS server context is created");
    restrict_to_tls13(ctx.get());
    // With zero tickets, clients get nothing to resume a session with.
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    base::ensure(SSL_CTX_use_certificate(ctx.get(), identity.certificate.get()) == 1 &&
                     SSL_CTX_use_PrivateKey(ctx.get(), identity.key.get()) == 1,
                 "the room's certificate is usable");
    return ctx;
}

}  // namespace control::tls
