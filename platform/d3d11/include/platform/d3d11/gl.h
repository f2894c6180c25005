#pragma once
// The Direct3D 11 layer over headless EGL (Mesa's surfaceless platform) and
// desktop OpenGL 4.3 core compute shaders.
#include <memory>

#include "platform/d3d11/d3d11.h"

namespace platform::d3d11 {

struct GlOptions {
    // A software renderer (llvmpipe, softpipe) is no GPU, and the CPU path is
    // faster than it: device creation refuses it unless this is set, which
    // tests do to run the GPU path anyway.
    bool allow_software_renderer = false;
};

std::shared_ptr<Api> gl_api(GlOptions options = {});

// Whether a GL renderer string names a software rasterizer.
bool is_software_renderer(std::string_view renderer);

}  // namespace platform::d3d11
