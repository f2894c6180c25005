#include "convert/video_source.h"

#include <fmt/format.h>

// g++ 12 wrongly reports the moved-in pointer of the variant's GPU alternative
// as maybe uninitialised wherever the variant is built and destroyed.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace convert {

VideoSource VideoSource::cpu(std::unique_ptr<capture::CaptureSource> source, Converter converter) {
    return VideoSource(Cpu{std::move(converter), std::move(source)});
}

VideoSource VideoSource::gpu(std::unique_ptr<GpuPath> path) { return VideoSource(Gpu{std::move(path)}); }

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
        if (!view) return std::nullopt;
        return media::luma_of(*view);
    }
    return std::get<Gpu>(path_).path->luma();
}

bool VideoSource::set_max_size(uint32_t width, uint32_t height) {
    if (auto* cpu = std::get_if<Cpu>(&path_)) return cpu->converter.set_max_size(width, height);
    std::get<Gpu>(path_).path->set_max_size(width, height);
    return true;
}

}  // namespace convert
