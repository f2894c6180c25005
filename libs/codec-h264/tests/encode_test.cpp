// Encoding on a transform: sample times, input packing, the synchronous and
// the asynchronous protocol, output framing and new settings, against the
// scripted fake (whose transforms encode for real).
#include <gtest/gtest.h>

#include "framing.h"
#include "mf_encoder.h"
#include "support.h"

namespace h264 {
namespace {

using namespace testing_support;
using platform::WinError;
namespace hr = platform::hresult;

// Keeps recorded calls named exactly name or written as name=value, so "SetSampleTime" matches
// "SetSampleTime=10000005" but not a longer name that merely starts with it.
std::vector<std::string> calls_named(const platform::mf::fake::System& s, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& call : s.calls) {
        if (call == name || call.starts_with(name + "=")) out.push_back(call);
    }
    return out;
}

// Rows of 4 luma and 2 chroma bytes are copied without the stride padding. NV12 interleaves U and
// V pairwise (10, 20, 11, 21), while IYUV keeps U then V (10, 11, 20, 21).
TEST(PackPicture, Nv12InterleavesAndIyuvKeepsPlanesWithStridesDropped) {
    // 4x2: luma rows of 4 (stride 6), one chroma row of 2 (stride 3).
    const std::vector<uint8_t> y{1, 2, 3, 4, 0, 0, 5, 6, 7, 8};
    const std::vector<uint8_t> u{10, 11, 0}, v{20, 21, 0};
    const media::I420View view{y, u, v, 4, 2, 6, 3};
    ASSERT_TRUE(planes_fit(view));
    // 4x2 needs 12 bytes: 8 luma bytes, then 2 for U and 2 for V.
    std::vector<uint8_t> out(input_buffer_size(4, 2));
    pack_picture(view, true, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 11, 21}));
    pack_picture(view, false, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21}));
    // 2x2 in NV12: four luma bytes, then U and V.
    EXPECT_EQ(input_buffer_size(2, 2), 6u);
}

