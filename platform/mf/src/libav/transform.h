#pragma once
// One libavcodec H.264 encoder as a synchronous encoder transform.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "av_handles.h"
#include "platform/mf/mf.h"

namespace platform::mf::libav {

struct TransformOptions {
    // Whether the encoder takes a new bitrate while open; the codec table's
    // answer for the codec when none.
    std::optional<bool> bitrate_while_open;
    // Told of every opening of the encoder with its bitrate, every bitrate
    // given to it while open and every frame handed to it.
    std::function<void(const std::string&)> watch;
};

// `device`: the hardware device the encoder opens on, or null.
std::shared_ptr<Transform> make_transform(const AVCodec* codec, bool hardware, BufferRef device,
                                          TransformOptions options = {});

// The libav device a Direct3D device of this layer stands for (null for
// another kind of device).
AVBufferRef* device_of(D3D11Device& device);
AVBufferRef* device_of(DxgiDeviceManager& manager);

}  // namespace platform::mf::libav
