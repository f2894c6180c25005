#include "rtc/packet_history.h"

#include "byte_io.h"
#include "engine_media.h"

#include <algorithm>

namespace rtc {

PacketHistory::PacketHistory(size_t capacity, base::Duration max_age) : max_age_(max_age) {
    size_t size = 1;
    while (size < std::clamp<size_t>(capacity, 1, 32768)) size <<= 1;
    slots_.resize(size);
    mask_ = size - 1;
}

PacketHistory::Slot* PacketHistory::slot_for(uint16_t sequence) { return &slots_[sequence & mask_]; }
const PacketHistory::Slot* PacketHistory::slot_for(uint16_t sequence) const { return &slots_[sequence & mask_]; }

void PacketHistory::store(std::span<const uint8_t> packet, base::Instant sent_at) {
    if (packet.size() < 12) return;
    uint16_t sequence = detail::read_u16(&packet[2]);
    Slot* slot = slot_for(sequence);
    // Room for the largest packet at once: a slot that grew only to each
    // larger packet it met would go on allocating (and leaving the smaller
    // buffer behind in the heap) for as long as the share runs, since a
    // frame's packets are of equal parts and their size changes every frame.
    if (slot->bytes.capacity() < packet.size()) slot->bytes.reserve(std::max(packet.size(), kMaxDatagram));
    slot->bytes.assign(packet.begin(), packet.end());
    slot->sequence = sequence;
    slot->used = true;
    slot->sent_at = sent_at;
    slot->resent_at.reset();
}

std::optional<PacketHistory::Stored> PacketHistory::find(uint16_t sequence, base::Instant now) const {
    const Slot* slot = slot_for(sequence);
    if (!slot->used || slot->sequence != sequence || now - slot->sent_at > max_age_) return std::nullopt;
    return Stored{slot->bytes, slot->sent_at, slot->resent_at};
}

void PacketHistory::mark_resent(uint16_t sequence, base::Instant now) {
    Slot* slot = slot_for(sequence);
    if (slot->used && slot->sequence == sequence) slot->resent_at = now;
}

}  // namespace rtc
