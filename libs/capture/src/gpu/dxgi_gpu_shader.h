#pragma once
// The compute shader of the GPU conversion: one source, two entry points.
#include <string_view>

namespace capture {

inline constexpr std::string_view kShaderSourceName = "dxgi_gpu.glsl";

std::string_view dxgi_gpu_shader_source();

}  // namespace capture
