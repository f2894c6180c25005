// The Opus encoder over the real libopus: its settings as libopus holds
// them, packets a decoder turns back into the tone, and each failure with
// its text (scripted where libopus won't fail).
#include <gtest/gtest.h>

#include <alloc-counter/alloc_counter.h>
#include <audiocap/test_tone.h>
#include <opus/opus.h>

#include <cmath>
#include <optional>
#include <vector>

#include "codec-opus/opus_encoder.h"

namespace opus {
namespace {

// The real calls, with the settings made recorded and failures scripted.
class RecordingApi : public OpusApi {
public:
    // Each ctl request and value in call order, including any that are then scripted to fail. The
    // members are mutable because the overrides are const.
    mutable std::vector<std::pair<int, int32_t>> settings;
    // Counts destroy calls, so tests can check that a state is freed exactly once, or not at all
    // when none was made.
    mutable int destroys = 0;
    // The handle from the latest create, which get queries directly.
    mutable ::OpusEncoder* last = nullptr;
    // When set, that ctl request returns OPUS_INTERNAL_ERROR without reaching libopus.
    std::optional<int> fail_request;
    // Overwrites the code after a real create, so a real state comes back together with a failure
    // code.
    std::optional<int> create_error;
    // create returns null and leaves the error code alone, so the caller still sees OPUS_OK.
    bool create_nothing = false;
    // When set, this is returned instead of encoding, and libopus is not called.
    std::optional<int32_t> encode_result;

    ::OpusEncoder* encoder_create(int32_t rate, int channels, int application, int* error) const override {
        if (create_nothing) return nullptr;
        last = OpusApi::encoder_create(rate, channels, application, error);
        if (create_error) *error = *create_error;
        return last;
    }
    int encoder_ctl(::OpusEncoder* encoder, int request, int32_t value) const override {
        settings.emplace_back(request, value);
        // An empty optional never equals a request, so with no script every call goes on to
        // libopus.
        if (fail_request == request) return OPUS_INTERNAL_ERROR;
        return OpusApi::encoder_ctl(encoder, request, value);
    }
    int32_t encode_float(::OpusEncoder* encoder, const float* pcm, int frame_size, unsigned char* data,
                         int32_t max_data_bytes) const override {
        if (encode_result) return *encode_result;
        return OpusApi::encode_float(encoder, pcm, frame_size, data, max_data_bytes);
    }
    void encoder_destroy(::OpusEncoder* encoder) const override {
        ++destroys;
        OpusApi::encoder_destroy(encoder);
    }

