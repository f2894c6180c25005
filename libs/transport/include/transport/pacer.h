#pragma once
// The sender-side pacer: video and retransmission datagrams leave at no more
// than the pacing rate, retransmissions first; idle time never builds up a
// burst; packet buffers are reused so a warm pacer allocates nothing.
#include <base/invariant.h>
#include <base/time.h>
#include <base/socket_address.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace transport {

inline constexpr double kPacingRateBps = 25'000'000.0;

// `instant` + `seconds`; an overflow is a broken invariant.
base::Instant add_seconds(base::Instant instant, double seconds);

struct PacedPacket {
    std::vector<uint8_t> bytes;  // capacity kept across reuse
    base::SocketAddress destination;
};

// A first-in first-out queue over a ring that only grows.
class PacketQueue {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    void push(PacedPacket&& packet);
    PacedPacket pop();

private:
    std::vector<PacedPacket> ring_;
    size_t head_ = 0;
    size_t size_ = 0;
};

enum class PacketKind { Retransmission, Video, Other };

class Pacer {
public:
    explicit Pacer(base::Instant start, double rate_bps = kPacingRateBps) : next_send_(start), rate_bps_(rate_bps) {}

    void set_payload_types(uint8_t pt, std::optional<uint8_t> rtx_pt) {
        pt_ = pt;
        rtx_pt_ = rtx_pt;
    }
    std::optional<uint8_t> pt() const { return pt_; }
    std::optional<uint8_t> rtx_pt() const { return rtx_pt_; }
    double rate_bps() const { return rate_bps_; }
    base::Instant next_send() const { return next_send_; }
    bool has_queued() const { return !retransmit_queue_.empty() || !video_queue_.empty(); }
    size_t queued() const { return retransmit_queue_.size() + video_queue_.size(); }

    // RTX when the second byte names the RTX payload type, video when it names
    // the video one (RTP version 2, at least a header); anything else goes
    // straight out.
    PacketKind classify(std::span<const uint8_t> datagram) const;
    bool paces(PacketKind kind) const { return rate_bps_ > 0 && kind != PacketKind::Other; }

    void enqueue(std::span<const uint8_t> datagram, const base::SocketAddress& destination, PacketKind kind,
                 base::Instant now);

    // Hands every datagram that is due by `now` to `send(bytes, destination)`,
    // retransmissions first.
    template <typename Send>
    void pace(base::Instant now, Send&& send) {
        while (next_send_ <= now) {
            PacketQueue& queue = !retransmit_queue_.empty() ? retransmit_queue_ : video_queue_;
            if (queue.empty()) return;
            PacedPacket packet = queue.pop();
            send(std::span<const uint8_t>(packet.bytes), packet.destination);
            next_send_ = add_seconds(next_send_, static_cast<double>(packet.bytes.size()) * 8.0 / rate_bps_);
            spare_buffers_.push_back(std::move(packet.bytes));
        }
    }

private:
    PacketQueue retransmit_queue_;
    PacketQueue video_queue_;
    std::vector<std::vector<uint8_t>> spare_buffers_;
    base::Instant next_send_;
    double rate_bps_;
    std::optional<uint8_t> pt_;
    std::optional<uint8_t> rtx_pt_;
};

// The optional test drop: withholds a share of the datagrams of 200 bytes or
// more, chosen by a 64-bit xorshift generator.
struct TestDrop {
    double drop_pct = 0.0;
    uint64_t drop_state = 0x2545F4914F6CDD1DULL;
    uint64_t dropped = 0;

    bool should_drop(size_t length);
};

}  // namespace transport
