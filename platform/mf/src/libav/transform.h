#pragma once
// One libavcodec H.264 encoder as a synchronous encoder transform.
#include <memory>

#include "av_handles.h"
#include "platform/mf/mf.h"

namespace platform::mf::libav {

// `device`: the hardware device the encoder opens on, or null.
std::shared_ptr<Transform> make_transform(const AVCodec* codec, bool hardware, BufferRef device);

// The libav device a Direct3D device of this layer stands for (null for
// another kind of device).
AVBufferRef* device_of(D3D11Device& device);
AVBufferRef* device_of(DxgiDeviceManager& manager);

}  // namespace platform::mf::libav
