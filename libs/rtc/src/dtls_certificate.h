#pragma once
// The per-session self-signed certificate the DTLS handshake presents; its
// SHA-256 fingerprint goes into the offer.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace rtc {

// The digest of a certificate under the fingerprint's hash; empty when the
// hash is unknown.
std::vector<uint8_t> certificate_digest(X509* certificate, std::string_view algorithm);

class DtlsCertificate {
public:
    // A fresh ECDSA P-256 key and a self-signed certificate over it.
    static std::expected<DtlsCertificate, std::string> generate();

    X509* x509() const { return certificate_.get(); }
    EVP_PKEY* key() const { return key_.get(); }
    const Fingerprint& fingerprint() const { return fingerprint_; }

private:
    std::shared_ptr<X509> certificate_;
    std::shared_ptr<EVP_PKEY> key_;
    Fingerprint fingerprint_;
};

// Initialises OpenSSL once per process, without an exit handler: threads may
// still run when the process ends.
void init_openssl();

// The text of OpenSSL's error queue (which it empties), or `fallback`.
std::string take_openssl_errors(std::string_view fallback);

}  // namespace rtc
