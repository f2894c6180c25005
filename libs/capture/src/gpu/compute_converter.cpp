/*
 * Builds and drives the GPU path from desktop to I420. create compiles two compute entries and
 * makes a constant buffer, a BGRA source texture with its view, and three planes (full-size Y,
 * half-size U and V), each a texture written through a UAV plus a CPU-readable staging copy.
 * convert_regions uploads changed desktop rectangles into the source, maps them to output
 * rectangles, runs both shaders per output rectangle, copies only those areas into the staging
 * planes and maps them. frame exposes the mapped bytes until the next convert_regions or
 * unmap_planes, and the staging planes keep earlier content outside the changed areas.
 */
#include "gpu/compute_converter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/invariant.h"
#include "gpu/dxgi_gpu_shader.h"

namespace capture {

namespace d3d = platform::d3d11;

namespace {

// Both the reserved capacity of the changed list and the count above which output_rects unites its
// rectangles into one.
constexpr size_t kMaxOutputRects = 16;
// Samples per group along each axis; groups() divides by it, so a 33-sample span needs 3 groups.
constexpr uint32_t kGroupSize = 16;

CaptureError call_failed(std::string_view call, const platform::WinError& error) {
    return CaptureError::backend(
        fmt::format("{}: {}", call, platform::windows_error_text(error.code, error.description)));
}

// Maps a failed creation to a backend error naming the call, and a success that gave a null object
// to a backend error with the `missing` text.
template <typename T>
std::expected<std::shared_ptr<T>, CaptureError> made(platform::WinResult<std::shared_ptr<T>> result,
                                                     std::string_view call, std::string_view missing) {
    if (!result) return std::unexpected(call_failed(call, result.error()));
    if (!*result) return std::unexpected(CaptureError::backend(std::string(missing)));
    return std::move(*result);
}

std::expected<std::shared_ptr<d3d::ComputeShader>, CaptureError> compile_entry(d3d::Device& device,
                                                                                std::string_view entry) {
    // Both entries are compiled from the same source at cs_5_0 with optimization level 3; on
    // failure the compiler's messages are appended to the error text.
    auto out = device.compile(dxgi_gpu_shader_source(), kShaderSourceName, entry, "cs_5_0",
                              d3d::D3DCOMPILE_OPTIMIZATION_LEVEL3);
    if (platform::failed(out.result)) {
        return std::unexpected(CaptureError::backend(
            fmt::format("D3DCompile: {} {}", platform::windows_error_text(out.result, out.description), out.messages)));
    }
    if (!out.code) return std::unexpected(CaptureError::backend("D3DCompile returned no code"));
    return made(device.create_compute_shader(*out.code), "CreateComputeShader", "no compute shader");
}

d3d::Texture2DDesc plane_desc(uint32_t width, uint32_t height, bool staging) {
    d3d::Texture2DDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = d3d::format::R8_UNORM;
    // The staging copy is readable by the CPU but not bound to the pipeline; the other texture is
    // what the shaders write through a UAV. Both hold one 8-bit channel.
    if (staging) {
        desc.usage = d3d::usage::STAGING;
        desc.cpu_access_flags = d3d::CPU_ACCESS_READ;
    } else {
        desc.bind_flags = d3d::bind::UNORDERED_ACCESS;
    }
    return desc;
}

std::expected<GpuPlane, CaptureError> make_plane(d3d::Device& device, uint32_t width, uint32_t height) {
    GpuPlane plane;
    plane.width = width;
    plane.height = height;
    auto texture = made(device.create_texture2d(plane_desc(width, height, false)), "CreateTexture2D", "no texture");
    if (!texture) return std::unexpected(texture.error());
    plane.texture = *texture;
    auto staging = made(device.create_texture2d(plane_desc(width, height, true)), "CreateTexture2D", "no texture");
    if (!staging) return std::unexpected(staging.error());
    plane.staging = *staging;
    auto uav = made(device.create_unordered_access_view(*plane.texture), "CreateUnorderedAccessView", "no UAV");
    if (!uav) return std::unexpected(uav.error());
    plane.uav = *uav;
    return plane;
}

uint32_t to_u32_saturating(double v) {
    // Written as !(v > 0.0) so that NaN, zero and negatives all give 0.
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// Rounds up, e.g. 33 samples give (33 + 15) / 16 = 3 groups.
uint32_t groups(uint32_t samples) { return (samples + kGroupSize - 1) / kGroupSize; }

// A mapped plane's bytes, checked against what the mapping holds.
std::span<const uint8_t> plane_bytes(const d3d::MappedSubresource& m, uint32_t rows) {
    // A 64-bit product, so pitch times rows cannot wrap before it is checked against the mapping's
    // size.
    const uint64_t length = uint64_t{m.row_pitch} * rows;
    base::ensure(length <= m.size, "a mapped plane holds its rows");
    return {m.data, static_cast<size_t>(length)};
}

}  // namespace

std::vector<media::Rect> output_rects(std::span<const media::Rect> rects, media::Size src, media::Size dst) {
    std::vector<media::Rect> out;
    out.reserve(kMaxOutputRects);
    // Desktop pixels per output pixel; e.g. 1920 wide into 1280 gives 1.5.
    const double rx = static_cast<double>(src.width) / dst.width;
    const double ry = static_cast<double>(src.height) / dst.height;
    for (const auto& r : rects) {
        // Starts round down to even: with rx 1.5 and left 3, 3 / 1.5 = 2 stays 2, and left 4 gives
        // 2.67, floor 2.
        const uint32_t x0 = to_u32_saturating(std::floor(r.left / rx)) & ~1u;
        const uint32_t y0 = to_u32_saturating(std::floor(r.top / ry)) & ~1u;
        // Ends round up; e.g. right 10 with rx 1.5 gives 6.67, ceiling 7.
        uint32_t x1 = to_u32_saturating(std::ceil(r.right / rx));
        uint32_t y1 = to_u32_saturating(std::ceil(r.bottom / ry));
        // Adding one and clearing the low bit rounds an odd end up to even (7 becomes 8) and
        // leaves an even one (6 stays 6); ends near UINT32_MAX skip the add so it cannot wrap.
        // Even starts and ends keep the halved chroma boxes exact.
        x1 = x1 >= UINT32_MAX - 1 ? (UINT32_MAX & ~1u) : (x1 + 1) & ~1u;
        y1 = y1 >= UINT32_MAX - 1 ? (UINT32_MAX & ~1u) : (y1 + 1) & ~1u;
        // Clipped to the output size, which create requires to be even, so clipped ends stay even.
        x1 = std::min(x1, dst.width);
        y1 = std::min(y1, dst.height);
        // Rectangles left empty after rounding and clipping, including empty input, are dropped
        // here.
        if (x0 < x1 && y0 < y1) out.push_back({x0, y0, x1, y1});
    }
    // Above 16 rectangles they are replaced by their bounding box, which stays even on every side
    // because each part is.
    if (out.size() > kMaxOutputRects) {
        media::Rect all = out.front();
        for (const auto& r : out) {
            all = {std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right),
                   std::max(all.bottom, r.bottom)};
        }
        out.assign(1, all);
    }
    return out;
}

std::expected<std::unique_ptr<ComputeConverter>, CaptureError> ComputeConverter::create(const d3d::DeviceAndContext& device,
                                                                                 media::Size src_size,
                                                                                 media::Size dst_size) {
    // The output must be even and at least 2×2 so each chroma plane is exactly half the Y plane
    // and never zero-sized.
    base::ensure(device.device && device.context, "a GPU converter is made on a device with its context");
    base::ensure(src_size.width > 0 && src_size.height > 0 && dst_size.width >= 2 && dst_size.height >= 2 &&
                     dst_size.width % 2 == 0 && dst_size.height % 2 == 0,
                 "GPU conversion sizes are positive and the output even");
    // The constructor is private, so create is the only way to get a converter; on any failure
    // below the unique_ptr frees it with every resource made so far.
    std::unique_ptr<ComputeConverter> c(new ComputeConverter());
    c->device_ = device.device;
    c->context_ = device.context;
    c->src_size_ = src_size;
    c->dst_size_ = dst_size;
    d3d::Device& dev = *device.device;

    auto luma = compile_entry(dev, "luma");
    if (!luma) return std::unexpected(luma.error());
    c->luma_shader_ = *luma;
    auto chroma = compile_entry(dev, "chroma");
    if (!chroma) return std::unexpected(chroma.error());
    c->chroma_shader_ = *chroma;

    d3d::BufferDesc params_desc;
    params_desc.byte_width = sizeof(GpuParams);
    params_desc.bind_flags = d3d::bind::CONSTANT_BUFFER;
    auto params = made(dev.create_buffer(params_desc), "CreateBuffer", "no constant buffer");
    if (!params) return std::unexpected(params.error());
    c->params_ = *params;

    d3d::Texture2DDesc source_desc;
    source_desc.width = src_size.width;
    source_desc.height = src_size.height;
    source_desc.format = d3d::format::B8G8R8A8_UNORM;
    source_desc.bind_flags = d3d::bind::SHADER_RESOURCE;
    auto source = made(dev.create_texture2d(source_desc), "CreateTexture2D", "no texture");
    if (!source) return std::unexpected(source.error());
    c->source_ = *source;
    auto view = made(dev.create_shader_resource_view(*c->source_), "CreateShaderResourceView", "no SRV");
    if (!view) return std::unexpected(view.error());
    c->source_view_ = *view;

    auto y = make_plane(dev, dst_size.width, dst_size.height);
    if (!y) return std::unexpected(y.error());
    c->y_ = std::move(*y);
    auto u = make_plane(dev, dst_size.width / 2, dst_size.height / 2);
    if (!u) return std::unexpected(u.error());
    c->u_ = std::move(*u);
    auto v = make_plane(dev, dst_size.width / 2, dst_size.height / 2);
    if (!v) return std::unexpected(v.error());
    c->v_ = std::move(*v);
    c->changed_.reserve(kMaxOutputRects);
    return c;
}

// Ends any live mapping before the staging textures are released.
ComputeConverter::~ComputeConverter() { unmap_planes(); }

void ComputeConverter::unmap_planes() {
    // Without a context nothing can have been mapped; otherwise each mapped plane is unmapped and
    // its mapping cleared, so a second call does nothing.
    if (!context_) return;
    for (GpuPlane* plane : {&y_, &u_, &v_}) {
        if (plane->mapped && plane->staging) context_->unmap(*plane->staging);
        plane->mapped.reset();
    }
}

platform::WinResult<void> ComputeConverter::convert_regions(const DesktopImage& desktop,
                                                            std::span<const media::Rect> rects) {
    // Unmapped before anything else: the staging planes are copy targets below, and any frame
    // taken earlier is invalid from here on.
    unmap_planes();

    for (const auto& r : rects) {
        if (r.empty()) continue;
        base::ensure(r.right <= src_size_.width && r.bottom <= src_size_.height,
                     "changed rectangles lie inside the desktop");
        // Offset of the rectangle's first pixel, and the bytes up to its last pixel without the
        // last row's padding; e.g. left 10, top 2, right 20, bottom 5, pitch 7680: start 2·7680 +
        // 40 = 15400, length 7680·2 + 40 = 15400.
        const uint64_t start = uint64_t{r.top} * desktop.row_pitch + uint64_t{r.left} * 4;
        const uint64_t length = uint64_t{desktop.row_pitch} * (r.bottom - r.top - 1) + uint64_t{r.width()} * 4;
        base::ensure(start + length <= desktop.data.size(), "the desktop image holds the changed rectangles");
        context_->update_subresource(*source_, d3d::Box{r.left, r.top, 0, r.right, r.bottom, 1},
                                     desktop.data.subspan(static_cast<size_t>(start), static_cast<size_t>(length)),
                                     desktop.row_pitch);
    }

    // Computed from all input rectangles, before any dispatch, so `changed_` always matches what
    // is converted and copied below.
    changed_ = output_rects(rects, src_size_, dst_size_);

    // The source view, the three plane UAVs and the constant buffer all start at slot 0 of the
    // compute stage.
    d3d::ShaderResourceView* srv[] = {source_view_.get()};
    context_->cs_set_shader_resources(0, srv);
    d3d::UnorderedAccessView* uavs[] = {y_.uav.get(), u_.uav.get(), v_.uav.get()};
    context_->cs_set_unordered_access_views(0, uavs);
    d3d::Buffer* buffers[] = {params_.get()};
    context_->cs_set_constant_buffers(0, buffers);

    if (!changed_.empty()) {
        const float ratio_x = static_cast<float>(src_size_.width) / static_cast<float>(dst_size_.width);
        const float ratio_y = static_cast<float>(src_size_.height) / static_cast<float>(dst_size_.height);
        for (const auto& r : changed_) {
            // Rewritten before each rectangle's dispatches: the sizes and ratios stay the same,
            // and only the origin names the output rectangle the threads start from.
            const GpuParams p{{src_size_.width, src_size_.height},
                              {dst_size_.width, dst_size_.height},
                              {ratio_x, ratio_y},
                              {r.left, r.top}};
            // The parameters are copied into a byte array because update_subresource is given raw
            // bytes.
            uint8_t bytes[sizeof(GpuParams)];
            std::memcpy(bytes, &p, sizeof p);
            context_->update_subresource(*params_, bytes);
            const uint32_t w = r.right - r.left;
            const uint32_t h = r.bottom - r.top;
            context_->cs_set_shader(luma_shader_.get());
            // Luma runs one thread per output pixel and chroma one per half-size sample; e.g. a
            // 64×32 rectangle dispatches 4×2 groups and then 2×1.
            context_->dispatch(groups(w), groups(h), 1);
            context_->cs_set_shader(chroma_shader_.get());
            context_->dispatch(groups(w / 2), groups(h / 2), 1);
        }
    }

    // The plane textures are unbound from the compute stage once all dispatches are recorded,
    // before they are copied from.
    d3d::UnorderedAccessView* none[] = {nullptr, nullptr, nullptr};
    context_->cs_set_unordered_access_views(0, none);

    for (const auto& r : changed_) {
        context_->copy_subresource_region(*y_.staging, r.left, r.top, *y_.texture,
                                          d3d::Box{r.left, r.top, 0, r.right, r.bottom, 1});
        // Exact because output rectangles are even on every side; e.g. 2..8 becomes 1..4 in U and
        // V.
        const d3d::Box half{r.left / 2, r.top / 2, 0, r.right / 2, r.bottom / 2, 1};
        context_->copy_subresource_region(*u_.staging, half.left, half.top, *u_.texture, half);
        context_->copy_subresource_region(*v_.staging, half.left, half.top, *v_.texture, half);
    }

    // A failed map returns with the planes before it still mapped, so frame() returns nothing
    // until a later conversion maps all three.
    for (GpuPlane* plane : {&y_, &u_, &v_}) {
        auto mapped = context_->map(*plane->staging);
        if (!mapped) return std::unexpected(mapped.error());
        plane->mapped = *mapped;
    }
    return {};
}

std::optional<GpuI420Frame> ComputeConverter::frame() const {
    if (!y_.mapped || !u_.mapped || !v_.mapped) return std::nullopt;
    // GpuI420Frame carries one chroma stride, so planes whose U and V pitches differ are not
    // offered.
    if (u_.mapped->row_pitch != v_.mapped->row_pitch) return std::nullopt;
    GpuI420Frame f;
    // Y spans the full output height, U and V half of it, each checked against the size of its
    // mapping.
    f.y = plane_bytes(*y_.mapped, dst_size_.height);
    f.u = plane_bytes(*u_.mapped, dst_size_.height / 2);
    f.v = plane_bytes(*v_.mapped, dst_size_.height / 2);
    // The list is copied into the frame, so it tells the reader which output areas differ from the
    // last frame.
    f.changed = changed_;
    f.size = dst_size_;
    f.y_stride = y_.mapped->row_pitch;
    f.uv_stride = u_.mapped->row_pitch;
    return f;
}

media::I420View i420_view(const GpuI420Frame& frame) {
    // One chroma stride serves both U and V, which frame() guarantees by refusing unequal pitches.
    return {frame.y, frame.u, frame.v, frame.size.width, frame.size.height, frame.y_stride, frame.uv_stride};
}

media::LumaView luma_view(const GpuI420Frame& frame) {
    return {frame.y, frame.size.width, frame.size.height, frame.y_stride};
}

}  // namespace capture
