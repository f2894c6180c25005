#pragma once
// The H.264 encoder behind the one encoder interface: a hardware encoder
// transform the probe proved, or Windows' software encoder, with a backend
// text that says which runs and why. After a failed encode or reconfigure on
// hardware it moves once to the software encoder; the caller sees only the
// new description and a retried frame encoded as a keyframe.
#include <encode/video_encoder.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "codec-h264/mf_runtime.h"

namespace h264 {

class H264Encoder final : public encode::VideoEncoder {
public:
    // Hardware first, the software encoder as the fall-back. `runtime`: the
    // process's own when null.
    [[nodiscard]] static std::expected<H264Encoder, encode::EncoderError> create(
        const encode::EncoderSettings& settings, std::shared_ptr<MfRuntime> runtime = nullptr);
    // The software encoder; `reason` says why there is no hardware.
    [[nodiscard]] static std::expected<H264Encoder, encode::EncoderError> software(
        const encode::EncoderSettings& settings, std::optional<std::string> reason,
        std::shared_ptr<MfRuntime> runtime = nullptr);

    H264Encoder(H264Encoder&&) noexcept;
    H264Encoder& operator=(H264Encoder&&) noexcept;
    ~H264Encoder() override;

    // Moves to the software encoder after `hardware_error`; on failure the
    // encoder stays as it was.
    [[nodiscard]] std::expected<void, encode::EncoderError> fall_back(const encode::EncoderError& hardware_error);

    base::VideoCodec codec() const override { return base::VideoCodec::H264; }
    const encode::EncoderSettings& settings() const override;
    std::expected<void, encode::EncoderError> reconfigure(const encode::EncoderSettings& settings) override;
    encode::EncodeResult encode(const media::I420View& frame, encode::Timestamp timestamp, bool force_keyframe) override;
    encode::EncodeResult encode_keyframe(const media::I420View& frame, encode::Timestamp timestamp) override {
        return encode(frame, timestamp, true);
    }
    std::optional<std::span<const uint8_t>> last_keyframe() const override { return std::nullopt; }
    std::optional<std::string> description() const override { return backend(); }
    // H264Encoder { backend: "...", .. }
    std::string debug_string() const override;

    const std::string& backend() const;
    bool hardware_fallback() const;

    struct State;

private:
    explicit H264Encoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace h264