// Each case breaks one rule by the smallest step: one byte less in a plane, a stride one below the
// width or half width, or a luma stride of 330, which 320*240 bytes can't hold over 240 rows.
TEST(PackPicture, ShortPlanesAreRefused) {
    const std::vector<uint8_t> y(320 * 240), uv(160 * 120);
    struct Case {
        const char* name;
        media::I420View view;
        bool fits;
    };
    const Case cases[] = {
        {"exact", {y, uv, uv, 320, 240, 320, 160}, true},
        {"luma short", {{y.data(), y.size() - 1}, uv, uv, 320, 240, 320, 160}, false},
        {"U one byte short", {y, {uv.data(), uv.size() - 1}, uv, 320, 240, 320, 160}, false},
        {"V one byte short", {y, uv, {uv.data(), uv.size() - 1}, 320, 240, 320, 160}, false},
        {"luma stride below width", {y, uv, uv, 320, 240, 319, 160}, false},
        {"chroma stride below half width", {y, uv, uv, 320, 240, 320, 159}, false},
        {"stride larger than the plane holds", {y, uv, uv, 320, 240, 330, 160}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(planes_fit(c.view), c.fits) << c.name;
}

// Builds the software transform, since no hardware candidate is given; a failed build throws, so
// the test stops with the error text.
MftEncoder software(FakeWorld& world, encode::EncoderSettings s = settings(320, 240)) {
    auto made = create_mft(world.runtime, s, std::nullopt);
    if (!made) throw std::runtime_error(to_string(made.error()));
    return std::move(*made);
}

// Builds on the given fake hardware transform by its CLSID, without Direct3D.
MftEncoder hardware(FakeWorld& world, const platform::mf::fake::Mft& mft, encode::EncoderSettings s = settings(320, 240)) {
    auto made = create_mft(world.runtime, s, HardwareEncoder{"Fake H.264 Encoder", mft.clsid, false});
    if (!made) throw std::runtime_error(to_string(made.error()));
    return std::move(*made);
}

// Timestamps are seconds and nanoseconds turned into 100 ns units, so {1, 500} is 10,000,005. A
// time not above the last one is raised to last + 1: the repeat gives 10,000,006 and {0, 0} gives
// 10,000,007, while {2, 0} is kept as it is. After the rebuild the last time is gone, so {0, 100}
// gives 1, and 30 fps gives a duration of 10,000,000 / 30 = 333,333.
TEST(MftEncode, SampleTimesOnlyGrowAndStartAfreshAfterARebuild) {
    FakeWorld world;
    auto e = software(world, settings(320, 240, 0));
    Pictures p;
    const encode::Timestamp times[] = {{1, 500}, {1, 500}, {0, 0}, {2, 0}};
    for (auto t : times) ASSERT_TRUE(mft_encode(e, p.view(), t, false));
    EXPECT_EQ(calls_named(*world.system, "SetSampleTime"),
              (std::vector<std::string>{"SetSampleTime=10000005", "SetSampleTime=10000006", "SetSampleTime=10000007",
                                        "SetSampleTime=20000000"}));
    EXPECT_EQ(world.system->last_value("SetSampleDuration"), "10000000");  // fps 0: one second

    ASSERT_TRUE(apply_settings(e, settings(640, 360, 30)));
    Pictures bigger(640, 360);
    ASSERT_TRUE(mft_encode(e, bigger.view(), {0, 100}, false));
    EXPECT_EQ(world.system->last_value("SetSampleTime"), "1");
    EXPECT_EQ(world.system->last_value("SetSampleDuration"), "333333");
}

// UINT64_MAX / 2 seconds can't be held as 100 ns units in an int64, so the time is capped at
// INT64_MAX; the second call can't go one above it and stays there.
TEST(MftEncode, AHugeTimeIsCappedNotWrapped) {
    FakeWorld world;
    auto e = software(world);
    Pictures p;
    ASSERT_TRUE(mft_encode(e, p.view(), {UINT64_MAX / 2, 999'999'999}, false));
    EXPECT_EQ(world.system->last_value("SetSampleTime"), std::to_string(INT64_MAX));
    ASSERT_TRUE(mft_encode(e, p.view(), {UINT64_MAX / 2, 999'999'999}, false));
    EXPECT_EQ(*e.last_time, INT64_MAX);  // raised by one would overflow; it saturates in the capped value
}

// A row holds a script that makes one step fail on the fake system or its software transform, plus
// the expected error text.
struct EncodeFailure {
    const char* name;
    std::function<void(platform::mf::fake::System&, platform::mf::fake::Mft&)> script;
    std::string text;
};

class EncodeFailures : public ::testing::TestWithParam<EncodeFailure> {};

TEST_P(EncodeFailures, AreCodecErrorsOfTheirStep) {
    const auto& c = GetParam();
    FakeWorld world;
    auto e = software(world);
    c.script(*world.system, *world.system->software);
    Pictures p;
    // The keyframe request puts the force-keyframe step on the path too.
    auto out = mft_encode(e, p.view(), {0, 0}, true);
    ASSERT_FALSE(out);
    EXPECT_EQ(to_string(out.error()), c.text);
    EXPECT_EQ(e.last_time, 0);  // kept even though the call failed
}

// Each text names the step of mft_encode that failed. A call that succeeds without an object gives
// the code alone, with no text. In RefusedTwice every ProcessInput is refused, so the retry after
// draining is refused too, and that second refusal is the error.
INSTANTIATE_TEST_SUITE_P(
    Rows, EncodeFailures,
    ::testing::Values(
        EncodeFailure{"Keyframe",
                      [](auto&, auto& m) { m.failures["SetValue CODECAPI_AVEncVideoForceKeyFrame"] = {kFail}; },
                      "h264 keyframe: unspecified failure (0x80004005)"},
        EncodeFailure{"Buffer", [](auto& s, auto&) { s.failures["MFCreateMemoryBuffer"] = {kFail}; },
                      "h264 encode: unspecified failure (0x80004005)"},
        EncodeFailure{"Lock", [](auto& s, auto&) { s.failures["Lock"] = {kFail}; },
                      "h264 encode: unspecified failure (0x80004005)"},
        EncodeFailure{"Sample", [](auto& s, auto&) { s.no_object.insert("MFCreateSample"); },
                      "h264 encode: 0x535F4F4B"},
        EncodeFailure{"Time", [](auto& s, auto&) { s.failures["SetSampleTime"] = {kFail}; },
                      "h264 encode: unspecified failure (0x80004005)"},
        EncodeFailure{"Duration", [](auto& s, auto&) { s.failures["SetSampleDuration"] = {kFail}; },
                      "h264 encode: unspecified failure (0x80004005)"},
        EncodeFailure{"ProcessInput", [](auto&, auto& m) { m.failures["ProcessInput"] = {kFail}; },
                      "h264 encode: unspecified failure (0x80004005)"},
        EncodeFailure{"RefusedTwice",
                      [](auto&, auto& m) { m.failures["ProcessInput"] = {{hr::kMfNotAccepting, {}}}; },
                      "h264 encode: the callee is currently not accepting further input (0xC00D36B5)"},
        EncodeFailure{"ProcessOutput", [](auto&, auto& m) { m.failures["ProcessOutput"] = {kFail}; },
                      "h264 encode: unspecified failure (0x80004005)"},
        EncodeFailure{"StreamChangeTypeUnavailable",
                      [](auto&, auto& m) {
                          // Only the first ProcessOutput answers stream change, and reading the
                          // new output type then fails.
                          m.failures["ProcessOutput"] = {{hr::kMfTransformStreamChange, {}}, 0, 1};
                          m.failures["GetOutputAvailableType"] = {kFail};
                      },
                      "h264 encode: unspecified failure (0x80004005)"},
        // A transform that answers stream change for ever is given up on.
        EncodeFailure{"StreamChangeForever", [](auto&, auto& m) { m.stream_change_forever = true; },
                      "h264 encode: the encoder kept answering without output"},
        EncodeFailure{"OutputBufferReset", [](auto& s, auto&) { s.failures["SetCurrentLength"] = {kFail, 1}; },
                      "h264 encode: unspecified failure (0x80004005)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The size check comes first, then planes_fit; neither failure reaches ProcessInput or records a
// time.
TEST(MftEncode, WrongSizeAndShortPlanesTouchNothing) {
    FakeWorld world;
    auto e = software(world);
    Pictures wrong(640, 360);
    auto out = mft_encode(e, wrong.view(), {0, 0}, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(to_string(out.error()), "frame is (640, 360), encoder was configured for (320, 240)");
    Pictures p;
    auto view = p.view();
    view.u = view.u.first(view.u.size() - 1);
    out = mft_encode(e, view, {0, 0}, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(to_string(out.error()), "invalid encoder settings: I420 planes too small for their size and stride");
    EXPECT_EQ(world.system->count("ProcessInput"), 0u);
    EXPECT_FALSE(e.last_time);
}

// Only the second frame's first ProcessInput is refused: the encoder drains, gives the same input
// again, then drains once more.
TEST(MftEncode, RefusedInputIsGivenOnceMoreAfterDraining) {
    FakeWorld world;
    world.system->software->failures["ProcessInput"] = {{hr::kMfNotAccepting, {}}, 1, 1};
    auto e = software(world);
    Pictures p;
    ASSERT_TRUE(mft_encode(e, p.view(), {0, 0}, false));
    world.system->calls.clear();
    auto out = mft_encode(e, p.view(), {0, 33'000'000}, false);
    ASSERT_TRUE(out && *out) << (out ? "no output" : to_string(out.error()));
    std::vector<std::string> order;
    for (const auto& call : world.system->calls) {
        if (call == "ProcessInput" || call == "ProcessOutput") order.push_back(call);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ProcessInput", "ProcessOutput", "ProcessInput", "ProcessOutput",
                                               "ProcessOutput"}));
}

// The stream change on the first output is handled by fetching the new type once and setting it.
// Draining then goes on, and the keyframe still comes out of this same call.
TEST(MftEncode, AStreamChangeIsAppliedAndDrainingGoesOn) {
    FakeWorld world;
    world.system->software->failures["ProcessOutput"] = {{hr::kMfTransformStreamChange, {}}, 0, 1};
    auto e = software(world);
    Pictures p;
    auto out = mft_encode(e, p.view(), {0, 0}, true);
    ASSERT_TRUE(out && *out);
    EXPECT_TRUE(**out);
    EXPECT_EQ(world.system->count("GetOutputAvailableType"), 1u);
    // The type set again leaves the encoder streaming.
    out = mft_encode(e, p.view(), {0, 33'000'000}, false);
    ASSERT_TRUE(out && *out) << (out ? "no output" : to_string(out.error()));
    EXPECT_FALSE(**out);
}

// A synchronous transform that holds output back two frames gives nothing for calls 0 and 1, then
// one output per call from call 2, frame 0 first.
TEST(MftEncode, SynchronousOutputThatComesLaterIsReturnedOldestFirst) {
    FakeWorld world;
    auto hw = world.add_hardware({.async = false, .provides_samples = false, .buffered_frames = 2});
    auto e = hardware(world, *hw);
    Pictures p;
    std::vector<bool> got;
    for (uint32_t i = 0; i < 5; ++i) {
        auto out = mft_encode(e, p.view(), at_frame(i, 30), i == 0);
        ASSERT_TRUE(out) << to_string(out.error());
        got.push_back(out->has_value());
        if (i == 2) {
            EXPECT_TRUE(**out) << "the first output is the keyframe";
        }
    }
    EXPECT_EQ(got, (std::vector<bool>{false, false, true, true, true}));
    EXPECT_EQ(e.pending.size(), 2u);  // frames 3 and 4 wait for later calls
}

// The fake clock moves 33 ms per call and each output is due 50 ms after its input, so frame 0's
// output is ready only by the call at 66 ms.
TEST(MftEncode, AsynchronousOutputAfterTheWaitComesWithALaterCall) {
    FakeWorld world;
    auto hw = world.add_hardware({.output_delay = std::chrono::milliseconds(50)});
    auto e = hardware(world, *hw);
    Pictures p;
    std::vector<bool> got;
    std::vector<bool> keys;
    for (uint32_t i = 0; i < 5; ++i) {
        auto out = mft_encode(e, p.view(), at_frame(i, 30), i == 0);
        ASSERT_TRUE(out) << to_string(out.error());
        got.push_back(out->has_value());
        if (*out) keys.push_back(**out);
        world.clock->advance(std::chrono::milliseconds(33));
    }
    // Each output is queued when its event is handled in a later call, and
    // returned oldest first: frame 0 (the keyframe) with the third call.
    EXPECT_EQ(got, (std::vector<bool>{false, false, true, true, true}));
    EXPECT_EQ(keys, (std::vector<bool>{true, false, false}));
}

TEST(MftEncode, BehindTheAdapterEachFrameComesAsSoonAsTheEncoderHasItAndNoCallWaitsTheFullWait) {
    struct Case {
        const char* name;
        platform::mf::fake::Mft script;
        uint32_t late;             // calls before the first output
        base::Duration each_wait;  // of every call once output flows
    };
    const Case cases[] = {
        // Up to 3 frames in the works at once, each done 10 ms after it came:
        // every frame's output comes with its own call.
        {"background", {.async = false, .finish_delay = std::chrono::milliseconds(10), .behind_adapter = true}, 0,
         std::chrono::milliseconds(10)},
        // Frame n only once frame n + 3 has come: the encoder is given more
        // frames without waiting out the call for output that can't come.
        {"held", {.async = false, .held_frames = 3, .behind_adapter = true}, 3, {}},
    };
    // For each case, late counts the calls before the first output, and each later call must take
    // each_wait, within 1 ms. No call may take 40 ms.
    for (const auto& c : cases) {
        FakeWorld world;
        auto hw = world.add_hardware(c.script);
        auto e = hardware(world, *hw);
        Pictures p;
        for (uint32_t i = 0; i < 12; ++i) {
            const auto before = world.clock->now();
            auto out = mft_encode(e, p.view(), at_frame(i, 30), i == 0);
            // Waiting is measured on the fake clock, which the encoder's waits advance.
            const auto waited = world.clock->now() - before;
            ASSERT_TRUE(out) << c.name << " " << to_string(out.error());
            EXPECT_EQ(out->has_value(), i >= c.late) << c.name << " call " << i;
            if (i == c.late && *out) {
                EXPECT_TRUE(**out) << c.name << ": the first output is frame 0, the keyframe";
            }
            EXPECT_LT(waited, std::chrono::milliseconds(40)) << c.name << " call " << i;
            if (i >= c.late) {
                EXPECT_GE(waited, c.each_wait) << c.name << " call " << i;
                EXPECT_LE(waited, c.each_wait + std::chrono::milliseconds(1)) << c.name << " call " << i;
            }
            world.clock->advance(std::chrono::milliseconds(33));
        }
    }
}

// The input request comes at 100 ms and the output would be due at 200 ms. The call waits the 100
// ms, then gives up on output 40 ms later, at 140 ms, with nothing.
TEST(MftEncode, AsynchronousCallWaitsForInputThenAtMost40msForOutput) {
    FakeWorld world;
    auto hw = world.add_hardware({.need_input_delay = std::chrono::milliseconds(100),
                                  .output_delay = std::chrono::milliseconds(100)});
    auto e = hardware(world, *hw);
    Pictures p;
    const auto before = world.clock->now();
    auto out = mft_encode(e, p.view(), {0, 0}, true);
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out);
    const auto waited = world.clock->now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LE(waited, std::chrono::microseconds(141'000));
}

// A request at 150 ms is waited for. With the request at 250 ms, the call gives up at the 200 ms
// mark with the stopped-asking error.
TEST(MftEncode, AsynchronousInputRequestLateOrNeverIsAnError) {
    struct Case {
        base::Duration delay;
        bool ok;
    };
    for (const Case c : {Case{std::chrono::milliseconds(150), true}, Case{std::chrono::milliseconds(250), false}}) {
        FakeWorld world;
        auto hw = world.add_hardware({.need_input_delay = c.delay});
        auto e = hardware(world, *hw);
        Pictures p;
        const auto before = world.clock->now();
        auto out = mft_encode(e, p.view(), {0, 0}, true);
        EXPECT_EQ(out.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(to_string(out.error()), "h264 encode: the hardware encoder stopped asking for frames");
            EXPECT_GE(world.clock->now() - before, std::chrono::milliseconds(200));
            EXPECT_LE(world.clock->now() - before, std::chrono::milliseconds(201));
        }
    }
}

// Call 1 ends holding one input request, counted in need_input, so call 2 must give its input
// straight away instead of asking for events first.
TEST(MftEncode, AnInputRequestThatCameDuringTheOutputWaitIsUsedAtOnce) {
    FakeWorld world;
    // Each request 5 ms after the input, each output 20 ms after: the request
    // for frame 1 ends the output wait of call 1.
    auto hw = world.add_hardware({.need_input_delay = std::chrono::milliseconds(5),
                                  .output_delay = std::chrono::milliseconds(20)});
    auto e = hardware(world, *hw);
    Pictures p;
    ASSERT_TRUE(mft_encode(e, p.view(), {0, 0}, true));
    ASSERT_EQ(e.mft.need_input, 1u) << "call 1 did not end its wait on the input request";
    world.system->calls.clear();
    auto out = mft_encode(e, p.view(), {0, 33'000'000}, false);
    ASSERT_TRUE(out) << to_string(out.error());
    std::vector<std::string> order;
    for (const auto& call : world.system->calls) {
        if (call == "ProcessInput" || call == "GetEvent") order.push_back(call);
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "ProcessInput") << "call 2 asked for events before giving its input";
}

struct EventFailure {
    const char* name;
    std::function<void(platform::mf::fake::Mft&)> script;
    std::string text;
};

class EventFailures : public ::testing::TestWithParam<EventFailure> {};

// The first GetEvent and GetType of a call are those of the wait for the
// input request, the second ones those of the wait for output.
TEST_P(EventFailures, AreEncodeErrors) {
    const auto& c = GetParam();
    FakeWorld world;
    auto hw = world.add_hardware();
    auto e = hardware(world, *hw);
    c.script(*hw);
    Pictures p;
    auto out = mft_encode(e, p.view(), {0, 0}, true);
    ASSERT_FALSE(out) << "no failure";
    EXPECT_EQ(to_string(out.error()), c.text);
}

// An error aimed at the second GetEvent or GetType falls in the output wait. A missing event gives
// the code alone.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventFailures,
    ::testing::Values(
        EventFailure{"GetEventWaitingForInput",
                     [](auto& m) { m.failures["GetEvent"] = {WinError{hr::kAccessDenied, {}}}; },
                     "h264 encode: access denied (0x80070005)"},
        EventFailure{"GetEventWaitingForOutput",
                     [](auto& m) { m.failures["GetEvent"] = {WinError{hr::kAccessDenied, {}}, 1}; },
                     "h264 encode: access denied (0x80070005)"},
        EventFailure{"MissingEvent", [](auto& m) { m.no_object.insert("GetEvent"); }, "h264 encode: 0x535F4F4B"},
        EventFailure{"GetTypeWaitingForInput", [](auto& m) { m.failures["GetType"] = {kFail}; },
                     "h264 encode: unspecified failure (0x80004005)"},
        EventFailure{"GetTypeWaitingForOutput", [](auto& m) { m.failures["GetType"] = {kFail, 1}; },
                     "h264 encode: unspecified failure (0x80004005)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cached parameter sets must be the first bytes of the first keyframe's output.
TEST(MftEncode, TheSequenceHeaderLeadsTheFirstKeyframe) {
    FakeWorld world;
    auto e = software(world);
    Pictures p;
    auto out = mft_encode(e, p.view(), {0, 0}, true);
    ASSERT_TRUE(out && *out && **out);
    ASSERT_FALSE(e.framer.parameter_sets.empty());
    EXPECT_TRUE(std::equal(e.framer.parameter_sets.begin(), e.framer.parameter_sets.end(), e.framer.output.begin()));
    EXPECT_EQ(world.system->count("GetOutputCurrentType"), 1u);
    ASSERT_TRUE(mft_encode(e, p.view(), {0, 33'000'000}, true));
    EXPECT_EQ(world.system->count("GetOutputCurrentType"), 1u);  // kept, not fetched again
}

// With no sequence header every keyframe still comes out. The missing-sets message is counted in
// captured stderr and must appear once over three keyframes.
TEST(MftEncode, AKeyframeWithoutParameterSetsIsLoggedOnce) {
    FakeWorld world;
    world.system->software->no_sequence_header = true;
    auto e = software(world);
    Pictures p;
    ::testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 3; ++i) {
        auto out = mft_encode(e, p.view(), at_frame(i, 30), true);
        ASSERT_TRUE(out && *out && **out);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    // Counts each occurrence, searching again one byte past the last match.
    for (size_t at = log.find("without SPS and PPS"); at != std::string::npos; at = log.find("without SPS and PPS", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;
}

// Checks the recorded mean bitrate after the first change. A threads-only change must make no call
// and only be stored, and a refused bitrate change must leave bitrate_kbps at its old 0.
TEST(ApplySettings, BitrateAloneGoesToTheRunningTransformAndARefusalKeepsTheOldSettings) {
    FakeWorld world;
    auto e = software(world);
    ASSERT_TRUE(apply_settings(e, settings(320, 240, 30, 0)));
    EXPECT_EQ(world.system->last_value("SetValue CODECAPI_AVEncCommonMeanBitRate"), "1000");
    auto threads_only = settings(320, 240, 30, 0);
    threads_only.threads = 4;
    const size_t before = world.system->calls.size();
    ASSERT_TRUE(apply_settings(e, threads_only));
    EXPECT_EQ(world.system->calls.size(), before);  // recorded only
    EXPECT_EQ(e.settings.threads, 4u);

    world.system->software->failures["SetValue CODECAPI_AVEncCommonMeanBitRate"] = {kFail};
    auto refused = apply_settings(e, settings(320, 240, 30, 800));
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "h264 bitrate: unspecified failure (0x80004005)");
    EXPECT_EQ(e.settings.bitrate_kbps, 0u);
}

// A new size activates the same hardware transform again (activations 2) and clears the cached
// sets, the pending outputs and the last time. When the next rebuild fails, the 640x360 settings
// and transform stay and still encode.
TEST(ApplySettings, ANewSizeRebuildsOnTheSameKindAndAFailedRebuildKeepsTheOld) {
    FakeWorld world;
    auto hw = world.add_hardware();
    auto e = hardware(world, *hw);
    Pictures p;
    ASSERT_TRUE(mft_encode(e, p.view(), {0, 0}, true));
    ASSERT_TRUE(apply_settings(e, settings(640, 360)));
    EXPECT_EQ(hw->activations, 2);
    EXPECT_TRUE(e.framer.parameter_sets.empty());
    EXPECT_TRUE(e.pending.empty());
    EXPECT_FALSE(e.last_time);

    hw->failures["ActivateObject"] = {kFail};
    auto failed = apply_settings(e, settings(1280, 720));
    ASSERT_FALSE(failed);
    EXPECT_EQ(to_string(failed.error()), "h264 create: unspecified failure (0x80004005)");
    EXPECT_EQ(e.settings.width, 640u);
    Pictures still(640, 360);
    EXPECT_TRUE(mft_encode(e, still.view(), {1, 0}, true));
}

}  // namespace
}  // namespace h264
