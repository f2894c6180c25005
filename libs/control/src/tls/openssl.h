#pragma once
// Small owning wrappers and helpers over OpenSSL, private to the library.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include <platform/winsock/socket.h>

namespace control::tls {

struct SslCtxFree { void operator()(SSL_CTX* p) const { SSL_CTX_free(p); } };
struct SslFree { void operator()(SSL* p) const { SSL_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };

using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Once per process, without an exit handler: detached threads may still use
// OpenSSL while the process ends.
void ensure_openssl();

// The reason text of an OpenSSL error code ("tlsv1 alert protocol version").
std::string error_text(unsigned long code);

// A BIO over a non-blocking socket that never raises SIGPIPE. The socket is
// not owned.
BIO* make_socket_bio(platform::winsock::NativeSocket fd);

}  // namespace control::tls
