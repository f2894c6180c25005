// The sample path: down-mix, resampling, sample conversion, the queue's
// trim and the error kinds that stop a stream.
#include <gtest/gtest.h>

#include <alloc-counter/alloc_counter.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audiocap/loopback_converter.h"

namespace audiocap {
namespace {

using platform::audio::StreamError;
using platform::audio::StreamErrorKind;

// Copies the whole queue, oldest first, into a vector of its size and then empties it, so each
// call returns only what came in since the last drain.
std::vector<float> drain(CaptureShared& shared) {
    std::vector<float> out(shared.queue.size());
    shared.queue.copy_front(out);
    shared.queue.clear();
    return out;
}

// Frame values 1..8 scaled by the frame number, so every slot differs.
std::vector<float> frames_of(uint64_t channels, size_t frames) {
    // Interleaved frames: slot c of frame f holds (c + 1) * 0.01 * (f + 1), so two stereo frames
    // give {0.01, 0.02, 0.02, 0.04}.
    std::vector<float> in;
    for (size_t f = 0; f < frames; ++f) {
        for (uint64_t c = 0; c < channels; ++c) in.push_back(static_cast<float>(c + 1) * 0.01f * (f + 1));
    }
    return in;
}

// One channel count and the stereo pair its first input frame must mix to.
struct MixCase {
    uint64_t channels;
    // The first frame's x0..x7 are 0.01 .. 0.08; what it mixes to.
    float left;
    float right;
};

class DownMix : public ::testing::TestWithParam<MixCase> {};

// Two input frames give two stereo output frames: the first is silence, because output runs one
// frame behind, and the second is the mix of the first input frame.
TEST_P(DownMix, FrameMixesToStereoAndComesOutOneFrameLate) {
    const auto& c = GetParam();
    auto shared = std::make_shared<CaptureShared>();
    LoopbackConverter converter(shared, c.channels, 48000);
    // With zero channels the converter takes one sample per frame, so the input is built with at
    // least one channel.
    converter.on_samples_f32(frames_of(std::max<uint64_t>(c.channels, 1), 2));
    auto out = drain(*shared);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], c.left);
    EXPECT_EQ(out[3], c.right);
}

// The divisors below are 1 + k, 1 + 2k and 1 + 3k, the sum of the weights feeding one side; with
// three channels, left is (0.01 + k * 0.03) / (1 + k).
constexpr float k = 0.70710677f;
INSTANTIATE_TEST_SUITE_P(
    Channels, DownMix,
    ::testing::Values(MixCase{1, 0.01f, 0.01f}, MixCase{2, 0.01f, 0.02f},
                      MixCase{3, (0.01f + k * 0.03f) / 1.7071068f, (0.02f + k * 0.03f) / 1.7071068f},
                      MixCase{5, (0.01f + k * 0.03f) / 1.7071068f, (0.02f + k * 0.03f) / 1.7071068f},
                      // 5.1: the LFE (x3) plays no part.
                      MixCase{6, (0.01f + k * 0.03f + k * 0.05f) / 2.4142137f,
                              (0.02f + k * 0.03f + k * 0.06f) / 2.4142137f},
                      MixCase{7, (0.01f + k * 0.03f + k * 0.05f) / 2.4142137f,
                              (0.02f + k * 0.03f + k * 0.06f) / 2.4142137f},
                      MixCase{8, (0.01f + k * 0.03f + k * 0.05f + k * 0.07f) / 3.1213205f,
                              (0.02f + k * 0.03f + k * 0.06f + k * 0.08f) / 3.1213205f},
                      // Samples past the eighth are dropped.
                      MixCase{10, (0.01f + k * 0.03f + k * 0.05f + k * 0.07f) / 3.1213205f,
                              (0.02f + k * 0.03f + k * 0.06f + k * 0.08f) / 3.1213205f},
                      // Zero channels count as one.
                      MixCase{0, 0.01f, 0.01f}),
    [](const auto& info) { return "ch" + std::to_string(info.param.channels); });

// Two six-channel frames in which only slot 3 of the first frame is non-zero; every output sample,
// including the late frame, stays zero.
TEST(DownMix, LfeNeverContributes) {
    auto shared = std::make_shared<CaptureShared>();
    LoopbackConverter converter(shared, 6, 48000);
    std::vector<float> in{0, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0, 0, 0};
    converter.on_samples_f32(in);
    for (float s : drain(*shared)) EXPECT_EQ(s, 0.0f);
}

// Output frames per input frames, and where the interpolation lands.
struct RateCase {
    // Capture rate; the output runs at 48000 Hz, so output_frames is input_frames * 48000 / rate.
    uint32_t rate;
    size_t input_frames;
    size_t output_frames;
};

class Resampling : public ::testing::TestWithParam<RateCase> {};

