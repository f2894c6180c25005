// The audio pipeline and its 20 ms send step: timestamps, pauses, short
// packets, failed writes and encodes, construction failures, and no
// allocation once warm.
#include <gtest/gtest.h>

#include <alloc-counter/alloc_counter.h>
#include <base-testing/simulated_clock.h>
#include <opus/opus.h>
#include <platform/audio/fake.h>

#include <vector>

#include "audio_step.h"
#include "client/audio_pipeline.h"

namespace client {
namespace {

using namespace std::chrono_literals;
namespace fake = platform::audio::fake;

// after_base_ticks and the capture times below are written in these units.
constexpr uint64_t kMs = 10'000;  // 100 ns units per millisecond

// last is the previous RTP timestamp (nullopt before the first chunk), and after_base_ticks is how
// far the capture time lies past the base.
struct TimestampCase {
    std::optional<uint64_t> last;
    uint64_t after_base_ticks;
    uint64_t expected;
};

class RtpTimestamp : public ::testing::TestWithParam<TimestampCase> {};

// The cases show the rule: capture time since the base counts 960 per 20 ms, is rounded to the
// nearest multiple of 960, and is raised to at least last plus 960.
TEST_P(RtpTimestamp, FollowsTheCaptureTimeOnA960Grid) {
    const auto& c = GetParam();
    const base::FileTime base{133'000'000'000'000'000ULL};
    EXPECT_EQ(audio_rtp_timestamp(c.last, base, base::FileTime{base.ticks + c.after_base_ticks}), c.expected);
}

// Traced for the pause case: 10,020 ms is 501 frames of 20 ms, and 501 × 960 = 480,960; for the 7
// ms case, 0.35 frames rounds to 0, so the floor of 0 + 960 wins.
INSTANTIATE_TEST_SUITE_P(
    Rule, RtpTimestamp,
    ::testing::Values(TimestampCase{std::nullopt, 500 * kMs, 0},  // the first chunk is 0, whatever its time
                      TimestampCase{0, 20 * kMs, 960},
                      TimestampCase{960, 50 * kMs, 2880},  // 2.5 frames: halves away from zero
                      TimestampCase{960, 49 * kMs, 1920},  // 2.45 frames round down
                      TimestampCase{960, 29 * kMs, 1920},  // at least 960 above the last
                      TimestampCase{2880, 50 * kMs, 3840},  // same time as the last: still 960 more
                      TimestampCase{0, 10'020 * kMs, 480'960},  // after a 10 s pause
                      TimestampCase{0, 7 * kMs, 960}));

// A capture time of 10 ticks against a base of 1,000,000 counts as 0 past the base, which rounds
// to 0, so the floor of 4800 + 960 = 5760 decides.
TEST(RtpTimestamp, EarlierThanTheBaseCountsAsTheBase) {
    const base::FileTime base{1'000'000};
    EXPECT_EQ(audio_rtp_timestamp(4800, base, base::FileTime{10}), 5760u);
}

// Records what the step writes; fails on request.
struct RecordingWriter {
    // A Write holds the packet size, the RTP time and the capture time rebuilt from its low and
    // high 32-bit halves.
    struct Write {
        size_t bytes;
        uint32_t rtp;
        uint64_t capture;
    };
    std::vector<Write> writes;
    int calls = 0;
    std::optional<int> fail_at;

    std::expected<void, transport::TransportError> write_audio(std::span<const uint8_t> data, uint32_t rtp_time,
                                                                uint32_t low, uint32_t high) {
        // fail_at is compared with the call index before it is incremented, so fail_at = 1 fails
        // the second write; a failed write is not recorded.
        if (fail_at == calls++) return std::unexpected(transport::TransportError::rtc("send failed"));
        writes.push_back({data.size(), rtp_time, (uint64_t{high} << 32) | low});
        return {};
    }
};

// The real libopus, with encodes scripted to fail or to come out short.
struct ScriptedOpus : opus::OpusApi {
    // The fields are mutable because the overrides are const.
    mutable int encodes = 0;
    std::optional<int> fail_at;
    std::optional<int> short_at;
    std::optional<int> fail_create_with;

    ::OpusEncoder* encoder_create(int32_t rate, int channels, int application, int* error) const override {
        // A scripted creation failure writes the code into error and returns null without calling
        // the real library.
        if (fail_create_with) {
            *error = *fail_create_with;
            return nullptr;
        }
        return OpusApi::encoder_create(rate, channels, application, error);
    }
    int32_t encode_float(::OpusEncoder* e, const float* pcm, int frame, unsigned char* data,
                         int32_t max) const override {
        // i is the zero-based index over every encode on this api. fail_at returns an Opus error
        // code, while short_at runs the real encode and then reports its length as 3 bytes.
        const int i = encodes++;
        if (fail_at == i) return OPUS_INTERNAL_ERROR;
        int32_t n = OpusApi::encode_float(e, pcm, frame, data, max);
        return short_at == i ? 3 : n;
    }
};

struct ToneRig {
    base::SimulatedClock clock;
    std::shared_ptr<ScriptedOpus> opus = std::make_shared<ScriptedOpus>();

    AudioPipeline pipeline() {
        // The tone reads the rig's simulated clock, so chunks become due only as advance moves it.
        auto p = AudioPipeline::create(AudioSource(audiocap::TestTone(clock)), opus);
        EXPECT_TRUE(p) << p.error();
        return std::move(*p);
    }
    void advance(std::chrono::milliseconds d) { clock.advance(d); }
    uint64_t wall() const { return clock.file_time().ticks; }
};

TEST(AudioStep, SendsEveryReadyChunkStampedOnTheGrid) {
    ToneRig rig;
    auto pipeline = rig.pipeline();
    RecordingWriter writer;

    // At time zero no 20 ms chunk is due, so the step succeeds with nothing captured.
    ASSERT_TRUE(audio_step_to(pipeline, writer, true));  // nothing due yet
    EXPECT_TRUE(writer.writes.empty());
    EXPECT_EQ(pipeline.chunks_captured, 0u);

    rig.advance(20ms);
    ASSERT_TRUE(audio_step_to(pipeline, writer, true));
    ASSERT_EQ(writer.writes.size(), 1u);
    EXPECT_EQ(writer.writes[0].rtp, 0u);
    // The tone stamps its chunk 20 ms before the pull.
    EXPECT_EQ(writer.writes[0].capture, rig.wall() - 20 * kMs);
    // The first chunk's capture time becomes the pipeline's base, and its RTP time is 0.
    EXPECT_EQ(pipeline.base_time, base::FileTime{rig.wall() - 20 * kMs});

    // Three chunks overdue come in one step, 960 apart though stamped alike.
    rig.advance(60ms);
    ASSERT_TRUE(audio_step_to(pipeline, writer, true));
    ASSERT_EQ(writer.writes.size(), 4u);
    EXPECT_EQ(writer.writes[1].rtp, 2880u);  // captured 60 ms after the base
    // All three chunks carry the stamp 60 ms past the base, which alone gives 2880 each time, so
    // the later two get last plus 960.
    EXPECT_EQ(writer.writes[2].rtp, 3840u);
    EXPECT_EQ(writer.writes[3].rtp, 4800u);
    EXPECT_EQ(pipeline.chunks_captured, 4u);
    EXPECT_EQ(pipeline.packets_sent, 4u);
    size_t bytes = 0;
    for (const auto& w : writer.writes) bytes += w.bytes;
    // bytes_sent equals the sum of the recorded write sizes.
    EXPECT_EQ(pipeline.bytes_sent, bytes);
}

TEST(AudioStep, PausedChunksAreTakenAndDroppedAndLeaveAGap) {
    ToneRig rig;
    auto pipeline = rig.pipeline();
    RecordingWriter writer;
    rig.advance(20ms);
    ASSERT_TRUE(audio_step_to(pipeline, writer, true));
    const uint32_t before = writer.writes.back().rtp;

    // 10 s paused, stepped every 20 ms: captured, not sent.
    for (int i = 0; i < 500; ++i) {
        rig.advance(20ms);
        // Passing false captures and counts each chunk but writes nothing and leaves last_rtp as
        // it was.
        ASSERT_TRUE(audio_step_to(pipeline, writer, false));
    }
    EXPECT_EQ(writer.writes.size(), 1u);
    // 1 chunk before the pause plus 500 during it.
    EXPECT_EQ(pipeline.chunks_captured, 501u);
    EXPECT_EQ(pipeline.last_rtp, before);

    rig.advance(20ms);
    // The resumed chunk's RTP time follows the capture clock across the pause, not the count of
    // packets sent.
    ASSERT_TRUE(audio_step_to(pipeline, writer, true));
    ASSERT_EQ(writer.writes.size(), 2u);
    EXPECT_EQ(writer.writes[1].rtp - before, 480'960u);  // 10.02 s after the base
}

TEST(AudioStep, ShortPacketsAndFailedEncodesSpendOrSkipTheirChunk) {
    ToneRig rig;
    // Encode indexes are zero-based: chunk 1 comes out at 3 bytes and chunk 2 fails, so only
    // chunks 0 and 3 are written.
    rig.opus->short_at = 1;
    rig.opus->fail_at = 2;
    auto pipeline = rig.pipeline();
    RecordingWriter writer;
    rig.advance(80ms);  // four chunks
    ASSERT_TRUE(audio_step_to(pipeline, writer, true));
    EXPECT_EQ(pipeline.chunks_captured, 4u);
    EXPECT_EQ(pipeline.packets_sent, 2u);
    ASSERT_EQ(writer.writes.size(), 2u);
    EXPECT_EQ(writer.writes[0].rtp, 0u);
    // Chunk 1 (3 bytes) and chunk 2 (failed) spent 960 and 1920.
    EXPECT_EQ(writer.writes[1].rtp, 2880u);
}

TEST(AudioStep, AFailedWriteEndsTheStepAfterCountingTheChunk) {
    ToneRig rig;
    auto pipeline = rig.pipeline();
    RecordingWriter writer;
    // The second write fails; the first succeeds.
    writer.fail_at = 1;
    rig.advance(60ms);  // three chunks
    auto step = audio_step_to(pipeline, writer, true);
    ASSERT_FALSE(step);
    EXPECT_EQ(to_string(step.error()), "WebRTC: send failed");
    // The chunk whose write failed counts as captured but not sent, and the step returns the error
    // before pulling the third chunk.
    EXPECT_EQ(pipeline.chunks_captured, 2u);
    EXPECT_EQ(pipeline.packets_sent, 1u);
    // The third chunk waits for the next step.
    ASSERT_TRUE(audio_step_to(pipeline, writer, true));
    EXPECT_EQ(pipeline.chunks_captured, 3u);
    // 1920 rather than 960, because the failed chunk's RTP time stays spent.
    EXPECT_EQ(writer.writes.back().rtp, 1920u);
}

// The capture over the scripted audio library, for the capture cases.
struct CaptureRig {
    // A fake audio system with one device, spk, set as the default.
    std::shared_ptr<fake::System> system = std::make_shared<fake::System>();
    CaptureRig() {
        system->add("spk", "Speakers");
        system->default_id = "spk";
    }
    audiocap::CaptureEnvironment environment() { return {fake::make_host(system), &base::system_clock(), {}}; }
};

TEST(AudioPipelineCreate, ReportsTheSourceItRuns) {
    // With true the pipeline runs the test tone and ignores the device text.
    auto tone = AudioPipeline::create(true, "ignored");
    ASSERT_TRUE(tone);
    EXPECT_TRUE(tone->is_tone());
    EXPECT_EQ(tone->description(), "test tone");
    EXPECT_EQ(tone->status_line(), std::nullopt);
    EXPECT_FALSE(tone->device_missing());

    CaptureRig rig;
    auto capture = audiocap::AudioCapture::open(std::nullopt, rig.environment());
    ASSERT_TRUE(capture);
    auto pipeline = AudioPipeline::create(AudioSource(std::move(*capture)), opus::real_opus_api());
    ASSERT_TRUE(pipeline);
    EXPECT_FALSE(pipeline->is_tone());
    EXPECT_EQ(pipeline->description(), "Speakers, the system default (2 ch, 48000 Hz, F32)");
    EXPECT_EQ(pipeline->status_line(), "capturing");
    EXPECT_FALSE(pipeline->device_missing());
    // A DeviceNotAvailable failure on the last opened stream turns device_missing true.
    rig.system->last_stream()->fail({platform::audio::StreamErrorKind::DeviceNotAvailable, std::nullopt});
    EXPECT_TRUE(pipeline->device_missing());
}

TEST(AudioPipelineCreate, AFailedEncoderDropsTheSourceJustOpened) {
    CaptureRig rig;
    auto capture = audiocap::AudioCapture::open(std::nullopt, rig.environment());
    ASSERT_TRUE(capture);
    auto api = std::make_shared<ScriptedOpus>();
    // The capture opened before create is marked dropped when the encoder fails, and the error
    // text names the libopus call and its reason.
    api->fail_create_with = OPUS_ALLOC_FAIL;
    auto pipeline = AudioPipeline::create(AudioSource(std::move(*capture)), api);
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error(), "libopus encoder_create: memory allocation failed");
    EXPECT_TRUE(rig.system->last_stream()->dropped);
}

TEST(AudioPipelineCreate, ACaptureThatWontOpenGivesItsText) {
    // No sound server at this address: no default device.
    setenv("PULSE_SERVER", "unix:/nonexistent/lumaspire/native", 1);
    auto pipeline = AudioPipeline::create(false, std::nullopt);
    ASSERT_FALSE(pipeline);
    EXPECT_EQ(pipeline.error(), "no playback device to capture");
    // A named device that is not present gives its own text, distinct from the missing default.
    auto chosen = AudioPipeline::create(false, "PulseAudio:sink:gone");
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), "the chosen playback device isn't connected");
    unsetenv("PULSE_SERVER");
}

// Counts writes without keeping them, so the count itself allocates nothing.
struct CountingWriter {
    uint64_t writes = 0;
    std::expected<void, transport::TransportError> write_audio(std::span<const uint8_t>, uint32_t, uint32_t,
                                                                uint32_t) {
        ++writes;
        return {};
    }
};

TEST(AudioStep, WarmStepsAllocateNothing) {
    // The capture path: the library's buffers, the pull, the encode, the step.
    CaptureRig rig;
    auto capture = audiocap::AudioCapture::open(std::nullopt, rig.environment());
    ASSERT_TRUE(capture);
    auto pipeline = AudioPipeline::create(AudioSource(std::move(*capture)), opus::real_opus_api());
    ASSERT_TRUE(pipeline);
    auto& stream = *rig.system->last_stream();
    std::vector<float> buffer(960);  // 10 ms of stereo
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = 0.01f * static_cast<float>(static_cast<int>(i % 50) - 25);
    CountingWriter writer;
    // Two 10 ms pushes fill one 20 ms chunk; this first step runs outside the count to warm the
    // buffers.
    stream.push(buffer);
    stream.push(buffer);
    ASSERT_TRUE(audio_step_to(*pipeline, writer, true));
    // Counts allocations from here until count() is read.
    alloc_counter::AllocationCount during;
    for (int i = 0; i < 100; ++i) {
        stream.push(buffer);
        stream.push(buffer);
        ASSERT_TRUE(audio_step_to(*pipeline, writer, true));
    }
    EXPECT_EQ(during.count(), 0u);
    // 1 warm-up step plus 100 counted steps, each writing one packet.
    EXPECT_EQ(writer.writes, 101u);
}

}  // namespace
}  // namespace client
