// Loading the runtime and configuring a transform, against the scripted fake.
#include <gtest/gtest.h>

#include "mf_encoder.h"
#include "support.h"

namespace h264 {
namespace {

using namespace testing_support;
using platform::WinError;
using platform::mf::fake::Failure;
namespace hr = platform::hresult;

// The fake transform's own class id is used, so create_mft finds that transform when it enumerates
// hardware encoders.
HardwareEncoder as_found(const platform::mf::fake::Mft& mft, bool direct3d = false) {
    return {"Fake H.264 Encoder", mft.clsid, direct3d};
}

// Each case breaks loading or start-up in a different way. Both attempts must fail with the same
// text under "h264 create:", yet the library is loaded only once, so the failed load result is
// kept and not retried.
TEST(LoadMfplat, ItsFailuresAreTheTextOfEveryCreationAndItLoadsOnce) {
    struct Case {
        const char* name;
        std::function<void(platform::mf::fake::System&)> script;
        std::string text;
    };
    const Case cases[] = {
        {"missing library",
         [](auto& s) { s.failures["LoadLibraryExW"] = {WinError{hr::kModNotFound, {}}}; },
         "Media Foundation isn't installed (the specified module could not be found (0x8007007E))"},
        {"no MFCreateSample", [](auto& s) { s.missing_entries.insert("MFCreateSample"); },
         "mfplat.dll has no MFCreateSample"},
        {"no MFStartup", [](auto& s) { s.missing_entries.insert("MFStartup"); }, "mfplat.dll has no MFStartup"},
        {"start-up fails", [](auto& s) { s.failures["MFStartup"] = {WinError{hr::kFail, "not today"}}; },
         "MFStartup: not today (0x80004005)"},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        c.script(*world.system);
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto made = create_mft(world.runtime, settings(320, 240), std::nullopt);
            ASSERT_FALSE(made) << c.name;
            EXPECT_EQ(to_string(made.error()), "h264 create: " + c.text) << c.name;
        }
        // A single load across both attempts shows the failure is cached.
        EXPECT_EQ(world.system->loads, 1) << c.name;
    }
}

TEST(LoadMfplat, OptionalEntryPointsMayBeAbsent) {
    FakeWorld world;
    // MFTEnumEx and MFCreateDXGIDeviceManager are optional: loading still succeeds and only the
    // matching flags go false.
    world.system->missing_entries = {"MFTEnumEx", "MFCreateDXGIDeviceManager"};
    auto mfplat = world.runtime->load_mfplat();
    ASSERT_TRUE(mfplat);
    EXPECT_FALSE((*mfplat)->has_mft_enum_ex);
    EXPECT_FALSE((*mfplat)->has_create_dxgi_device_manager);
    // Without MFTEnumEx, hardware enumeration fails with its own text and does not crash.
    EXPECT_EQ(enum_hardware_h264(**mfplat).error(), "this Windows has no MFTEnumEx");
    EXPECT_EQ(world.system->last_value("MFStartup"), "0x20070 1");
}

struct SetupCase {
    const char* name;
    bool hardware;
    std::function<void(platform::mf::fake::System&, platform::mf::fake::Mft&)> script;
    // An empty error string means the case expects set-up to succeed.
    std::string error;  // empty: the set-up succeeds
    // direct3d matters only for hardware rows, where it asks create_mft for a Direct3D device
    // manager.
    bool direct3d = false;
};

class SetupRows : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupRows, FailOrGoOnAsTheStepSays) {
    const SetupCase& c = GetParam();
    FakeWorld world;
    auto hw = world.add_hardware();
    std::optional<HardwareEncoder> hardware;
    // Software rows pass no hardware encoder, so create_mft builds the software transform.
    if (c.hardware) hardware = as_found(*hw, c.direct3d);
    // The script breaks either the hardware fake or the software fake, whichever this row
    // configures.
    c.script(*world.system, c.hardware ? *hw : *world.system->software);
    auto made = create_mft(world.runtime, settings(320, 240), hardware);
    if (c.error.empty()) {
        ASSERT_TRUE(made) << to_string(made.error());
        return;
    }
    ASSERT_FALSE(made);
    EXPECT_EQ(to_string(made.error()), c.error);
    // Whatever was activated is shut down again.
    EXPECT_EQ(world.system->count("ShutdownObject"), hw->activations > 0 ? 1u : 0u);
}

