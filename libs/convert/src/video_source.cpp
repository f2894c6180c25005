/*
 * Puts one of two capture paths behind a single frame call. The CPU path takes BGRA frames from a
 * capture source and converts them with a Converter; the GPU path's capture already yields I420.
 * The variant path_ records which path is in use, set by the cpu or gpu factory, and every method
 * dispatches on it. grab_frame times the wait for a frame with the injected clock and, on the CPU
 * path only, times the conversion separately. The converted picture is then read through i420 or
 * luma.
 */
#include "convert/video_source.h"

#include <fmt/format.h>

// g++ 12 wrongly reports the moved-in pointer of the variant's GPU alternative
// as maybe uninitialised wherever the variant is built and destroyed.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace convert {

namespace {

// Clamps to zero when the clock has not moved forward, so a duration is never negative; for
// example, from 5 ms to 3 ms gives zero.
base::Duration since(base::Instant from, base::Instant to) {
    return to > from ? to - from : base::Duration::zero();
}

}  // namespace

VideoSource VideoSource::cpu(std::unique_ptr<capture::CaptureSource> source, Converter converter,
                             base::Clock& clock) {
    return VideoSource(Cpu{std::move(converter), std::move(source)}, clock);
}

VideoSource VideoSource::gpu(std::unique_ptr<GpuPath> path, base::Clock& clock) {
    return VideoSource(Gpu{std::move(path)}, clock);
}

std::expected<std::optional<SourceFrame>, ConvertError> VideoSource::grab_frame(base::Duration timeout) {
    const base::Instant t0 = clock_->now();
    if (auto* gpu = std::get_if<Gpu>(&path_)) {
        auto next = gpu->path->next_i420(timeout);
        if (!next) return std::unexpected(ConvertError(next.error()));
        if (!*next) return std::optional<SourceFrame>{};
        const capture::GpuI420Frame& frame = **next;
        // The GPU path converts inside next_i420, so the whole call counts as capture time and
        // conversion stays nullopt, unlike the CPU path's measured value.
        const FrameTiming timing{since(t0, clock_->now()), std::nullopt};
        return SourceFrame{frame.changed, frame.size, gpu->path->changes(), timing};
    }
    Cpu& cpu = std::get<Cpu>(path_);
    auto next = cpu.source->next_frame(timeout);
    if (!next) return std::unexpected(ConvertError(next.error()));
    if (!*next) return std::optional<SourceFrame>{};
    const media::BgraFrame& frame = **next;
    // t1 splits the elapsed time: t0 to t1 is the wait for the BGRA frame, and t1 to the end is
    // the conversion.
    const base::Instant t1 = clock_->now();
    FrameTiming timing{since(t0, t1), std::nullopt};
    auto converted = cpu.converter.convert(frame);
    // A conversion failure becomes the returned error, and the capture time measured so far is
    // dropped with it.
    if (!converted) return std::unexpected(converted.error());
    timing.conversion = since(t1, clock_->now());
    // The dirty list and size are taken from the BGRA frame as captured, not from the converted
    // picture.
    return SourceFrame{frame.dirty, {frame.width, frame.height}, cpu.source->changes(), timing};
}

std::string VideoSource::describe() const {
    if (const auto* cpu = std::get_if<Cpu>(&path_)) return fmt::format("{} (CPU convert)", cpu->source->describe());
    return fmt::format("{} (GPU convert)", std::get<Gpu>(path_).path->describe());
}

std::optional<media::I420View> VideoSource::i420() const {
    if (const auto* cpu = std::get_if<Cpu>(&path_)) return cpu->converter.view();
    return std::get<Gpu>(path_).path->i420();
}

std::optional<media::LumaView> VideoSource::luma() const {
    if (const auto* cpu = std::get_if<Cpu>(&path_)) {
        const auto view = cpu->converter.view();
        // When the converter has no view there is no luma either.
        if (!view) return std::nullopt;
        return media::luma_of(*view);
    }
    return std::get<Gpu>(path_).path->luma();
}

bool VideoSource::set_max_size(uint32_t width, uint32_t height) {
    if (auto* cpu = std::get_if<Cpu>(&path_)) return cpu->converter.set_max_size(width, height);
    std::get<Gpu>(path_).path->set_max_size(width, height);
    // The GPU path's set_max_size returns nothing, so this branch always reports true; only the
    // CPU converter can refuse a size.
    return true;
}

}  // namespace convert
