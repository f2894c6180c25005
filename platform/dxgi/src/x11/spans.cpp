#include "x11/spans.h"

#include <algorithm>

namespace platform::dxgi::x11 {
namespace {

// What one more XShmGetImage costs the server (the request and its reply),
// counted in bytes of rows it copies in the same time: about 20 us against
// 0.05 us a kilobyte on Xvfb (bench/capture); a server that reads its
// screen back from a graphics card pays more a byte, and so gains more.
constexpr size_t kRequestCostBytes = 384 * 1024;

}  // namespace

void group_into_spans(std::vector<Box>& boxes, size_t row_bytes, std::vector<Box>& spans) {
    spans.clear();
    std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.top < b.top; });
    const size_t gap_rows = row_bytes == 0 ? 0 : kRequestCostBytes / row_bytes;
    for (const Box& box : boxes) {
        if (!spans.empty() && box.top <= spans.back().bottom + gap_rows) {
            Box& span = spans.back();
            span.left = std::min(span.left, box.left);
            span.right = std::max(span.right, box.right);
            span.bottom = std::max(span.bottom, box.bottom);
            continue;
        }
        spans.push_back(Box{box.left, box.top, 0, box.right, box.bottom, 1});
    }
}

}  // namespace platform::dxgi::x11
