#pragma once
// I420 pictures: a borrowed view (what every encoder reads), an owned picture
// with packed planes, and a borrowed luma plane for the video detector.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace media {

// y holds y_stride * height bytes, u and v uv_stride * (height / 2) each.
struct I420View {
    std::span<const uint8_t> y;
    std::span<const uint8_t> u;
    std::span<const uint8_t> v;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t y_stride = 0;
    uint32_t uv_stride = 0;
};

struct LumaView {
    std::span<const uint8_t> data;  // stride * height bytes
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
};

// Packed planes (stride = width, chroma width / 2), each with one spare row
// after the picture so a rectangle's whole-stride destination slice that
// reaches the bottom edge stays inside the buffer. Y starts at 0, U and V at
// 128 (black). Views never include the spare rows.
struct I420Planes {
    std::vector<uint8_t> y;
    std::vector<uint8_t> u;
    std::vector<uint8_t> v;
    uint32_t width = 0;
    uint32_t height = 0;

    static I420Planes create(uint32_t width, uint32_t height);

    uint32_t y_stride() const { return width; }
    uint32_t uv_stride() const { return width / 2; }
    I420View view() const;
};

// The view of an optional picture: none while it is absent.
std::optional<I420View> view_of(const std::optional<I420Planes>& planes);

// The Y plane of a view.
LumaView luma_of(const I420View& view);

}  // namespace media
