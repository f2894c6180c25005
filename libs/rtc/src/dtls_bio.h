#pragma once
// A memory BIO that keeps datagram boundaries: OpenSSL 3.0 has none, and a
// DTLS record must never be split or merged on its way to the wire.
#include <openssl/bio.h>

#include <cstdint>
#include <deque>
#include <vector>

struct timeval;

namespace rtc {

struct DatagramPipe {
    std::deque<std::vector<uint8_t>> incoming;
    std::deque<std::vector<uint8_t>> outgoing;
    size_t mtu = 1200;
    // OpenSSL tells the BIO where its retransmission deadline lives; the DTLS
    // endpoint uses it to expire that deadline when our own clock says so.
    timeval* retransmit_deadline = nullptr;
};

// A new BIO reading from `pipe->incoming` and writing to `pipe->outgoing`, one
// datagram per call. The pipe must outlive the BIO. Null when OpenSSL fails.
BIO* new_datagram_bio(DatagramPipe* pipe);

}  // namespace rtc