    // Reads a setting back from the live libopus state with a GET request; the value stays -1 if
    // nothing is written.
    int32_t get(int request) const {
        opus_int32 value = -1;
        opus_encoder_ctl(last, request, &value);
        return value;
    }
};

// One configuration, the values create must send for it, and the rate libopus then reports.
struct SettingsCase {
    OpusConfig config;
    int32_t bitrate;
    int32_t complexity;
    int32_t loss;
    int32_t live_bitrate;  // what libopus then reports (it caps the rate)
};

class OpusSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(OpusSettings, AreWhatLibopusHolds) {
    const auto& c = GetParam();
    auto api = std::make_shared<RecordingApi>();
    auto encoder = OpusEncoder::create(c.config, api);
    ASSERT_TRUE(encoder) << to_string(encoder.error());
    EXPECT_EQ(api->settings, (std::vector<std::pair<int, int32_t>>{{OPUS_SET_BITRATE_REQUEST, c.bitrate},
                                                                   {OPUS_SET_COMPLEXITY_REQUEST, c.complexity},
                                                                   {OPUS_SET_SIGNAL_REQUEST, OPUS_SIGNAL_MUSIC},
                                                                   {OPUS_SET_INBAND_FEC_REQUEST, 1},
                                                                   {OPUS_SET_PACKET_LOSS_PERC_REQUEST, c.loss},
                                                                   {OPUS_SET_DTX_REQUEST, 1}}));
    // The rate sent and the rate reported differ only when libopus caps it.
    EXPECT_EQ(api->get(OPUS_GET_BITRATE_REQUEST), c.live_bitrate);
    EXPECT_EQ(api->get(OPUS_GET_COMPLEXITY_REQUEST), c.complexity);
    EXPECT_EQ(api->get(OPUS_GET_PACKET_LOSS_PERC_REQUEST), c.loss);
    EXPECT_EQ(api->get(OPUS_GET_SIGNAL_REQUEST), OPUS_SIGNAL_MUSIC);
    EXPECT_EQ(api->get(OPUS_GET_INBAND_FEC_REQUEST), 1);
    EXPECT_EQ(api->get(OPUS_GET_DTX_REQUEST), 1);
    EXPECT_EQ(api->get(OPUS_GET_APPLICATION_REQUEST), OPUS_APPLICATION_AUDIO);
    EXPECT_EQ(api->get(OPUS_GET_SAMPLE_RATE_REQUEST), 48000);
}

// The second case shows the caps: complexity 12 is sent as 10 and loss 150 as 100. In the third,
// 4,000,000 kbit/s exceeds int32 as bit/s, so 2,147,483,647 is sent and libopus reports 600,000.
INSTANTIATE_TEST_SUITE_P(Configs, OpusSettings,
                         ::testing::Values(SettingsCase{{128, 8, 5}, 128000, 8, 5, 128000},
                                           SettingsCase{{64, 12, 150}, 64000, 10, 100, 64000},
                                           // No wrap-around past the 32-bit range.
                                           SettingsCase{{4'000'000, 0, 0}, 2'147'483'647, 0, 0, 600'000}));

// name becomes the test's suffix, script alters the api before create, text is the expected
// to_string, and destroys is how many times the state must be freed.
struct FailureCase {
    const char* name;
    std::function<void(RecordingApi&)> script;
    std::string text;
    int destroys;
};

class OpusCreateFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OpusCreateFails, NamesTheStepAndLeavesNoState) {
    auto api = std::make_shared<RecordingApi>();
    GetParam().script(*api);
    auto encoder = OpusEncoder::create({128, 8, 5}, api);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(to_string(encoder.error()), GetParam().text);
    // A state that was made is freed exactly once even when create fails; with no state, nothing
    // is destroyed.
    EXPECT_EQ(api->destroys, GetParam().destroys);
}

// In Create, a real state exists when the code fails, so one destroy is expected; NoState makes
// none, so zero. Each ctl case fails at its own step and reports libopus's internal-error text
// under that step's name.
INSTANTIATE_TEST_SUITE_P(
    Steps, OpusCreateFails,
    ::testing::Values(
        FailureCase{"Create", [](RecordingApi& a) { a.create_error = OPUS_ALLOC_FAIL; },
                    "libopus encoder_create: memory allocation failed", 1},
        FailureCase{"NoState", [](RecordingApi& a) { a.create_nothing = true; }, "libopus encoder_create: no state", 0},
        FailureCase{"Bitrate", [](RecordingApi& a) { a.fail_request = OPUS_SET_BITRATE_REQUEST; },
                    "libopus set bitrate: internal error", 1},
        FailureCase{"Complexity", [](RecordingApi& a) { a.fail_request = OPUS_SET_COMPLEXITY_REQUEST; },
                    "libopus set complexity: internal error", 1},
        FailureCase{"Signal", [](RecordingApi& a) { a.fail_request = OPUS_SET_SIGNAL_REQUEST; },
                    "libopus set signal: internal error", 1},
        FailureCase{"Fec", [](RecordingApi& a) { a.fail_request = OPUS_SET_INBAND_FEC_REQUEST; },
                    "libopus set FEC: internal error", 1},
        FailureCase{"Loss", [](RecordingApi& a) { a.fail_request = OPUS_SET_PACKET_LOSS_PERC_REQUEST; },
                    "libopus set loss: internal error", 1},
        FailureCase{"Dtx", [](RecordingApi& a) { a.fail_request = OPUS_SET_DTX_REQUEST; },
                    "libopus set DTX: internal error", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds the index-th 20 ms block, taking each frame at index*960+f. Consecutive indices therefore
// continue the tone without a gap, and left and right alternate within the block.
std::vector<float> tone_chunk(uint64_t index) {
    std::vector<float> chunk(1920);
    for (size_t f = 0; f < 960; ++f) {
        chunk[2 * f] = audiocap::TestTone::left(index * 960 + f);
        chunk[2 * f + 1] = audiocap::TestTone::right(index * 960 + f);
    }
    return chunk;
}

TEST(OpusEncode, PacketsDecodeBackToTheTone) {
    auto encoder = OpusEncoder::create({128, 8, 5});
    ASSERT_TRUE(encoder);
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<uint8_t> packet(1500);
    std::vector<float> decoded(1920);
    double energy[2] = {0, 0};
    size_t bytes = 0;
    // 50 blocks make one second of sound, and only the last 25 are measured.
    for (uint64_t i = 0; i < 50; ++i) {
        auto chunk = tone_chunk(i);
        auto n = encoder->encode(chunk, packet);
        ASSERT_TRUE(n) << to_string(n.error());
        bytes += *n;
        // Each packet must decode to exactly 960 frames per channel.
        ASSERT_EQ(opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(*n), decoded.data(), 960, 0), 960);
        if (i < 25) continue;  // past the codec's start-up
        for (size_t f = 0; f < 960; ++f) {
            energy[0] += decoded[2 * f] * decoded[2 * f];
            energy[1] += decoded[2 * f + 1] * decoded[2 * f + 1];
        }
    }
    opus_decoder_destroy(decoder);
    // A sine of amplitude 0.5 has mean square 0.125.
    EXPECT_NEAR(energy[0] / (25 * 960), 0.125, 0.02);
    EXPECT_NEAR(energy[1] / (25 * 960), 0.125, 0.02);
    // About 128 kbit/s: 320 bytes per 20 ms.
    EXPECT_GT(bytes / 50, 200u);
    EXPECT_LT(bytes / 50, 500u);
}

TEST(OpusEncode, WrongLengthsEncodeNothing) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = OpusEncoder::create({128, 8, 5}, api);
    ASSERT_TRUE(encoder);
    // A positive result would make encode succeed, so each failure shows the length check ran
    // before libopus.
    api->encode_result = 1234;  // would show if libopus were called
    std::vector<uint8_t> packet(1500);
    // The lengths are one sample short, two blocks, and empty; each error reports 1920 and the
    // length given.
    for (size_t n : {1919u, 3840u, 0u}) {
        std::vector<float> input(n);
        auto result = encoder->encode(input, packet);
        ASSERT_FALSE(result);
        EXPECT_EQ(to_string(result.error()), fmt::format("expected 1920 interleaved samples, got {}", n));
        EXPECT_EQ(result.error(), (OpusError{OpusError::WrongLength{1920, n}}));
    }
}

// libopus 1.3.1 shrinks the packet to fit a small buffer rather than fail
// (one byte still gives a packet); only an empty buffer fails, and as an
// invalid argument: "buffer too small" never comes from this version.
TEST(OpusEncode, SmallOutputBuffers) {
    auto encoder = OpusEncoder::create({128, 8, 5});
    ASSERT_TRUE(encoder);
    auto chunk = tone_chunk(3);
    std::vector<uint8_t> tiny(10);
    auto small = encoder->encode(chunk, tiny);
    ASSERT_TRUE(small);
    // Whatever libopus writes must fit in the ten bytes it was given.
    EXPECT_LE(*small, 10u);
    std::vector<uint8_t> one(1);
    EXPECT_EQ(encoder->encode(chunk, one), 1u);
    std::vector<uint8_t> none;
    auto empty = encoder->encode(chunk, none);
    ASSERT_FALSE(empty);
    EXPECT_EQ(to_string(empty.error()), "libopus encode: invalid argument");
}

TEST(OpusEncode, LibopusFailureNamesTheStep) {
    auto api = std::make_shared<RecordingApi>();
    auto encoder = OpusEncoder::create({128, 8, 5}, api);
    ASSERT_TRUE(encoder);
    // Scripts a negative code so the error carries libopus's own text for it.
    api->encode_result = OPUS_INVALID_PACKET;
    std::vector<uint8_t> packet(1500);
    auto result = encoder->encode(tone_chunk(0), packet);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (OpusError{OpusError::Libopus{"encode", "corrupted stream"}}));
    EXPECT_EQ(debug_string(result.error()), "Libopus { step: \"encode\", message: \"corrupted stream\" }");
}

TEST(OpusEncode, AllocatesNothingAndDestroysOnce) {
    auto api = std::make_shared<RecordingApi>();
    {
        auto encoder = OpusEncoder::create({128, 8, 5}, api);
        ASSERT_TRUE(encoder);
        std::vector<uint8_t> packet(1500);
        auto chunk = tone_chunk(1);
        // The first encode runs before counting starts, so any one-time setup is not counted.
        ASSERT_TRUE(encoder->encode(chunk, packet));
        // Counts allocations from here until count() is read.
        alloc_counter::AllocationCount during;
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(encoder->encode(chunk, packet));
        EXPECT_EQ(during.count(), 0u);
        // Moving leaves the original holding null, so only moved frees the state when the scope
        // ends.
        OpusEncoder moved = std::move(*encoder);
    }
    // There is one destroy for one state, and the moved-from wrapper adds none.
    EXPECT_EQ(api->destroys, 1);
}

}  // namespace
}  // namespace opus