// For example, 44100 frames at 44100 Hz must give about 48000 output frames.
TEST_P(Resampling, YieldsTheRightNumberOfFrames) {
    const auto& c = GetParam();
    auto shared = std::make_shared<CaptureShared>();
    LoopbackConverter converter(shared, 2, c.rate);
    std::vector<float> in(c.input_frames * 2, 0.25f);
    // Buffers of 441 frames, drained after each so the queue never trims.
    size_t total = 0;
    // 882 samples are 441 stereo frames per call.
    for (size_t at = 0; at < in.size(); at += 882) {
        size_t n = std::min<size_t>(882, in.size() - at);
        converter.on_samples_f32(std::span<const float>(in).subspan(at, n));
        // Output is always stereo, so halving the sample count gives frames.
        total += drain(*shared).size() / 2;
    }
    // The phase accumulates in f64: the count may be one off the exact ratio.
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(c.output_frames), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, Resampling,
                         ::testing::Values(RateCase{48000, 4800, 4800}, RateCase{96000, 9600, 4800},
                                           RateCase{44100, 44100, 48000}),
                         [](const auto& info) { return "hz" + std::to_string(info.param.rate); });

// Mono input is copied to both sides; at half the output rate, every second input frame comes out,
// after the leading silent frame.
TEST(Resampling, At96kHzEverySecondInputFrameComesOut) {
    auto shared = std::make_shared<CaptureShared>();
    LoopbackConverter converter(shared, 1, 96000);
    converter.on_samples_f32(std::vector<float>{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(drain(*shared), (std::vector<float>{0, 0, 2, 2, 4, 4}));
}

// Twenty input frames at 44100 Hz give 22 output frames.
TEST(Resampling, At44100HzSomeInputFramesYieldTwoInterpolatedFrames) {
    auto shared = std::make_shared<CaptureShared>();
    LoopbackConverter converter(shared, 1, 44100);
    // A ramp: interpolated outputs fall between its steps.
    std::vector<float> in;
    for (int i = 1; i <= 20; ++i) in.push_back(static_cast<float>(i));
    converter.on_samples_f32(in);
    auto out = drain(*shared);
    const double step = 44100.0 / 48000.0;
    // Output frame j sits at input position j * step - 1 (one frame late),
    // interpolated in f32 between its neighbours.
    ASSERT_EQ(out.size() / 2, 22u);
    // The ramp's value at input position i is i + 1; for j = 1, pos is 0.91875, which lies between
    // the silent frame (0) and the first input (1), so out[2] is about 0.919.
    for (size_t j = 0; j < out.size() / 2; ++j) {
        double pos = static_cast<double>(j) * step;
        double whole = std::floor(pos);
        // Positions below one fall between the leading silence and the first input frame.
        float before = whole == 0 ? 0.0f : static_cast<float>(whole);
        float after = static_cast<float>(whole + 1);
        float t = static_cast<float>(pos - whole);
        EXPECT_NEAR(out[2 * j], before + (after - before) * t, 1e-4) << j;
    }
}

// One converter gets all three six-channel frames at once; the other gets slices of 4, 5 and 9
// samples that cut frames in two, and the results must match.
TEST(Resampling, PartialFrameWaitsForTheNextBuffer) {
    auto whole = std::make_shared<CaptureShared>();
    auto split = std::make_shared<CaptureShared>();
    LoopbackConverter a(whole, 6, 48000);
    LoopbackConverter b(split, 6, 48000);
    auto in = frames_of(6, 3);
    a.on_samples_f32(in);
    // Four samples are less than one six-channel frame, so nothing can be emitted yet.
    b.on_samples_f32(std::span<const float>(in).first(4));
    EXPECT_EQ(split->queue.size(), 0u);
    b.on_samples_f32(std::span<const float>(in).subspan(4, 5));
    b.on_samples_f32(std::span<const float>(in).subspan(9));
    EXPECT_EQ(drain(*whole), drain(*split));
}

// The expected values match dividing by 32768 for i16 and by 2^31 for i32: -32768 gives -1.0,
// 16384 gives 0.5, INT32_MIN gives -1.0 and 1 << 30 gives 0.5.
TEST(SampleConversion, IntegersScaleToFullRange) {
    auto shared = std::make_shared<CaptureShared>();
    LoopbackConverter converter(shared, 2, 48000);
    converter.on_samples_i16(std::vector<int16_t>{-32768, 16384, 0, 0});
    converter.on_samples_i32(std::vector<int32_t>{std::numeric_limits<int32_t>::min(), 1 << 30, 0, 0});
    // Each buffer's second frame is its first, one frame late.
    EXPECT_EQ(drain(*shared), (std::vector<float>{0, 0, -1.0f, 0.5f, 0, 0, -1.0f, 0.5f}));
}

// The queue length before and after one buffer.
struct TrimCase {
    size_t before;  // queued before the buffer
    size_t pushed;  // samples the buffer adds
    size_t after;
};

class QueueTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(QueueTrim, DropsWholeChunksFromTheFront) {
    const auto& c = GetParam();
    auto shared = std::make_shared<CaptureShared>();
    for (size_t i = 0; i < c.before; ++i) shared->queue.push_back(static_cast<float>(i));
    LoopbackConverter converter(shared, 1, 48000);
    // pushed / 2 mono frames come out as pushed samples: each frame becomes a stereo pair, and the
    // leading silent frame makes up for the frame held back.
    std::vector<float> in(c.pushed / 2, -1.0f);
    converter.on_samples_f32(in);
    ASSERT_EQ(shared->queue.size(), c.after);
    // The oldest went: the front is the first sample not dropped.
    const size_t dropped = c.before + c.pushed - c.after;
    // The prefilled samples hold their own index, so the surviving front equals the number
    // dropped: in the 19001 case, 1920 are dropped and the front is 1920.
    if (dropped < c.before) {
        EXPECT_EQ(shared->queue[0], static_cast<float>(dropped));
    }
}

// By these cases, a total past 19200 loses as many 1920-sample chunks as bring it to 19200 or
// below: 19201 drops one, leaving 17281; 21120 drops one, leaving 19200; 21121 drops two, leaving
// 17281.
INSTANTIATE_TEST_SUITE_P(Boundaries, QueueTrim,
                         ::testing::Values(TrimCase{19000, 200, 19200}, TrimCase{19001, 200, 17281},
                                           TrimCase{20920, 200, 19200}, TrimCase{20921, 200, 17281},
                                           TrimCase{0, 4000, 4000}));

// 441 frames at 44100 Hz are 10 ms of eight-channel sound; a hundred more such buffers must leave
// the queue's capacity as it started.
TEST(QueueTrim, ConvertingBelowCapacityAllocatesNothing) {
    auto shared = std::make_shared<CaptureShared>();
    LoopbackConverter converter(shared, 8, 44100);
    std::vector<float> in(441 * 8, 0.5f);
    converter.on_samples_f32(in);  // the first buffer registers the thread
    alloc_counter::AllocationCount during;
    for (int i = 0; i < 100; ++i) converter.on_samples_f32(in);
    EXPECT_EQ(during.count(), 0u);
    EXPECT_LE(shared->queue.size(), kQueueLimit);
    EXPECT_EQ(shared->queue.capacity(), kQueueInitialCapacity);
}

// The callback passed to the constructor runs on the first buffer only, whatever the sample type
// of later buffers.
TEST(Registration, FirstBufferRegistersTheThreadOnce) {
    auto shared = std::make_shared<CaptureShared>();
    int calls = 0;
    LoopbackConverter converter(shared, 2, 48000, [&] { ++calls; });
    converter.on_samples_f32(std::vector<float>{1, 2});
    converter.on_samples_i16(std::vector<int16_t>{1, 2});
    EXPECT_EQ(calls, 1);
}

// Whether this error kind marks the capture failed, and whether it asks for a rebuild.
struct ErrorCase {
    StreamErrorKind kind;
    bool stops;
    bool rebuilds = false;
};

class StreamErrors : public ::testing::TestWithParam<ErrorCase> {};

// Stream 1 is current, so its error is acted on.
TEST_P(StreamErrors, OnlyFailuresStopTheStream) {
    CaptureShared shared;
    shared.words.start(1);
    on_stream_error(shared, 1, StreamError{GetParam().kind, "whatever"});
    EXPECT_EQ(shared.words.failed(), GetParam().stops);
    EXPECT_EQ(shared.words.rebuild_wanted(), GetParam().rebuilds);
}

// A stream the capture has replaced may still speak (the old one runs on
// until its successor is built): nothing it says counts.
TEST_P(StreamErrors, AReplacedStreamsWordChangesNothing) {
    // Both values of the rebuild flag are tried, to show that a replaced stream's error neither
    // sets it nor clears it.
    for (bool rebuild_wanted : {false, true}) {
        CaptureShared shared;
        shared.words.start(1);
        // Starting stream 2 makes stream 1 a replaced stream.
        shared.words.start(2);
        shared.words.mark_rebuild(2, rebuild_wanted);
        on_stream_error(shared, 1, StreamError{GetParam().kind, "whatever"});
        EXPECT_FALSE(shared.words.failed());
        EXPECT_EQ(shared.words.rebuild_wanted(), rebuild_wanted);
    }
}

// Route changes, realtime refusal and xruns neither stop nor rebuild; a format change asks for a
// rebuild without stopping; every other kind listed stops the stream.
INSTANTIATE_TEST_SUITE_P(Kinds, StreamErrors,
                         ::testing::Values(ErrorCase{StreamErrorKind::RouteChanged, false},
                                           ErrorCase{StreamErrorKind::RealtimeDenied, false},
                                           ErrorCase{StreamErrorKind::Xrun, false},
                                           ErrorCase{StreamErrorKind::FormatChanged, false, true},
                                           ErrorCase{StreamErrorKind::DeviceNotAvailable, true},
                                           ErrorCase{StreamErrorKind::StreamInvalidated, true},
                                           ErrorCase{StreamErrorKind::DeviceBusy, true},
                                           ErrorCase{StreamErrorKind::PermissionDenied, true},
                                           ErrorCase{StreamErrorKind::BackendSpecific, true}));

}  // namespace
}  // namespace audiocap
