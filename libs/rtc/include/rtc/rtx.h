#pragma once
// Retransmission (RFC 4588): answers a NACK from the stream's packet
// history. With an RTX payload type the packet goes out in the RTX stream
// (its own SSRC and sequence numbers, the original sequence number in front
// of the payload, fresh header extensions); without one the original packet
// is sent again as it was.
#include "rtc/header_extensions.h"
#include "rtc/packet_history.h"
#include "rtc/rtp.h"

#include <base/time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rtc {

struct RtxConfig {
    size_t history_packets = 2048;
    base::Duration max_age = std::chrono::milliseconds(1000);
    // A packet NACKed again within this time is not sent again.
    base::Duration min_resend_interval = std::chrono::milliseconds(20);
};

struct RtxStreamParams {
    uint32_t ssrc = 0;
    uint8_t payload_type = 0;
};

class RtxSender {
public:
    RtxSender(std::optional<RtxStreamParams> rtx, uint16_t first_sequence, RtxConfig config = {});

    // Every packet sent on the media stream (plain RTP, before protection).
    void remember(std::span<const uint8_t> rtp_packet, base::Instant now) { history_.store(rtp_packet, now); }

    // Sends again what `lost` names and the history still holds; `send`
    // gets each plain RTP packet (valid during the call). Extensions of RTX
    // packets: `values` with a fresh transport-wide number from
    // `next_transport_sequence` for each. Returns how many were sent.
    size_t answer_nack(std::span<const uint16_t> lost, base::Instant now, const HeaderExtensionIds& ids,
                       HeaderExtensionValues values, const std::function<uint16_t()>& next_transport_sequence,
                       const std::function<void(std::span<const uint8_t>)>& send);

    const std::optional<RtxStreamParams>& rtx() const { return rtx_; }

private:
    std::optional<RtxStreamParams> rtx_;
    uint16_t next_sequence_;
    RtxConfig config_;
    PacketHistory history_;
    std::vector<uint8_t> scratch_;
};

}  // namespace rtc
