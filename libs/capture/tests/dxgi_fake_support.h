#pragma once
// A Dxgi over the scripted duplication layer, with a clock the test drives.
#include <memory>
#include <vector>

#include "capture/dxgi.h"
#include "platform/dxgi/fake.h"

namespace capture::testing {

// `clock` outlives the source.
inline DxgiEnvironment fake_environment(const std::shared_ptr<platform::dxgi::fake::System>& system,
                                        base::Clock& clock) {
    return DxgiEnvironment{platform::dxgi::fake::make_api(system), &clock};
}

inline platform::dxgi::fake::Frame dirty_frame(std::vector<platform::dxgi::WinRect> dirty) {
    platform::dxgi::fake::Frame frame;
    frame.dirty = std::move(dirty);
    return frame;
}

inline platform::dxgi::fake::Frame failing_frame(platform::HResult code) {
    platform::dxgi::fake::Frame frame;
    frame.acquire_error = platform::WinError{code, {}};
    return frame;
}

}  // namespace capture::testing
