/*
 * Initialises OpenSSL once per process and provides a custom BIO that moves TLS records straight
 * over a platform socket handle. make_socket_bio stores the handle in the BIO's data pointer, and
 * bio_write and bio_read read it back for each call. They map a would-block error to OpenSSL's
 * retry flags, which SSL_get_error then reports as want-read or want-write.
 */
#include "tls/openssl.h"

#include <openssl/err.h>

#include <cstdint>
#include <mutex>
#include <span>

#include "base/invariant.h"

namespace control::tls {
namespace {

namespace winsock = platform::winsock;

winsock::NativeSocket socket_of(BIO* bio) {
    // The handle travels as a pointer-sized integer, the reverse of the cast in make_socket_bio.
    return static_cast<winsock::NativeSocket>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

// A failed call leaves its error as the thread's last socket error, where
// the TLS step that made it looks.
int bio_write(BIO* bio, const char* data, int length) {
    // Clears the retry flags left by an earlier call, so only this call's outcome is reported.
    BIO_clear_retry_flags(bio);
    auto sent = winsock::send(socket_of(bio), std::span(data, static_cast<std::size_t>(length)));
    if (sent) return static_cast<int>(*sent);
    // Only would-block sets a retry flag; any other error returns -1 without one, which
    // SSL_get_error reports as a system-call error.
    if (winsock::is_would_block(sent.error())) BIO_set_retry_write(bio);
    return -1;
}

int bio_read(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    auto got = winsock::recv(socket_of(bio), std::span(data, static_cast<std::size_t>(length)));
    if (got) return static_cast<int>(*got);
    if (winsock::is_would_block(got.error())) BIO_set_retry_read(bio);
    // As with writes, -1 without a retry flag is a real error, and the socket error stays behind
    // for the caller to read.
    return -1;
}

long bio_ctrl(BIO*, int command, long, void*) {
    // Writes go straight to the socket, so there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO* bio) {
    // Marking the BIO initialised at creation lets it be used before any data is set.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* socket_method() {
    // Built once, on first use, by a thread-safe static initialiser and kept for the life of the
    // process.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lumaspire socket");
        base::ensure(m != nullptr, "socket BIO method is created");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

}  // namespace

void ensure_openssl() {
    static std::once_flag once;
    std::call_once(once, [] {
        base::ensure(OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS |
                                          OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                                      nullptr) == 1,
                     "OpenSSL initialises");
    });
}

std::string error_text(unsigned long code) {
    // A code of zero means the error queue was empty.
    if (code == 0) return "unknown TLS error";
    // Prefers the short reason, and falls back to the fully formatted code, cut to fit the
    // 256-byte buffer.
    if (const char* reason = ERR_reason_error_string(code)) return reason;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

BIO* make_socket_bio(platform::winsock::NativeSocket fd) {
    ensure_openssl();
    BIO* bio = BIO_new(socket_method());
    base::ensure(bio != nullptr, "socket BIO is created");
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    return bio;
}

}  // namespace control::tls
