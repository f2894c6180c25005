#pragma once
// SRTP and SRTCP over libsrtp2 with the keys the DTLS handshake exported:
// one context protects what we send, one unprotects what the peer sends.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "dtls.h"

namespace rtc {

// The most bytes protecting adds to a packet.
inline constexpr size_t kSrtpMaxOverhead = 144;

// The calls we make of libsrtp, so that a test can make them fail.
class SrtpLibrary {
public:
    virtual ~SrtpLibrary() = default;
    virtual int init() = 0;
    virtual int create(void** session, const void* policy) = 0;
    virtual void dealloc(void* session) = 0;
    virtual int protect(void* session, void* packet, int* length) = 0;
    virtual int protect_rtcp(void* session, void* packet, int* length) = 0;
    virtual int unprotect(void* session, void* packet, int* length) = 0;
    virtual int unprotect_rtcp(void* session, void* packet, int* length) = 0;
};

// The real libsrtp2, shared by every session.
SrtpLibrary& system_srtp();

class SrtpSession {
public:
    static std::expected<std::unique_ptr<SrtpSession>, std::string> create(const SrtpKeys& keys,
                                                                         SrtpLibrary& library = system_srtp());
    ~SrtpSession();
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;

    // Each works in place: `buffer` holds the packet in its first `length`
    // bytes and has room for kSrtpMaxOverhead more; the new length is returned.
    std::expected<size_t, std::string> protect_rtp(std::span<uint8_t> buffer, size_t length);
    std::expected<size_t, std::string> protect_rtcp(std::span<uint8_t> buffer, size_t length);
    std::expected<size_t, std::string> unprotect_rtp(std::span<uint8_t> buffer, size_t length);
    std::expected<size_t, std::string> unprotect_rtcp(std::span<uint8_t> buffer, size_t length);

private:
    explicit SrtpSession(SrtpLibrary& library) : library_(library) {}
    using Call = int (SrtpLibrary::*)(void*, void*, int*);
    std::expected<size_t, std::string> run(Call call, void* session, std::span<uint8_t> buffer, size_t length,
                                           const char* what);

    SrtpLibrary& library_;
    void* outbound_ = nullptr;
    void* inbound_ = nullptr;
};

}  // namespace rtc
