#include "speed_guard.h"

namespace vp8 {

namespace {

constexpr int64_t kWindowMs = 1000;
constexpr double kOverTarget = 1.15;

}  // namespace

bool SpeedGuard::overspent(int64_t start_ms, size_t bytes, int quantizer, unsigned max_quantizer,
                           unsigned target_kbps) {
    if (quantizer < 0 || static_cast<unsigned>(quantizer) < max_quantizer) {
        // Rate control still has room: it will bring the rate back itself.
        window_.clear();
        window_bytes_ = 0;
        return false;
    }
    window_.push_back({start_ms, bytes});
    window_bytes_ += bytes;
    while (window_.size() > 1 && start_ms - window_[1].start_ms >= kWindowMs) {
        window_bytes_ -= window_.front().bytes;
        window_.pop_front();
    }
    const int64_t span_ms = start_ms - window_.front().start_ms;
    if (span_ms < kWindowMs) return false;
    // The bytes of every frame but the newest were spent over the span.
    const double kbps = static_cast<double>(window_bytes_ - bytes) * 8.0 / static_cast<double>(span_ms);
    return kbps > kOverTarget * target_kbps;
}

}  // namespace vp8
