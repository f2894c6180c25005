/*
 * Provides one shared ColorRoutine that converts BGRA rows to I420 through libyuv. bgra_to_i420
 * checks the picture size, the source buffer and each of the three destination planes before any
 * pointer reaches ARGBToI420. Every refusal, and any nonzero libyuv return, comes back as a
 * YuvError with readable text instead of an access past a buffer.
 */
#include "convert/color_routine.h"

#include <fmt/format.h>
#include <libyuv/convert_from_argb.h>

#include <climits>

namespace convert {

namespace {

// Bytes a plane of `rows` rows needs when its last row ends after `row_bytes`.
uint64_t plane_bytes(uint64_t stride, uint64_t rows, uint64_t row_bytes) { return stride * (rows - 1) + row_bytes; }

// Rows must be at least 1. The span must reach the end of the last row's used bytes, not a full
// stride: stride 20, width 16 and 4 rows need 76 bytes. Strides above INT_MAX are refused because
// libyuv takes int.
std::expected<void, YuvError> check_plane(const char* name, std::span<uint8_t> plane, uint32_t stride,
                                          uint32_t width, uint32_t rows) {
    if (stride < width) return std::unexpected(YuvError{fmt::format("{} stride {} below width {}", name, stride, width)});
    if (stride > INT_MAX) return std::unexpected(YuvError{fmt::format("{} stride {} too large", name, stride)});
    const uint64_t need = plane_bytes(stride, rows, width);
    if (plane.size() < need)
        return std::unexpected(
            YuvError{fmt::format("{} plane holds {} bytes, {} needed", name, plane.size(), need)});
    return {};
}

class Libyuv final : public ColorRoutine {
public:
    std::expected<void, YuvError> bgra_to_i420(std::span<const uint8_t> src, uint32_t src_stride,
                                               const I420Target& dst) const override {
        if (dst.width == 0 || dst.height == 0)
            return std::unexpected(YuvError{fmt::format("empty picture {}x{}", dst.width, dst.height)});
        // Width is held to INT_MAX / 4 so that a row of width * 4 bytes still fits the int libyuv
        // uses.
        if (dst.width > INT_MAX / 4 || dst.height > INT_MAX)
            return std::unexpected(YuvError{fmt::format("picture {}x{} too large", dst.width, dst.height)});
        if (uint64_t{src_stride} < uint64_t{dst.width} * 4)
            return std::unexpected(
                YuvError{fmt::format("source stride {} below {} pixels", src_stride, dst.width)});
        if (src_stride > INT_MAX)
            return std::unexpected(YuvError{fmt::format("source stride {} too large", src_stride)});
        // Unlike the planes, the source must hold a full stride for every row, the last included.
        const uint64_t need = uint64_t{src_stride} * dst.height;
        if (src.size() < need)
            return std::unexpected(YuvError{fmt::format("source holds {} bytes, {} needed", src.size(), need)});
        // Chroma sizes round up, so a width of 5 gives 3 chroma columns.
        const uint32_t chroma_width = (dst.width + 1) / 2;
        const uint32_t chroma_rows = (dst.height + 1) / 2;
        if (auto ok = check_plane("Y", dst.y, dst.y_stride, dst.width, dst.height); !ok) return ok;
        if (auto ok = check_plane("U", dst.u, dst.u_stride, chroma_width, chroma_rows); !ok) return ok;
        if (auto ok = check_plane("V", dst.v, dst.v_stride, chroma_width, chroma_rows); !ok) return ok;

        const int result = libyuv::ARGBToI420(src.data(), int(src_stride), dst.y.data(), int(dst.y_stride),
                                              dst.u.data(), int(dst.u_stride), dst.v.data(), int(dst.v_stride),
                                              int(dst.width), int(dst.height));
        if (result != 0) return std::unexpected(YuvError{fmt::format("ARGBToI420 returned {}", result)});
        return {};
    }
};

}  // namespace

const ColorRoutine& libyuv_routine() {
    static const Libyuv routine;
    return routine;
}

}  // namespace convert
