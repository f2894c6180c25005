/*
 * Builds an H264Encoder on a hardware transform when the runtime's probe found one and create_mft
 * succeeds on it, otherwise on the software encoder, whose backend text carries the reason. State
 * holds the transform, that text and hardware_fallback, which is true only while hardware runs.
 * When encode or reconfigure fails with the flag set, fall_back swaps in a software transform and
 * clears the flag, so any later failure is returned as it is.
 */
#include "codec-h264/h264_encoder.h"

#include <fmt/format.h>

#include "base/quoted.h"
#include "mf_encoder.h"

namespace h264 {

using encode::EncoderError;
using encode::EncoderSettings;

namespace {

constexpr const char* kSoftware = "software: Windows' encoder";
constexpr const char* kEvenSize = "width and height must be even and at least 2";

// Checked by create, software and reconfigure before any transform is touched; e.g. 640x481 fails
// on the odd height.
std::optional<EncoderError> size_error(const EncoderSettings& s) {
    if (s.width < 2 || s.height < 2 || s.width % 2 || s.height % 2) return EncoderError{EncoderError::InvalidSettings{kEvenSize}};
    return std::nullopt;
}

// Given when software_check returns a reason, so no H.264 encoder can be made here.
EncoderError unsupported() { return {EncoderError::Unsupported{"encode", base::VideoCodec::H264}}; }

}  // namespace

struct H264Encoder::State {
    MftEncoder encoder;
    std::string backend;
    bool hardware_fallback = false;
};

H264Encoder::H264Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

std::expected<H264Encoder, EncoderError> H264Encoder::create(const EncoderSettings& settings,
                                                             std::shared_ptr<MfRuntime> runtime) {
    if (auto e = size_error(settings)) return std::unexpected(*e);
    if (!runtime) runtime = MfRuntime::process();
    // The probe runs once per runtime; every later create reuses its encoder or its reason.
    auto hardware = runtime->hardware_probe();
    if (!hardware) return software(settings, hardware.error(), runtime);
    auto encoder = create_mft(runtime, settings, *hardware);
    // A proven transform that still fails to build passes its error text on as the software
    // backend's reason.
    if (!encoder) return software(settings, to_string(encoder.error()), runtime);
    auto state = std::make_unique<State>();
    state->encoder = std::move(*encoder);
    state->backend = fmt::format("hardware: {}", hardware->name);
    // The one move to software still available; fall_back clears it.
    state->hardware_fallback = true;
    return H264Encoder(std::move(state));
}

std::expected<H264Encoder, EncoderError> H264Encoder::software(const EncoderSettings& settings,
                                                               std::optional<std::string> reason,
                                                               std::shared_ptr<MfRuntime> runtime) {
    if (auto e = size_error(settings)) return std::unexpected(*e);
    if (!runtime) runtime = MfRuntime::process();
    // Any reason from the check becomes Unsupported; the reason text itself is not returned.
    if (runtime->software_check()) return std::unexpected(unsupported());
    auto encoder = create_mft(runtime, settings, std::nullopt);
    if (!encoder) return std::unexpected(encoder.error());
    auto state = std::make_unique<State>();
    state->encoder = std::move(*encoder);
    state->backend = reason ? fmt::format("{} (no hardware: {})", kSoftware, *reason) : std::string(kSoftware);
    state->hardware_fallback = false;
    return H264Encoder(std::move(state));
}

std::expected<void, EncoderError> H264Encoder::fall_back(const EncoderError& hardware_error) {
    State& s = *state_;
    if (s.encoder.runtime->software_check()) return std::unexpected(unsupported());
    // The software transform is built from the old one's runtime and settings before anything is
    // replaced, so a failure here leaves the hardware encoder in place.
    auto encoder = create_mft(s.encoder.runtime, s.encoder.settings, std::nullopt);
    if (!encoder) return std::unexpected(encoder.error());
    s.backend = fmt::format("{} (the hardware encoder failed: {})", kSoftware, to_string(hardware_error));
    s.encoder = std::move(*encoder);  // the hardware transform is released here
    s.hardware_fallback = false;
    return {};
}

const EncoderSettings& H264Encoder::settings() const { return state_->encoder.settings; }
const std::string& H264Encoder::backend() const { return state_->backend; }
bool H264Encoder::hardware_fallback() const { return state_->hardware_fallback; }

std::expected<void, EncoderError> H264Encoder::reconfigure(const EncoderSettings& settings) {
    if (auto e = size_error(settings)) return std::unexpected(*e);
    auto applied = apply_settings(state_->encoder, settings);
    // Success, or any failure once on software, is returned as is; only a hardware failure moves
    // to software and applies the settings again there.
    if (applied || !state_->hardware_fallback) return applied;
    if (auto moved = fall_back(applied.error()); !moved) return moved;
    return apply_settings(state_->encoder, settings);
}

encode::EncodeResult H264Encoder::encode(const media::I420View& frame, encode::Timestamp timestamp, bool force_keyframe) {
    State& s = *state_;
    auto outcome = mft_encode(s.encoder, frame, timestamp, force_keyframe);
    if (!outcome && s.hardware_fallback) {
        if (auto moved = fall_back(outcome.error()); !moved) return std::unexpected(moved.error());
        // The new transform has no earlier pictures, so the retried frame is forced to a keyframe.
        outcome = mft_encode(s.encoder, frame, timestamp, true);
    }
    if (!outcome) return std::unexpected(outcome.error());
    // The transform gave no access unit for this input: an empty result, not an error.
    if (!*outcome) return std::optional<encode::EncodedFrame>();
    return std::optional<encode::EncodedFrame>(encode::EncodedFrame{s.encoder.framer.output, **outcome});
}

std::string H264Encoder::debug_string() const {
    return fmt::format("H264Encoder {{ backend: {}, .. }}", base::quoted(state_->backend));
}

}  // namespace h264
