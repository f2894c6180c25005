#pragma once
// The input buffer of one picture: the I420 planes packed without gaps as
// NV12 (hardware encoders) or IYUV (the software encoder).
#include <media-core/i420.h>

#include <cstdint>
#include <span>

namespace h264 {

// width * height + (height / 2) * width.
uint32_t input_buffer_size(uint32_t width, uint32_t height);

// The planes hold every byte their size and strides say they do.
bool planes_fit(const media::I420View& picture);

// Packs the picture into `out` (input_buffer_size bytes).
void pack_picture(const media::I420View& picture, bool nv12, std::span<uint8_t> out);

}  // namespace h264
