/*
 * Answers NACKs by resending packets kept in a history bounded by packet count and age. Without
 * RTX parameters, the stored packet is sent unchanged. With them, it is rewrapped on the RTX
 * stream: RTX payload type and SSRC, RTX's own running sequence number, the original marker and
 * timestamp, and the original sequence number prefixed to the payload. A minimum resend interval
 * suppresses repeats of the same packet.
 */
#include "rtc/rtx.h"

#include "byte_io.h"

namespace rtc {

RtxSender::RtxSender(std::optional<RtxStreamParams> rtx, uint16_t first_sequence, RtxConfig config)
    : rtx_(rtx), next_sequence_(first_sequence), config_(config), history_(config.history_packets, config.max_age) {}

size_t RtxSender::answer_nack(std::span<const uint16_t> lost, base::Instant now, const HeaderExtensionIds& ids,
                              HeaderExtensionValues values, const std::function<uint16_t()>& next_transport_sequence,
                              const std::function<void(std::span<const uint8_t>)>& send) {
    // Packets missing from the history, resent too recently, or failing to parse are skipped and
    // not counted.
    size_t sent = 0;
    for (uint16_t sequence : lost) {
        auto stored = history_.find(sequence, now);
        if (!stored) continue;
        if (stored->resent_at && now - *stored->resent_at < config_.min_resend_interval) continue;
        if (!rtx_) {
            history_.mark_resent(sequence, now);
            ++sent;
            send(stored->packet);
            continue;
        }
        // Parsed with no extension ids, so only the payload is reused; the original extensions and
        // padding are dropped and new ones are written from `values`.
        auto original = parse_rtp(stored->packet, {});
        if (!original) continue;
        history_.mark_resent(sequence, now);
        ++sent;
        RtpHeader header{rtx_->payload_type, original->header.marker, next_sequence_++, original->header.timestamp,
                         rtx_->ssrc};
        // `values` is a local copy, so each RTX packet can get a fresh transport sequence without
        // touching the caller's values.
        if (ids.transport_cc && next_transport_sequence) values.transport_sequence = next_transport_sequence();
        uint8_t osn[2];
        detail::write_u16(osn, sequence);
        scratch_.resize(rtp_header_size(ids, values) + 2 + original->payload.size());
        size_t length = write_rtp(scratch_, header, ids, values, osn, original->payload);
        // The span points into `scratch_`, which the next iteration overwrites, so `send` must
        // copy it if it keeps it.
        send(std::span(scratch_.data(), length));
    }
    return sent;
}

}  // namespace rtc
