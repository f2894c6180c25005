/*
 * Holds the bodies of the hardware probe and the software check. The probe loads mfplat,
 * enumerates hardware H.264 transforms and proves each one by building an encoder at 320x240 and
 * feeding it a grey picture, first without and then with Direct3D. The first try that gives output
 * is the answer, and each failed try adds one entry to the error text. The software check only
 * creates the system H.264 encoder transform.
 */
#include "probe.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "mf_encoder.h"
#include "mf_error.h"

namespace h264 {

namespace mf = platform::mf;

namespace {

// These sizes must match the 320x240 test picture built in try_candidate.
const encode::EncoderSettings kTestSettings{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 1000, .threads = 1};

// Proves one candidate: created, then up to 6 test frames until one gives output.
std::expected<void, std::string> try_candidate(std::shared_ptr<MfRuntime> owner, const HardwareEncoder& candidate) {
    auto encoder = create_mft(std::move(owner), kTestSettings, candidate);
    if (!encoder) return std::unexpected(to_string(encoder.error()));
    // One grey buffer serves all three planes: 76,800 luma bytes of 128, plus U and V views of its
    // first 19,200 bytes, with strides 320 and 160.
    static const std::vector<uint8_t> grey(320 * 240, 128);
    const media::I420View picture{grey, {grey.data(), 320 * 240 / 4}, {grey.data(), 320 * 240 / 4}, 320, 240, 320, 160};
    for (uint32_t i = 0; i < 6; ++i) {
        // Times step by 33 ms and only frame 0 asks for a keyframe. An error ends the candidate at
        // once, while an empty result means no output yet.
        auto out = mft_encode(*encoder, picture, {0, i * 33'000'000u}, i == 0);
        if (!out) return std::unexpected(to_string(out.error()));
        if (*out) return {};
    }
    return std::unexpected(std::string("no output for 6 frames"));
}

}  // namespace

std::expected<HardwareEncoder, std::string> run_hardware_probe(MfRuntime& runtime) {
    (void)runtime.api().co_initialize_ex(mf::COINIT_MULTITHREADED);
    auto mfplat = runtime.load_mfplat();
    if (!mfplat) return std::unexpected(mfplat.error());
    auto candidates = enum_hardware_h264(**mfplat);
    if (!candidates) return std::unexpected(candidates.error());
    if (candidates->empty()) return std::unexpected(std::string("no hardware H.264 encoder"));

    // The test encoders need a shared owner of the runtime; this one does not
    // own it (the runtime outlives its checks).
    std::shared_ptr<MfRuntime> borrowed(std::shared_ptr<MfRuntime>{}, &runtime);
    std::vector<std::string> failures;
    for (const auto& activate : *candidates) {
        const std::string name = friendly_name(*activate);
        // Two failing candidates give four entries: each candidate's plain try, then its Direct3D
        // try, joined below with "; ".
        for (bool direct3d : {false, true}) {
            const HardwareEncoder candidate{name, transform_clsid(*activate), direct3d};
            auto proved = try_candidate(borrowed, candidate);
            // Later candidates are never activated once one is proved.
            if (proved) return candidate;
            failures.push_back(fmt::format("{}{}: {}", name, direct3d ? " (with Direct3D)" : "", proved.error()));
        }
    }
    return std::unexpected(fmt::format("{}", fmt::join(failures, "; ")));
}

// mfplat is loaded first, so a missing runtime gives the same text as the hardware probe.
std::expected<void, std::string> run_software_check(MfRuntime& runtime) {
    auto mfplat = runtime.load_mfplat();
    if (!mfplat) return std::unexpected(mfplat.error());
    (void)runtime.api().co_initialize_ex(mf::COINIT_MULTITHREADED);
    auto transform = runtime.api().co_create_instance(mf::CLSID_MSH264EncoderMFT, mf::CLSCTX_INPROC_SERVER);
    if (transform && *transform) return {};
    const platform::WinError error = transform ? platform::WinError{platform::hresult::kNoObject, {}} : transform.error();
    return std::unexpected(fmt::format("Windows' H.264 encoder isn't available ({})", windows_text(error)));
}

}  // namespace h264
