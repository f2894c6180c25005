#pragma once
// The GPU path of a desktop duplication session. The desktop image lives in
// system memory here, so each conversion first brings the changed areas
// into the session's staging texture, the one read-back copy of the desktop,
// then uploads them into the compute converter's source texture.
#include <memory>

#include "dxgi/gpu_converter.h"
#include "platform/d3d11/d3d11.h"

namespace capture {

// Makes a converter on a device of `d3d11` for every session a GPU-path
// Dxgi opens. Device creation fails as "D3D11CreateDevice: {}"; the check
// makes the first session's device, before its duplication.
GpuConverterMaker gpu_converter_maker(std::shared_ptr<platform::d3d11::Api> d3d11);

}  // namespace capture
