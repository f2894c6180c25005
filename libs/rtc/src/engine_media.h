#pragma once
// The engine's sending half: per media section an RTP stream (SSRC, sequence
// numbers, packetiser), header extensions, SRTP protection, the packet
// history that answers NACKs through RTX, and sender reports with SDES.
#include <base/time.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/engine.h"
#include "rtc/rtp.h"
#include "rtc/rtp_packetizer.h"
#include "rtc/sdp.h"

namespace rtc {

class SrtpSession;
class RtxHistory;

// Datagrams no larger than this leave the engine: what Chromium itself sends.
inline constexpr size_t kMaxDatagram = 1200;

class MediaSender {
public:
    using Emit = std::function<void(std::vector<uint8_t>&&)>;

    MediaSender();
    ~MediaSender();

    void configure(const LocalDescription& offer, const RemoteDescription& answer, const RandomSource& random);
    void set_srtp(SrtpSession* srtp) { srtp_ = srtp; }
    // Where emptied datagram buffers wait for reuse.
    void set_buffer_pool(std::vector<std::vector<uint8_t>>* pool) { pool_ = pool; }
    // Whether a sent datagram's buffer is one of the RTP packets' own, worth
    // keeping in the pool; others (reports, consent checks, DTLS) are freed.
    static bool is_packet_buffer(const std::vector<uint8_t>& buffer);

    std::expected<void, std::string> write(std::string_view mid, const Engine::MediaWrite& write, const Emit& emit);
    // Answers a NACK: each packet still in the history goes again over RTX.
    void resend(uint32_t media_ssrc, std::span<const uint16_t> lost, base::Instant now, const Emit& emit);
    void write_reports(base::Instant now, const Emit& emit);
    std::optional<std::string> mid_of(uint32_t ssrc) const;

private:
    struct Stream;
    std::vector<uint8_t> buffer();
    std::expected<void, std::string> protect_and_emit(std::vector<uint8_t>& packet, size_t length, const Emit& emit);

    std::vector<std::unique_ptr<Stream>> streams_;
    HeaderExtensionIds extensions_;
    std::string cname_;
    uint16_t transport_sequence_ = 0;
    SrtpSession* srtp_ = nullptr;
    std::vector<std::vector<uint8_t>>* pool_ = nullptr;
    std::vector<PayloadChunk> chunks_;
};

}  // namespace rtc
