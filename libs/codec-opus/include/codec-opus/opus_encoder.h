#pragma once
// One libopus encoder for the shared sound: 48 kHz stereo, 20 ms frames,
// music, in-band FEC and DTX on.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "codec-opus/opus_api.h"
#include "codec-opus/opus_error.h"

namespace opus {

struct OpusConfig {
    uint32_t bitrate_kbps = 128;
    // Above 10 counts as 10.
    uint32_t complexity = 8;
    // Above 100 counts as 100.
    uint32_t packet_loss_pct = 5;
};

class OpusEncoder {
public:
    static constexpr size_t kInputSamples = 1920;  // 960 stereo frames, 20 ms

    [[nodiscard]] static std::expected<OpusEncoder, OpusError> create(const OpusConfig& config);
    [[nodiscard]] static std::expected<OpusEncoder, OpusError> create(const OpusConfig& config,
                                                                      std::shared_ptr<const OpusApi> api);

    OpusEncoder(OpusEncoder&& other) noexcept;
    OpusEncoder& operator=(OpusEncoder&& other) noexcept;
    ~OpusEncoder();

    // Encodes 20 ms of interleaved stereo (left, right) into the start of
    // `output`; the packet's length. Allocates nothing.
    [[nodiscard]] std::expected<size_t, OpusError> encode(std::span<const float> input, std::span<uint8_t> output);

private:
    OpusEncoder(std::shared_ptr<const OpusApi> api, ::OpusEncoder* state) : api_(std::move(api)), state_(state) {}
    [[nodiscard]] std::expected<void, OpusError> opus_ctl(int request, int32_t value, const char* step);
    OpusError libopus(const char* step, int code) const;

    std::shared_ptr<const OpusApi> api_;
    ::OpusEncoder* state_ = nullptr;
};

}  // namespace opus
