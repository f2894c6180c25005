/*
 * Implements an OpenSSL BIO that stores whole datagrams in a DatagramPipe instead of a socket.
 * Each write appends one datagram to outgoing and each read pops one from incoming. The ctrl
 * handler answers OpenSSL's datagram queries and records where OpenSSL keeps its retransmission
 * deadline. The BIO_METHOD is built once per process, and new_datagram_bio attaches a pipe to each
 * new BIO.
 */
#include "dtls_bio.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/winsock/timeval.h"

namespace rtc {
namespace {

DatagramPipe* pipe_of(BIO* bio) { return static_cast<DatagramPipe*>(BIO_get_data(bio)); }

int bio_write(BIO* bio, const char* data, int length) {
    auto* pipe = pipe_of(bio);
    if (pipe == nullptr || length < 0) return -1;
    auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // One write is one datagram, so records are never merged.
    pipe->outgoing.emplace_back(bytes, bytes + length);
    return length;
}

int bio_read(BIO* bio, char* out, int capacity) {
    auto* pipe = pipe_of(bio);
    BIO_clear_retry_flags(bio);
    if (pipe == nullptr || capacity < 0) return -1;
    // The retry flag makes OpenSSL report WANT_READ instead of a failure.
    if (pipe->incoming.empty()) {
        BIO_set_retry_read(bio);
        return -1;
    }
    // Like a datagram socket: whatever does not fit the reader's buffer is lost.
    std::vector<uint8_t> datagram = std::move(pipe->incoming.front());
    pipe->incoming.pop_front();
    // For example, a 1500-byte datagram read into a 1024-byte buffer yields 1024 bytes, and the
    // rest is dropped.
    int n = static_cast<int>(std::min<size_t>(datagram.size(), static_cast<size_t>(capacity)));
    std::memcpy(out, datagram.data(), static_cast<size_t>(n));
    return n;
}

int bio_puts(BIO* bio, const char* text) { return bio_write(bio, text, static_cast<int>(std::strlen(text))); }

long bio_ctrl(BIO* bio, int command, long number, void* pointer) {
    auto* pipe = pipe_of(bio);
    (void)number;
    switch (command) {
    // Nothing to flush or connect, so these succeed as no-ops.
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DGRAM_SET_CONNECTED:
    case BIO_CTRL_DGRAM_SET_PEER:
        return 1;
    case BIO_CTRL_PENDING:
        // The size of the next whole datagram, or 0 when nothing is queued.
        return pipe != nullptr && !pipe->incoming.empty() ? static_cast<long>(pipe->incoming.front().size()) : 0;
    case BIO_CTRL_WPENDING:
        return 0;
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
        // Without a pipe this falls back to 1200, the same as the pipe's default.
        return pipe != nullptr ? static_cast<long>(pipe->mtu) : 1200;
    case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
        return 28;  // IPv4 + UDP headers, as the socket BIO would say
    case BIO_CTRL_DGRAM_MTU_EXCEEDED:
        return 0;
    case BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT:
        // OpenSSL passes the address of its own deadline. Dtls later writes into it.
        if (pipe != nullptr) pipe->retransmit_deadline = static_cast<timeval*>(pointer);
        return 1;
    default:
        // Unknown commands report 0.
        return 0;
    }
}

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    // The pipe is attached later by new_datagram_bio.
    BIO_set_data(bio, nullptr);
    return 1;
}

int bio_destroy(BIO* bio) {
    if (bio == nullptr) return 0;
    // The pipe belongs to its owner and is only detached here, never freed.
    BIO_set_data(bio, nullptr);
    return 1;
}

// Made once and kept for the life of the process; a plain pointer stays
// trivially destructible for threads still running at exit.
BIO_METHOD* datagram_method() {
    static BIO_METHOD* method = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lumaspire datagram pipe");
        // A failed BIO_meth_new leaves method null for good, so every new_datagram_bio then
        // returns null.
        if (m == nullptr) return;
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_puts(m, bio_puts);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        BIO_meth_set_destroy(m, bio_destroy);
        method = m;
    });
    return method;
}

}  // namespace

BIO* new_datagram_bio(DatagramPipe* pipe) {
    BIO_METHOD* method = datagram_method();
    if (method == nullptr) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio == nullptr) return nullptr;
    BIO_set_data(bio, pipe);
    return bio;
}

}  // namespace rtc