// Makes the named call on one fake transform fail with the given error, which defaults to kFail.
void fail(platform::mf::fake::Mft& m, const std::string& call, WinError error = kFail) { m.failures[call] = {error}; }

INSTANTIATE_TEST_SUITE_P(
    Configure, SetupRows,
    ::testing::Values(
        SetupCase{"SoftwareCreate", false, [](auto& s, auto&) { s.failures["CoCreateInstance"] = {kFail}; },
                  "h264 create: unspecified failure (0x80004005)"},
        SetupCase{"SoftwareNoObject", false, [](auto& s, auto&) { s.no_object.insert("CoCreateInstance"); },
                  "h264 create: 0x535F4F4B"},
        SetupCase{"SoftwareRateControlIsFatal", false,
                  [](auto&, auto& m) { fail(m, "SetValue CODECAPI_AVEncCommonRateControlMode"); },
                  "h264 rate control: unspecified failure (0x80004005)"},
        SetupCase{"HardwareRateControlIsIgnored", true,
                  [](auto&, auto& m) { fail(m, "SetValue CODECAPI_AVEncCommonRateControlMode"); }, ""},
        SetupCase{"Bitrate", true, [](auto&, auto& m) { fail(m, "SetValue CODECAPI_AVEncCommonMeanBitRate"); },
                  "h264 bitrate: unspecified failure (0x80004005)"},
        SetupCase{"GopLatencyAndBFramesAreIgnored", false,
                  [](auto&, auto& m) {
                      // The GOP size, low-latency and B-picture settings are each optional.
                      // Failing all three still lets set-up succeed.
                      fail(m, "SetValue CODECAPI_AVEncMPVGOPSize");
                      fail(m, "SetValue CODECAPI_AVLowLatencyMode");
                      fail(m, "SetValue CODECAPI_AVEncMPVDefaultBPictureCount");
                  },
                  ""},
        SetupCase{"Activate", true, [](auto&, auto& m) { fail(m, "ActivateObject", {hr::kAccessDenied, {}}); },
                  "h264 create: access denied (0x80070005)"},
        SetupCase{"ActivateNoObject", true, [](auto&, auto& m) { m.no_object.insert("ActivateObject"); },
                  "h264 create: 0x535F4F4B"},
        SetupCase{"Gone", true, [](auto&, auto& m) { m.clsid.data1 ^= 1; },
                  "h264 create: Fake H.264 Encoder is gone"},
        SetupCase{"EnumerationFails", true, [](auto& s, auto&) { s.failures["MFTEnumEx"] = {kFail}; },
                  "h264 create: MFTEnumEx: unspecified failure (0x80004005)"},
        SetupCase{"Unlock", true, [](auto&, auto& m) { fail(m, "SetUINT32 MF_TRANSFORM_ASYNC_UNLOCK"); },
                  "h264 unlock: unspecified failure (0x80004005)"},
        SetupCase{"UnreadableAttributesMeanSynchronous", true,
                  [](auto&, auto& m) {
                      // When the attributes can't be read, the transform is treated as
                      // synchronous. async is cleared so the fake behaves the same way.
                      m.attributes_unreadable = true;
                      m.async = false;
                  },
                  ""},
        SetupCase{"NoEventGenerator", true,
                  [](auto&, auto& m) { m.no_object.insert("QueryInterface IMFMediaEventGenerator"); },
                  "h264 create: a call returned no object (0x80004003)"},
        SetupCase{"NoCodecApi", true, [](auto&, auto& m) { m.no_object.insert("QueryInterface ICodecAPI"); },
                  "h264 create: a call returned no object (0x80004003)"},
        SetupCase{"OutputType", true, [](auto&, auto& m) { fail(m, "SetOutputType", {hr::kMfInvalidMediaType, {}}); },
                  "h264 output type: the data specified for the media type is invalid, inconsistent, or not supported "
                  "by this object (0xC00D36B4)"},
        SetupCase{"Profile256RefusedThen66", true, [](auto&, auto& m) { m.refuses_profile_256 = true; }, ""},
        SetupCase{"InputTypeCannotBeMade", true,
                  [](auto& s, auto&) { s.failures["MFCreateMediaType"] = {kFail, 1, 1}; },
                  "h264 create: unspecified failure (0x80004005)"},
        SetupCase{"InputType", true, [](auto&, auto& m) { fail(m, "SetInputType"); },
                  "h264 input type: unspecified failure (0x80004005)"},
        SetupCase{"InputTypeAttribute", false,
                  [](auto& s, auto&) { s.failures["SetUINT64 MF_MT_FRAME_SIZE"] = {kFail, 1}; },
                  "h264 input type: unspecified failure (0x80004005)"},
        SetupCase{"StreamInfo", false, [](auto&, auto& m) { fail(m, "GetOutputStreamInfo"); },
                  "h264 create: unspecified failure (0x80004005)"},
        SetupCase{"OutputBuffer", false, [](auto& s, auto&) { s.failures["MFCreateMemoryBuffer"] = {kFail}; },
                  "h264 create: unspecified failure (0x80004005)"},
        SetupCase{"BeginStreaming", true,
                  [](auto&, auto& m) { fail(m, "ProcessMessage MFT_MESSAGE_NOTIFY_BEGIN_STREAMING"); },
                  "h264 create: unspecified failure (0x80004005)"},
        SetupCase{"StartOfStream", true,
                  [](auto&, auto& m) { fail(m, "ProcessMessage MFT_MESSAGE_NOTIFY_START_OF_STREAM"); },
                  "h264 create: unspecified failure (0x80004005)"},
        SetupCase{"NoDeviceManagerEntry", true,
                  [](auto& s, auto&) { s.missing_entries.insert("MFCreateDXGIDeviceManager"); },
                  "h264 Direct3D: this Windows has no MFCreateDXGIDeviceManager", true},
        SetupCase{"D3D11CreateDevice", true,
                  [](auto& s, auto&) { s.failures["D3D11CreateDevice"] = {{hr::kDxgiUnsupported, {}}}; },
                  "h264 Direct3D: D3D11CreateDevice: the display server does not support this (0x887A0004)", true},
        SetupCase{"NoDevice", true, [](auto& s, auto&) { s.no_object.insert("D3D11CreateDevice"); },
                  "h264 Direct3D: no Direct3D 11 device", true},
        SetupCase{"MultithreadRefusalIsIgnored", true,
                  [](auto& s, auto&) { s.failures["QueryInterface ID3D10Multithread"] = {kFail}; }, "", true},
        SetupCase{"DeviceManager", true, [](auto& s, auto&) { s.failures["MFCreateDXGIDeviceManager"] = {kFail}; },
                  "h264 Direct3D: MFCreateDXGIDeviceManager: unspecified failure (0x80004005)", true},
        SetupCase{"ResetDevice", true, [](auto& s, auto&) { s.failures["ResetDevice"] = {kFail}; },
                  "h264 Direct3D: ResetDevice: unspecified failure (0x80004005)", true},
        SetupCase{"SetD3dManager", true,
                  [](auto&, auto& m) { fail(m, "ProcessMessage MFT_MESSAGE_SET_D3D_MANAGER", {hr::kNotImpl, {}}); },
                  "h264 Direct3D: not implemented (0x80004001)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero frame rate and bitrate are raised to floors. The frame rate becomes 1:1 and the bitrate
// 1000 bits/s. The GOP of 600 frames here and 18000 at 30 fps in the next test both equal 600
// times the frame rate.
TEST(Configure, SetsTheCodecAndTheTypesAsAskedWithFloorsForZero) {
    FakeWorld world;
    auto made = create_mft(world.runtime, settings(1280, 720, 0, 0), std::nullopt);
    ASSERT_TRUE(made) << to_string(made.error());
    auto& s = *world.system;
    EXPECT_EQ(s.last_value("SetValue CODECAPI_AVEncCommonRateControlMode"), "0");
    EXPECT_EQ(s.last_value("SetValue CODECAPI_AVEncCommonMeanBitRate"), "1000");
    EXPECT_EQ(s.last_value("SetValue CODECAPI_AVEncMPVGOPSize"), "600");
    EXPECT_EQ(s.last_value("SetValue CODECAPI_AVLowLatencyMode"), "1");
    EXPECT_EQ(s.last_value("SetValue CODECAPI_AVEncMPVDefaultBPictureCount"), "0");
    EXPECT_EQ(s.last_value("SetUINT32 MF_MT_AVG_BITRATE"), "1000");
    // The frame rate and frame size are each set twice, once on the output type and once on the
    // input type.
    EXPECT_EQ(s.count("SetUINT64 MF_MT_FRAME_RATE=1:1"), 2u);  // output and input type
    EXPECT_EQ(s.count("SetUINT64 MF_MT_FRAME_SIZE=1280:720"), 2u);
    EXPECT_EQ(s.last_value("SetOutputType"), "profile 66");
    // The software transform is given IYUV input, and nv12 stays false.
    EXPECT_EQ(s.last_value("SetInputType"), "IYUV");
    EXPECT_EQ(s.last_value("MFCreateMemoryBuffer"), "1386496");  // the output sample
    // Without hardware, the encoder allocates its own output sample and listens for no events.
    EXPECT_TRUE(made->mft.output_sample);
    EXPECT_FALSE(made->mft.events);
    EXPECT_FALSE(made->mft.nv12);
    // No hardware encoder was requested, so no Direct3D device is created.
    EXPECT_EQ(s.count("D3D11CreateDevice"), 0u);
}

TEST(Configure, HardwareGetsConstrainedBaselineNv12ItsEventsAndNoSampleWhenItProvidesThem) {
    FakeWorld world;
    auto hw = world.add_hardware({.refuses_profile_256 = false});
    auto made = create_mft(world.runtime, settings(320, 240, 30, 2500), as_found(*hw));
    ASSERT_TRUE(made) << to_string(made.error());
    auto& s = *world.system;
    // Hardware is offered profile 256 first, and the fake accepts it.
    EXPECT_EQ(s.last_value("SetOutputType"), "profile 256");
    EXPECT_EQ(s.last_value("SetInputType"), "NV12");
    // The asynchronous transform is unlocked before use.
    EXPECT_EQ(s.last_value("SetUINT32 MF_TRANSFORM_ASYNC_UNLOCK"), "1");
    EXPECT_EQ(s.last_value("SetValue CODECAPI_AVEncMPVGOPSize"), "18000");
    // 2500 kbps is passed in bits per second: 2500000.
    EXPECT_EQ(s.last_value("SetValue CODECAPI_AVEncCommonMeanBitRate"), "2500000");
    EXPECT_TRUE(made->mft.events);
    EXPECT_TRUE(made->mft.nv12);
    // The fake hardware encoder supplies its own output samples, so no buffer is allocated.
    EXPECT_FALSE(made->mft.output_sample);
    EXPECT_EQ(s.count("MFCreateMemoryBuffer"), 0u);
}

TEST(Configure, Profile256RefusedFallsBackTo66) {
    FakeWorld world;
    auto hw = world.add_hardware({.refuses_profile_256 = true});
    ASSERT_TRUE(create_mft(world.runtime, settings(320, 240), as_found(*hw)));
    std::vector<std::string> tries;
    // Only calls recorded with "=" and their value are kept. They show the order in which profiles
    // were tried.
    for (const auto& call : world.system->calls) {
        if (call.starts_with("SetOutputType=")) tries.push_back(call);
    }
    // Profile 256 is tried first. After the refusal, 66 is tried, and set-up goes on to succeed.
    EXPECT_EQ(tries, (std::vector<std::string>{"SetOutputType=profile 256", "SetOutputType=profile 66"}));
}

TEST(Configure, SynchronousHardwareWithDirect3dStillGetsTheManagerAndReleaseEndsTheStream) {
    FakeWorld world;
    // The fake transform is synchronous and supplies no samples of its own, but Direct3D is still
    // requested below.
    auto hw = world.add_hardware({.async = false, .provides_samples = false});
    {
        auto made = create_mft(world.runtime, settings(320, 240), as_found(*hw, true));
        ASSERT_TRUE(made) << to_string(made.error());
        // The device manager is handed over even though the transform is synchronous.
        EXPECT_TRUE(hw->got_device_manager);
        EXPECT_TRUE(made->mft.device_manager);
        EXPECT_FALSE(made->mft.events);
        // Multithread protection is switched on for the device.
        EXPECT_EQ(world.system->last_value("SetMultithreadProtected"), "1");
        EXPECT_EQ(world.system->last_value("D3D11CreateDevice"), "0x800");
    }
    // Leaving the scope destroyed the result, and that sent end-of-streaming once and shut the
    // transform down once.
    EXPECT_EQ(world.system->count("ProcessMessage MFT_MESSAGE_NOTIFY_END_STREAMING"), 1u);
    EXPECT_EQ(world.system->count("ShutdownObject"), 1u);
}

}  // namespace
}  // namespace h264
