// The hardware probe and the system encoder check, against the fake and on
// this machine (no GPU).
#include <gtest/gtest.h>


#include "support.h"

namespace h264 {
namespace {

using namespace testing_support;
using platform::WinError;
namespace hr = platform::hresult;

// With no hardware candidate the probe fails with the fixed text. The system check then runs the
// software check once, and it passes.
TEST(HardwareProbe, NoCandidateMeansNoHardwareEncoderAndTheSoftwareCheckDecides) {
    FakeWorld world;
    EXPECT_EQ(hardware_encoder(*world.runtime), std::unexpected(std::string("no hardware H.264 encoder")));
    EXPECT_EQ(system_h264_check(*world.runtime), std::nullopt);
    EXPECT_EQ(world.runtime->check_runs(), 1);
    EXPECT_EQ(world.system->last_value("MFTEnumEx"), "0x44");
}

TEST(HardwareProbe, ACandidateThatNeedsDirect3dIsFoundWithIt) {
    FakeWorld world;
    // The name holds an é and a lone high surrogate, and the surrogate comes back as U+FFFD. The
    // candidate fails its plain try and passes its Direct3D try.
    auto hw = world.add_hardware({.name = u"Encoder \u00E9 \xD800", .needs_direct3d = true});
    auto found = world.runtime->hardware_probe();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->name, "Encoder \u00E9 \uFFFD");
    EXPECT_TRUE(found->direct3d);
    EXPECT_EQ(found->clsid, hw->clsid);
}

// Entries follow candidate order, plain try before Direct3D. Silent stops asking for input and
// Broken fails at activation. The null activation is skipped without an entry. Mute buffers 6
// frames and so gives nothing within the probe's 6. The unreadable name is shown as "a hardware
// H.264 encoder".
TEST(HardwareProbe, EveryFailedTryIsAnEntryInOrder) {
    FakeWorld world;
    world.add_hardware({.name = u"Silent", .silent = true});
    world.add_hardware({.name = u"Broken", .failures = {{"ActivateObject", {WinError{hr::kAccessDenied, {}}}}}});
    world.system->hardware.push_back(nullptr);  // a null activation is skipped
    world.add_hardware({.name = u"Mute", .async = false, .provides_samples = false, .buffered_frames = 6});
    world.add_hardware({.name_unreadable = true, .failures = {{"SetInputType", {WinError{hr::kFail, {}}}}}});
    const std::string silent = "h264 encode: the hardware encoder stopped asking for frames";
    const std::string denied = "h264 create: access denied (0x80070005)";
    const std::string input = "h264 input type: unspecified failure (0x80004005)";
    EXPECT_EQ(hardware_encoder(*world.runtime),
              std::unexpected("Silent: " + silent + "; Silent (with Direct3D): " + silent + "; Broken: " + denied +
                              "; Broken (with Direct3D): " + denied + "; Mute: no output for 6 frames; Mute (with "
                              "Direct3D): no output for 6 frames; a hardware H.264 encoder: " + input +
                              "; a hardware H.264 encoder (with Direct3D): " + input));
}

// Buffering 5 frames, the first output comes with the sixth frame, the probe's last, so the plain
// try already passes.
TEST(HardwareProbe, ABufferingSynchronousCandidateSucceedsWithItsFirstOutput) {
    FakeWorld world;
    world.add_hardware({.name = u"Late", .async = false, .provides_samples = false, .buffered_frames = 5});
    auto found = world.runtime->hardware_probe();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->direct3d);
}

// Two calls make one probe run: the result is cached, the first candidate is activated once and
// the second never.
TEST(HardwareProbe, TheFirstSuccessEndsItAndItRunsOncePerRuntime) {
    FakeWorld world;
    auto first = world.add_hardware({.name = u"First"});
    auto second = world.add_hardware({.name = u"Second"});
    EXPECT_EQ(hardware_encoder(*world.runtime), "First");
    EXPECT_EQ(hardware_encoder(*world.runtime), "First");
    EXPECT_EQ(system_h264_check(*world.runtime), std::nullopt);
    EXPECT_EQ(world.runtime->probe_runs(), 1);
    EXPECT_EQ(world.runtime->check_runs(), 0);  // a working hardware encoder needs no software check
    EXPECT_EQ(second->activations, 0);
    EXPECT_EQ(first->activations, 1);
}

// The probe and the software check both load through load_mfplat, whose cached failure supplies
// each half of the system text.
TEST(SystemCheck, AMissingRuntimeGivesTheSameTextTwice) {
    FakeWorld world;
    world.system->failures["LoadLibraryExW"] = {WinError{hr::kModNotFound, {}}};
    const std::string text = "Media Foundation isn't installed (the specified module could not be found (0x8007007E))";
    EXPECT_EQ(hardware_encoder(*world.runtime), std::unexpected(text));
    EXPECT_EQ(system_h264_check(*world.runtime), text + "; " + text);
}

// Both halves fail: the probe for lack of MFTEnumEx, the software check because the class isn't
// registered.
TEST(SystemCheck, NoSoftwareEncoderAndNoEnumeration) {
    FakeWorld world;
    world.system->no_software_encoder = true;
    world.system->missing_entries.insert("MFTEnumEx");
    EXPECT_EQ(system_h264_check(*world.runtime),
              "this Windows has no MFTEnumEx; Windows' H.264 encoder isn't available (class not registered "
              "(0x80040154))");
}

// Checks the shape of the real probe text: entries come in pairs per encoder, plain then with
// Direct3D, each error starts with "h264 ", and the plain entry ends with ")".
TEST(ThisMachine, TheProbeReportsOneEntryPerTryOfEveryHardwareEncoder) {
    // libavcodec's hardware H.264 encoders exist here, but no device does.
    MfRuntime runtime(platform::mf::libav_api(), base::system_clock());
    auto found = hardware_encoder(runtime);
    ASSERT_FALSE(found) << "a hardware encoder works here: " << *found;
    // "{name}: {error}" then "{name} (with Direct3D): {error}" for each.
    const std::string& text = found.error();
    if (text == "no hardware H.264 encoder") GTEST_SKIP() << "libavcodec has no hardware H.264 encoder here";
    std::vector<std::string> entries;
    size_t start = 0;
    // Splits on "; ", so "A: h264 x (1); A (with Direct3D): h264 y (2)" gives two entries.
    for (size_t at; (at = text.find("; ", start)) != std::string::npos; start = at + 2) {
        entries.push_back(text.substr(start, at - start));
    }
    entries.push_back(text.substr(start));
    ASSERT_EQ(entries.size() % 2, 0u) << text;
    for (size_t i = 0; i < entries.size(); i += 2) {
        const size_t plain = entries[i].find(": h264 ");
        const size_t with = entries[i + 1].find(": h264 ");
        ASSERT_NE(plain, std::string::npos) << entries[i];
        ASSERT_NE(with, std::string::npos) << entries[i + 1];
        const std::string name = entries[i].substr(0, plain);
        EXPECT_EQ(entries[i + 1].substr(0, with), name + " (with Direct3D)");
        EXPECT_TRUE(entries[i].ends_with(")")) << entries[i];
    }
    EXPECT_EQ(system_h264_check(runtime), std::nullopt);  // libx264 is there
}

}  // namespace
}  // namespace h264
