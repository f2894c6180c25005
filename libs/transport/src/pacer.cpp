/*
 * Spaces outgoing datagrams over time. classify sorts an RTP datagram as video, retransmission or
 * other by its payload type. enqueue copies the datagram into one of two ring queues, recycling
 * byte buffers from spare_buffers_, and pulls next_send_ forward when nothing is queued.
 * add_seconds turns a fractional number of seconds into an Instant, and TestDrop discards a chosen
 * share of large datagrams using a repeatable xorshift sequence.
 */
#include "transport/pacer.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace transport {

base::Instant add_seconds(base::Instant instant, double seconds) {
    // Rounds to the nearest nanosecond. A sum past the largest count, a value below -1e18 ns, or
    // NaN all reach broken_invariant, because NaN fails the `<` test.
    double nanoseconds = std::round(seconds * 1e9);
    using Rep = base::Duration::rep;
    double room = static_cast<double>(std::numeric_limits<Rep>::max() - instant.time_since_epoch().count());
    if (!(nanoseconds < room) || nanoseconds < -1e18)
        base::broken_invariant("overflow when adding a duration to an instant");
    return instant + std::chrono::duration_cast<base::Duration>(std::chrono::nanoseconds(static_cast<Rep>(nanoseconds)));
}

// On growth the capacity starts at 64 and then doubles. Queued items are copied out in order
// starting at index 0. For example, a full 64-slot ring with head_ at 10 moves (10+i)%64 to slot i
// of a 128-slot ring.
void PacketQueue::push(PacedPacket&& packet) {
    if (size_ == ring_.size()) {
        // Grow by re-laying the ring out in order; only until the working size.
        std::vector<PacedPacket> bigger;
        bigger.resize(ring_.empty() ? 64 : ring_.size() * 2);
        for (size_t i = 0; i < size_; ++i) bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
        ring_ = std::move(bigger);
        head_ = 0;
    }
    ring_[(head_ + size_) % ring_.size()] = std::move(packet);
    ++size_;
}

// Assumes at least one packet is queued; on an empty ring the modulo would divide by zero. The
// moved-from slot stays in the ring until it is overwritten.
PacedPacket PacketQueue::pop() {
    PacedPacket packet = std::move(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --size_;
    return packet;
}

PacketKind Pacer::classify(std::span<const uint8_t> datagram) const {
    // RTP needs a 12-byte header and version 2, that is, a first byte with its top bits set to 10
    // (0x80 to 0xBF). The mask drops the marker bit from the payload type.
    if (datagram.size() < 12 || datagram[0] < 0x80 || datagram[0] > 0xBF) return PacketKind::Other;
    uint8_t payload_type = datagram[1] & 0x7F;
    // The retransmission type is checked first, so if both types were set equal, such packets
    // would count as retransmissions.
    if (rtx_pt_ && payload_type == *rtx_pt_) return PacketKind::Retransmission;
    if (pt_ && payload_type == *pt_) return PacketKind::Video;
    return PacketKind::Other;
}

void Pacer::enqueue(std::span<const uint8_t> datagram, const base::SocketAddress& destination, PacketKind kind,
                    base::Instant now) {
    // For example, after 60 s idle the first packet goes out at the enqueue time, not a backlog of
    // 60 s worth at once.
    if (!has_queued() && next_send_ < now) next_send_ = now;  // idle time earns no burst
    // A spare buffer keeps its capacity, so assign usually copies the bytes without allocating.
    std::vector<uint8_t> buffer;
    if (!spare_buffers_.empty()) {
        buffer = std::move(spare_buffers_.back());
        spare_buffers_.pop_back();
    }
    buffer.assign(datagram.begin(), datagram.end());
    PacedPacket packet{std::move(buffer), destination};
    (kind == PacketKind::Retransmission ? retransmit_queue_ : video_queue_).push(std::move(packet));
}

// Datagrams under 200 bytes are never dropped. Each other call advances the xorshift state and
// maps it to 0.00–99.99, dropping when drop_pct is larger. At 10 this drops when x % 10000 < 1000,
// about one in ten; at 100 it drops every time.
bool TestDrop::should_drop(size_t length) {
    if (length < 200 || drop_pct <= 0.0) return false;
    uint64_t x = drop_state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    drop_state = x;
    if (drop_pct > static_cast<double>(x % 10000) / 100.0) {
        ++dropped;
        return true;
    }
    return false;
}

}  // namespace transport
