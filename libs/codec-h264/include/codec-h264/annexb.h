#pragma once
// Rewrites one output buffer of the H.264 encoder as the access unit we send:
// units split at Annex B start codes, trailing zeros removed, filler data
// dropped, every unit behind a 4-byte start code, and the latest SPS and PPS
// put in front of an IDR picture that does not carry its own SPS.
#include <cstdint>
#include <span>
#include <vector>

namespace h264 {

struct AnnexbFramer {
    // The SPS and PPS of the latest access unit that carried any, each behind
    // 00 00 00 01; before the first one, the encoder's sequence header as it
    // gave it.
    std::vector<uint8_t> parameter_sets;
    // The access unit written by the last call; reused from call to call.
    std::vector<uint8_t> output;
};

// True when the buffer holds an IDR slice. The access unit is then in
// framer.output.
bool annexb_frame(AnnexbFramer& framer, std::span<const uint8_t> buffer);

}  // namespace h264
