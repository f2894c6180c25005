/*
 * Sets up OpenSSL once per process, gathers its error queue into text, and maps SDP fingerprint
 * algorithm names to digests. generate makes an EC P-256 key and signs a certificate with it,
 * subject and issuer being the same random name. It then stores the certificate's SHA-256 digest
 * as the fingerprint. Key and certificate are held in shared_ptrs, so copies of a DtlsCertificate
 * share them.
 */
#include "dtls_certificate.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <mutex>

namespace rtc {

void init_openssl() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading the error strings makes take_openssl_errors produce readable text.
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
    });
}

std::string take_openssl_errors(std::string_view fallback) {
    std::string text;
    // Drains the whole queue, oldest first, and joins the entries with "; ". An entry longer than
    // 255 characters is cut short.
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? std::string(fallback) : text;
}

namespace {

const EVP_MD* digest_named(std::string_view algorithm) {
    // Names must match exactly; any other spelling, such as upper case, gives null.
    if (algorithm == "sha-1") return EVP_sha1();
    if (algorithm == "sha-224") return EVP_sha224();
    if (algorithm == "sha-256") return EVP_sha256();
    if (algorithm == "sha-384") return EVP_sha384();
    if (algorithm == "sha-512") return EVP_sha512();
    return nullptr;
}

}  // namespace

std::vector<uint8_t> certificate_digest(X509* certificate, std::string_view algorithm) {
    const EVP_MD* md = digest_named(algorithm);
    // An unknown algorithm, a null certificate or a digest failure all give an empty vector, which
    // verify_callback never accepts.
    if (md == nullptr || certificate == nullptr) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, md, digest, &length) != 1) return {};
    return {digest, digest + length};
}

std::expected<DtlsCertificate, std::string> DtlsCertificate::generate() {
    init_openssl();
    // Each owner is given its OpenSSL free function as deleter.
    std::shared_ptr<EVP_PKEY> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) return std::unexpected(take_openssl_errors("key generation failed"));
    std::shared_ptr<X509> x509(X509_new(), X509_free);
    if (!x509) return std::unexpected(take_openssl_errors("certificate allocation failed"));

    uint8_t serial_bytes[8];
    uint8_t name_bytes[8];
    if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1 || RAND_bytes(name_bytes, sizeof name_bytes) != 1)
        return std::unexpected(take_openssl_errors("no random bytes"));
    uint64_t serial = 0;
    for (uint8_t b : serial_bytes) serial = (serial << 8) | b;
    std::string common_name = "lumaspire-";
    for (uint8_t b : name_bytes) common_name += fmt::format("{:02x}", b);

    X509_NAME* name = X509_get_subject_name(x509.get());
    // Version value 2 means an X.509 v3 certificate. The serial has its top bit cleared, so it
    // stays below 2^63.
    bool ok = X509_set_version(x509.get(), 2) == 1 &&
              ASN1_INTEGER_set_uint64(X509_get_serialNumber(x509.get()), serial & 0x7fffffffffffffffULL) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x509.get()), -24 * 3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(x509.get()), 30L * 24 * 3600) != nullptr &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                                         0) == 1 &&
              X509_set_issuer_name(x509.get(), name) == 1 && X509_set_pubkey(x509.get(), key.get()) == 1 &&
              X509_sign(x509.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) return std::unexpected(take_openssl_errors("certificate signing failed"));

    DtlsCertificate result;
    // Taken before the moves below, while x509 still holds the certificate.
    result.fingerprint_ = Fingerprint{"sha-256", certificate_digest(x509.get(), "sha-256")};
    result.certificate_ = std::move(x509);
    result.key_ = std::move(key);
    return result;
}

}  // namespace rtc
