// The asynchronous path against real libx264 output: a "hardware" encoder that
// is libx264 run behind the asynchronous protocol by the platform's adapter.
#include <gtest/gtest.h>
#include <platform/mf/async_adapter.h>
#include <platform/mf/memory.h>

#include <set>

#include "codec-h264/h264_encoder.h"
#include "support.h"

namespace h264 {
namespace {

using namespace testing_support;
namespace mf = platform::mf;

// An activation whose object is the system software encoder from the real Api, wrapped by
// make_async_adapter, with a fixed friendly name and CLSID attribute for the probe to read.
class AdaptedActivate final : public mf::Activate, public mf::AttributeStore {
public:
    explicit AdaptedActivate(std::shared_ptr<mf::Api> real) : real_(std::move(real)) {
        (void)set_string(mf::Attribute::MFT_FRIENDLY_NAME_Attribute, u"libx264 behind the asynchronous protocol");
        (void)set_guid(mf::Attribute::MFT_TRANSFORM_CLSID_Attribute, {0xA5, 1, 2, {3}});
    }
    // A failure to create the inner encoder is returned unchanged.
    platform::WinResult<std::shared_ptr<mf::Transform>> activate_object() override {
        auto inner = real_->co_create_instance(mf::CLSID_MSH264EncoderMFT, mf::CLSCTX_INPROC_SERVER);
        if (!inner) return inner;
        return mf::make_async_adapter(*inner);
    }
    platform::WinResult<void> shutdown_object() override { return {}; }

private:
    std::shared_ptr<mf::Api> real_;
};

// The real runtime, with the adapted encoder as the one hardware transform.
class AdaptedModule final : public mf::MfPlatModule {
public:
    AdaptedModule(std::shared_ptr<mf::MfPlatModule> real, std::shared_ptr<mf::Api> api)
        : real_(std::move(real)), api_(std::move(api)) {}
    bool get_proc_address(std::string_view name) override { return real_->get_proc_address(name); }
    platform::WinResult<void> mf_startup(uint32_t v, uint32_t f) override { return real_->mf_startup(v, f); }
    platform::WinResult<std::shared_ptr<mf::MediaType>> mf_create_media_type() override { return real_->mf_create_media_type(); }
    platform::WinResult<std::shared_ptr<mf::Sample>> mf_create_sample() override { return real_->mf_create_sample(); }
    platform::WinResult<std::shared_ptr<mf::MediaBuffer>> mf_create_memory_buffer(uint32_t n) override {
        return real_->mf_create_memory_buffer(n);
    }
    // Whatever category, flags and types are asked for, enumeration gives this one candidate, so
    // the probe sees only the adapted encoder.
    platform::WinResult<std::vector<std::shared_ptr<mf::Activate>>> mft_enum_ex(const mf::Guid&, uint32_t,
                                                                          const mf::RegisterTypeInfo&,
                                                                          const mf::RegisterTypeInfo&) override {
        return std::vector<std::shared_ptr<mf::Activate>>{std::make_shared<AdaptedActivate>(api_)};
    }
    platform::WinResult<mf::DeviceManagerAndToken> mf_create_dxgi_device_manager() override {
        return real_->mf_create_dxgi_device_manager();
    }

private:
    std::shared_ptr<mf::MfPlatModule> real_;
    std::shared_ptr<mf::Api> api_;
};

// The libav-backed Api with each loaded module wrapped in AdaptedModule; every other call goes
// straight through.
class AdaptedApi final : public mf::Api {
public:
    platform::WinResult<std::shared_ptr<mf::MfPlatModule>> load_library_ex_w(std::u16string_view name, uint32_t flags) override {
        auto module = real_->load_library_ex_w(name, flags);
        if (!module) return module;
        return std::shared_ptr<mf::MfPlatModule>(std::make_shared<AdaptedModule>(*module, real_));
    }
    platform::WinResult<void> co_initialize_ex(uint32_t c) override { return real_->co_initialize_ex(c); }
    platform::WinResult<std::shared_ptr<mf::Transform>> co_create_instance(const mf::Guid& id, uint32_t c) override {
        return real_->co_create_instance(id, c);
    }
    platform::WinResult<std::shared_ptr<mf::D3D11Device>> d3d11_create_device(uint32_t f) override {
        return real_->d3d11_create_device(f);
    }

private:
    // Each AdaptedApi wraps its own real libav Api, made when the AdaptedApi is built.
    std::shared_ptr<mf::Api> real_ = mf::libav_api();
};

// Sends 40 frames at 480x272, with keyframes forced at frames 0 and 25, through the hardware path,
// writes the output to a file and reads it back.
TEST(AsyncAdapter, RealOutputThroughTheAsynchronousPathDecodes) {
    auto runtime = std::make_shared<MfRuntime>(std::make_shared<AdaptedApi>(), base::system_clock());
    constexpr uint32_t kWidth = 480, kHeight = 272, kFrames = 40;
    auto encoder = H264Encoder::create(settings(kWidth, kHeight), runtime);
    ASSERT_TRUE(encoder) << to_string(encoder.error());
    // The description shows that the probe picked the adapted transform as the hardware encoder.
    ASSERT_EQ(encoder->description(), "hardware: libx264 behind the asynchronous protocol");
    StreamFile file(temp_path("async.h264"));
    const std::set<uint32_t> forced{0, 25};
    uint32_t outputs = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const auto picture = video_frame(kWidth, kHeight, i);
        auto frame = encoder->encode(picture.view(), at_frame(i, 30), forced.contains(i));
        ASSERT_TRUE(frame) << to_string(frame.error());
        if (!*frame) continue;
        // Each output must carry its own input frame's forced flag, which holds because the
        // adapter gives one output per call.
        EXPECT_EQ((*frame)->keyframe, forced.contains(i)) << i;
        file.add((*frame)->data);
        ++outputs;
    }
    EXPECT_EQ(outputs, kFrames);  // the adapter answers at once: one output per call
    EXPECT_TRUE(encoder->hardware_fallback());
    const auto probed = probe_h264(file.close());
    EXPECT_EQ(probed.profile, "Constrained Baseline");
    ASSERT_EQ(probed.frames.size(), kFrames);
    // The stream read back must hold all 40 frames, with keyframes only at 0 and 25, so the
    // encoder adds none of its own within 40 frames.
    for (uint32_t i = 0; i < kFrames; ++i) EXPECT_EQ(probed.frames[i].keyframe, forced.contains(i)) << i;
}

}  // namespace
}  // namespace h264
