#include <algorithm>
#include <cmath>

#include "base/invariant.h"
#include "media-core/plane_scaler.h"

namespace media {

namespace {

constexpr int64_t kOne = 4096;

// Rounded weights whose single correction would go below zero (ratios above
// about 90): apportion the whole 4096 by largest remainders instead, so every
// weight stays >= 0 and the window still sums to exactly 4096.
void apportion(std::span<uint16_t> q, std::span<const double> exact) {
    const size_t taps = q.size();
    std::vector<double> remainder(taps);
    int64_t sum = 0;
    for (size_t k = 0; k < taps; ++k) {
        const double scaled = exact[k] * double(kOne);
        const double whole = std::floor(scaled);
        q[k] = static_cast<uint16_t>(std::clamp(whole, 0.0, double(kOne)));
        remainder[k] = scaled - whole;
        sum += q[k];
    }
    // Largest remainder first; among equal ones the later position, as the
    // single correction prefers the later of equal weights.
    std::vector<size_t> order(taps);
    for (size_t k = 0; k < taps; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (remainder[a] != remainder[b]) return remainder[a] > remainder[b];
        return a > b;
    });
    for (size_t i = 0; sum < kOne; i = (i + 1) % taps) {
        if (exact[order[i]] <= 0.0) continue;  // the box does not reach it
        ++q[order[i]];
        ++sum;
    }
    // Only float noise in the exact weights can leave an excess; take it from
    // the largest weights.
    while (sum > kOne) {
        const size_t j = size_t(std::max_element(q.begin(), q.end()) - q.begin());
        --q[j];
        --sum;
    }
}

}  // namespace

BoxWeights box_weights(uint32_t n, uint32_t m) {
    if (m == 0 || m > n) base::broken_invariant("downscale only");
    const double ratio = double(n) / double(m);
    const size_t taps = std::min<size_t>(size_t(std::ceil(ratio)) + 1, n);

    BoxWeights table;
    table.taps = taps;
    table.starts.reserve(m);
    table.weights.reserve(size_t{m} * taps);
    std::vector<uint16_t> q(taps);
    std::vector<double> exact(taps);
    for (uint32_t i = 0; i < m; ++i) {
        const double t0 = double(i) * ratio;
        const double t1 = double(i + 1) * ratio;
        const uint32_t start = static_cast<uint32_t>(std::min<double>(std::floor(t0), double(n - taps)));
        int64_t sum = 0;
        size_t largest = 0;
        for (size_t k = 0; k < taps; ++k) {
            const double p = double(start + k);
            const double overlap = std::min(p + 1.0, t1) - std::max(p, t0);
            exact[k] = std::max(overlap, 0.0) / ratio;
            const double rounded = std::round(exact[k] * double(kOne));
            q[k] = static_cast<uint16_t>(std::clamp(rounded, 0.0, 65535.0));
            sum += q[k];
            if (q[k] >= q[largest]) largest = k;
        }
        const int64_t corrected = int64_t{q[largest]} + kOne - sum;
        if (corrected >= 0) {
            q[largest] = static_cast<uint16_t>(corrected);
        } else {
            apportion(q, exact);
        }
        table.starts.push_back(start);
        table.weights.insert(table.weights.end(), q.begin(), q.end());
    }
    return table;
}

}  // namespace media
