#pragma once
// The VP8 encoder over libvpx, tuned for real-time screen sharing: constant
// bitrate, millisecond time base, no lag, no frame dropping by the codec,
// keyframes on request or when libvpx decides, the last keyframe kept for
// cheap repeats, and a fixed speed once libvpx's own choice of speed
// overspends.
#include <encode/video_encoder.h>

#include "codec-vp8/vp8_config.h"
#include "codec-vp8/vp8_error.h"

#include <expected>
#include <memory>

namespace vp8 {

class VpxApi;  // the libvpx calls, replaceable in tests

class Encoder final : public encode::VideoEncoder {
public:
    // An encoder whose settings record mirrors the configuration.
    static std::expected<Encoder, Vp8Error> create(const Vp8Config& config,
                                                   std::shared_ptr<const VpxApi> api = nullptr);
    // An encoder for settings, which it keeps exactly as given.
    static std::expected<Encoder, Vp8Error> create_from_settings(
        const encode::EncoderSettings& settings, std::shared_ptr<const VpxApi> api = nullptr);

    Encoder(Encoder&&) noexcept;
    Encoder& operator=(Encoder&&) noexcept;
    ~Encoder() override;

    base::VideoCodec codec() const override { return base::VideoCodec::Vp8; }
    const encode::EncoderSettings& settings() const override;
    std::expected<void, encode::EncoderError> reconfigure(
        const encode::EncoderSettings& settings) override;
    encode::EncodeResult encode(const media::I420View& frame, encode::Timestamp timestamp,
                                bool force_keyframe) override;
    encode::EncodeResult encode_keyframe(const media::I420View& frame,
                                         encode::Timestamp timestamp) override;
    std::optional<std::span<const uint8_t>> last_keyframe() const override;
    // None while the encoder runs as its settings say; otherwise what runs
    // instead (a pinned speed, or a pin that failed).
    std::optional<std::string> description() const override;
    std::string debug_string() const override;

    // The same operations with the wrapper's own error.
    std::expected<void, Vp8Error> reconfigure_vp8(const encode::EncoderSettings& settings);
    std::expected<std::optional<encode::EncodedFrame>, Vp8Error> encode_vp8(
        const media::I420View& frame, encode::Timestamp timestamp, bool force_keyframe);
    std::expected<std::optional<encode::EncodedFrame>, Vp8Error> encode_keyframe_vp8(
        const media::I420View& frame, encode::Timestamp timestamp);

    struct State;

private:
    explicit Encoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vp8
