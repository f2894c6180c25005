#pragma once
// What the grab benchmarks share: a private Xvfb, a duplication of its
// screen, a staging texture of its size, and the desktop texture of the
// first frame, which is held throughout so that every copy grabs the live
// screen.
#include <expected>
#include <memory>
#include <string>

#include "platform/dxgi/dxgi.h"
#include "platform/dxgi/testing/xvfb.h"

namespace bench {

struct GrabSession {
    std::unique_ptr<platform::dxgi::testing::Xvfb> xvfb;
    std::shared_ptr<platform::dxgi::Factory> factory;
    platform::dxgi::DeviceAndContext made;
    std::shared_ptr<platform::dxgi::OutputDuplication> dup;
    std::shared_ptr<platform::dxgi::Texture2D> staging;
    std::shared_ptr<platform::dxgi::Texture2D> desktop;
};

// The session on a started Xvfb, which it keeps; why not when it can't be had.
std::expected<GrabSession, std::string> open_grab_session(std::unique_ptr<platform::dxgi::testing::Xvfb> xvfb);

}  // namespace bench
