#pragma once
// The encoder state over one Media Foundation transform: finding and
// configuring the transform, feeding it pictures synchronously or through its
// events, collecting and framing its output, and new settings at run time.
#include <encode/encoder_error.h>
#include <encode/encoder_settings.h>
#include <encode/video_encoder.h>
#include <media-core/i420.h>
#include <platform/mf/mf.h>

#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec-h264/annexb.h"
#include "codec-h264/mf_runtime.h"

namespace h264 {

// One configured transform; releasing it ends the stream and shuts down the
// activation it came from.
struct MftHandles {
    std::shared_ptr<platform::mf::Transform> transform;
    std::shared_ptr<platform::mf::CodecApi> codec_api;
    std::shared_ptr<platform::mf::Sample> output_sample;
    std::shared_ptr<platform::mf::MediaEventGenerator> events;
    std::shared_ptr<platform::mf::Activate> activate;
    std::shared_ptr<platform::mf::DxgiDeviceManager> device_manager;
    uint32_t need_input = 0;
    bool nv12 = false;

    MftHandles() = default;
    MftHandles(MftHandles&&) = default;
    MftHandles& operator=(MftHandles&& other);
    ~MftHandles();

private:
    void release();
};

struct MftEncoder {
    std::optional<int64_t> last_time;
    AnnexbFramer framer;
    std::deque<std::vector<uint8_t>> pending;
    std::optional<HardwareEncoder> hardware;
    encode::EncoderSettings settings;
    MftHandles mft;
    std::shared_ptr<const MfPlat> mfplat;
    std::shared_ptr<MfRuntime> runtime;
    // An IDR left with no parameter sets in front has been logged.
    bool reported_missing_parameter_sets = false;
};

// The keyframe flag of the access unit in framer.output; none: no output.
using MftOutcome = std::expected<std::optional<bool>, encode::EncoderError>;

std::expected<std::vector<std::shared_ptr<platform::mf::Activate>>, std::string> enum_hardware_h264(const MfPlat& mfplat);

// The transform's friendly name, or "a hardware H.264 encoder".
std::string friendly_name(platform::mf::Attributes& activate);
// Its MFT_TRANSFORM_CLSID_Attribute, all zero when unreadable.
platform::mf::Guid transform_clsid(platform::mf::Attributes& activate);

std::expected<MftHandles, encode::EncoderError> configure_mft(MfRuntime& runtime, const MfPlat& mfplat,
                                                              const encode::EncoderSettings& settings,
                                                              const std::optional<HardwareEncoder>& hardware);

std::expected<MftEncoder, encode::EncoderError> create_mft(std::shared_ptr<MfRuntime> runtime,
                                                           const encode::EncoderSettings& settings,
                                                           std::optional<HardwareEncoder> hardware);

MftOutcome mft_encode(MftEncoder& encoder, const media::I420View& picture, encode::Timestamp time, bool keyframe);

std::expected<void, encode::EncoderError> apply_settings(MftEncoder& encoder, const encode::EncoderSettings& settings);

// Answers whether to call again (false: the transform needs more input).
std::expected<bool, encode::EncoderError> process_output(platform::mf::Transform& transform,
                                                         platform::mf::Sample* output_sample,
                                                         std::vector<uint8_t>& out);

// How many answers in a row that yield nothing a drain takes before it gives up.
inline constexpr int kMaxEmptyAnswers = 32;

}  // namespace h264
