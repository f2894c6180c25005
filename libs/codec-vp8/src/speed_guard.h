#pragma once
// A positive cpu_used lets libvpx choose its speed from the wall time each
// frame takes. On a loaded machine the frames take longer, libvpx climbs to
// speeds that give up motion search, and scrolling text then comes out at
// three times the target even at the highest quantizer: no rate control can
// bring that back. The guard notices exactly that (inter frames at the
// highest quantizer, over the target for a second) and asks for the fastest
// fixed speed that still codes such content at the rate.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace vp8 {

// libvpx's fixed speed 6: the fastest at which scrolling text at 1080p still
// holds the rate (from 7 on it overshoots by half and more).
inline constexpr int kSteadySpeed = -6;

class SpeedGuard {
public:
    // One inter frame: its start on the clock libvpx sees, its size, the
    // quantizer it took and the highest one allowed. True once libvpx has
    // overspent at its highest quantizer for a second.
    bool overspent(int64_t start_ms, size_t bytes, int quantizer, unsigned max_quantizer, unsigned target_kbps);

private:
    struct Frame {
        int64_t start_ms;
        size_t bytes;
    };
    std::deque<Frame> window_;
    size_t window_bytes_ = 0;
};

}  // namespace vp8
