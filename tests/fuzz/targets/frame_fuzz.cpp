// The control stream as it arrives: length-prefixed frames, cut into pieces
// at places the first byte chooses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    std::span<const uint8_t> stream(data + 1, size - 1);
    protocol::FrameDecoder decoder;
    while (!stream.empty()) {
        const size_t n = std::min(piece, stream.size());
        decoder.push(stream.first(n));
        stream = stream.subspan(n);
        while (auto frame = decoder.next()) {
            if (!*frame) (void)protocol::to_string(frame->error());
        }
    }
    return 0;
}
