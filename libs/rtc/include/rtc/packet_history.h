#pragma once
// The last RTP packets sent on one stream, by sequence number, so that lost
// ones can be sent again. Slots are reused: once warm, storing allocates
// nothing.
#include <base/time.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rtc {

class PacketHistory {
public:
    struct Stored {
        std::span<const uint8_t> packet;
        base::Instant sent_at;
        std::optional<base::Instant> resent_at;
    };

    // `capacity` is rounded up to a power of two (at most 32768 packets);
    // packets older than `max_age` are forgotten.
    PacketHistory(size_t capacity, base::Duration max_age);

    // Keeps a copy of a plain (unprotected) RTP packet; shorter than an RTP
    // header is ignored.
    void store(std::span<const uint8_t> rtp_packet, base::Instant sent_at);
    // The packet with this sequence number, when still kept.
    std::optional<Stored> find(uint16_t sequence, base::Instant now) const;
    void mark_resent(uint16_t sequence, base::Instant now);

private:
    struct Slot {
        std::vector<uint8_t> bytes;
        uint16_t sequence = 0;
        bool used = false;
        base::Instant sent_at;
        std::optional<base::Instant> resent_at;
    };
    Slot* slot_for(uint16_t sequence);
    const Slot* slot_for(uint16_t sequence) const;

    std::vector<Slot> slots_;
    size_t mask_;
    base::Duration max_age_;
};

}  // namespace rtc
