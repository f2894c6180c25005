// The capture over the scripted audio library: opening, descriptions,
// chunks and their times, silence, re-opening and the status line, and the
// device list.
#include <gtest/gtest.h>

#include <alloc-counter/alloc_counter.h>
#include <base-testing/simulated_clock.h>
#include <platform/audio/fake.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "audiocap/audio_capture.h"

namespace audiocap {
namespace {

using namespace std::chrono_literals;
using platform::audio::DataFlow;
using platform::audio::SampleFormat;
using platform::audio::StreamError;
using platform::audio::StreamErrorKind;
using platform::audio::SupportedConfig;
namespace fake = platform::audio::fake;

struct Rig {
    std::shared_ptr<fake::System> system = std::make_shared<fake::System>();
    base::SimulatedClock clock{base::Instant{} + 1000s};

    Rig() {
        system->add("spk", "Speakers");
        system->add("hdmi", "HDMI Output");
        system->default_id = "spk";
    }
    CaptureEnvironment environment() {
        return {fake::make_host(system), &clock, {}};
    }
    std::expected<AudioCapture, CaptureOpenError> open(std::optional<std::string> device) {
        return AudioCapture::open(std::move(device), environment());
    }
};

// Plays `chunks` into a 48 kHz stereo f32 stream so that they come out of
// the converter (one frame late) exactly as given: chunk boundaries line up
// with the queue's. Each chunk is one value for all its samples except the
// very first sample of the stream, which the converter makes 0.
void play_chunks(fake::StreamState& stream, const std::vector<float>& chunks) {
    std::vector<float> out;
    for (float v : chunks) out.insert(out.end(), kChunkSamples, v);
    std::vector<float> in(out.begin() + 2, out.end());
    in.push_back(0);
    in.push_back(0);
    ASSERT_TRUE(stream.push(in));
}

TEST(AudioCaptureOpen, DescribesTheDeviceItOpened) {
    Rig rig;
    rig.system->find("hdmi")->config = SupportedConfig{SampleFormat::I16, 6, 44100};
    auto def = rig.open(std::nullopt);
    ASSERT_TRUE(def) << to_string(def.error());
    EXPECT_EQ(def->description(), "Speakers, the system default (2 ch, 48000 Hz, F32)");
    EXPECT_EQ(rig.system->last_stream()->device_id, "spk");
    EXPECT_TRUE(rig.system->last_stream()->playing);
    EXPECT_FALSE(def->device_missing());
    EXPECT_EQ(def->status_line(), "capturing");

    auto chosen = rig.open("hdmi");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->description(), "HDMI Output (6 ch, 44100 Hz, I16)");
    EXPECT_EQ(rig.system->last_stream()->config, (platform::audio::StreamConfig{6, 44100}));

    rig.system->find("hdmi")->name_error = "no name";
    auto unnamed = rig.open("hdmi");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->description(), "default device (6 ch, 44100 Hz, I16)");
}

struct OpenFailure {
    const char* name;
    std::function<void(fake::System&)> script;
    std::optional<std::string> device;
    std::string text;
};

class AudioCaptureOpenFails : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(AudioCaptureOpenFails, WithTheUsersText) {
    Rig rig;
    GetParam().script(*rig.system);
    auto opened = rig.open(GetParam().device);
    ASSERT_FALSE(opened);
    EXPECT_EQ(to_string(opened.error()), GetParam().text);
    EXPECT_EQ(fmt::format("{}", opened.error()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AudioCaptureOpenFails,
    ::testing::Values(
        OpenFailure{"NoDefault", [](fake::System& s) { s.default_id.reset(); }, std::nullopt,
                    "no playback device to capture"},
        OpenFailure{"NoDevicesAtAll", [](fake::System& s) { s.devices.clear(); }, std::nullopt,
                    "no playback device to capture"},
        OpenFailure{"ChosenMissing", [](fake::System&) {}, "usb", "the chosen playback device isn't connected"},
        OpenFailure{"Microphone", [](fake::System& s) { s.add("mic", "Microphone", DataFlow::Capture); }, "mic",
                    "audio capture: not a playback device"},
        OpenFailure{"NoConfig", [](fake::System& s) { s.find("spk")->config = std::unexpected("busy"); },
                    std::nullopt, "audio capture: busy"},
        OpenFailure{"U8", [](fake::System& s) { s.find("hdmi")->config = SupportedConfig{SampleFormat::U8, 2, 48000}; },
                    "hdmi", "audio capture: unsupported sample format U8"},
        OpenFailure{"F64",
                    [](fake::System& s) { s.find("hdmi")->config = SupportedConfig{SampleFormat::F64, 2, 48000}; },
                    "hdmi", "audio capture: unsupported sample format F64"},
        OpenFailure{"BuildRefused", [](fake::System& s) { s.find("spk")->build_error = "exclusive mode"; },
                    std::nullopt, "audio capture: exclusive mode"},
        OpenFailure{"StartRefused", [](fake::System& s) { s.find("spk")->play_error = "device in use"; },
                    std::nullopt, "audio capture: device in use"},
        OpenFailure{"Unanswered",
                    [](fake::System& s) { s.find("spk")->build_error = platform::audio::Error::no_answer(); },
                    std::nullopt, "audio capture: the sound server didn't answer in time"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioCaptureOpen, RefusedStartDropsTheNewStream) {
    Rig rig;
    rig.system->find("spk")->play_error = "device in use";
    ASSERT_FALSE(rig.open(std::nullopt));
    ASSERT_TRUE(rig.system->last_stream());
    EXPECT_TRUE(rig.system->last_stream()->dropped);
}

struct PullCase {
    const char* name;
    std::vector<float> chunks;  // one value per chunk
    size_t out_length;
    // What the pull returns: the chunk's value and how many chunks were
    // queued with it (its age), or none.
    std::optional<float> value;
    size_t queued_with = 0;
    size_t left_after = 0;  // samples still queued
};

class NextChunk : public ::testing::TestWithParam<PullCase> {};

TEST_P(NextChunk, SkipsSilenceAndStampsTheFirstSample) {
    const auto& c = GetParam();
    Rig rig;
    auto capture = rig.open(std::nullopt);
    ASSERT_TRUE(capture);
    play_chunks(*rig.system->last_stream(), c.chunks);
    std::vector<float> out(c.out_length, 7.0f);
    auto time = capture->next_chunk(out);
    if (!c.value) {
        EXPECT_FALSE(time);
    } else {
        ASSERT_TRUE(time);
        // n / 96 000 s before now: 20 ms per chunk queued with it.
        EXPECT_EQ(time->ticks, rig.clock.file_time().ticks - c.queued_with * 200'000);
        if (std::isnan(*c.value)) {
            EXPECT_TRUE(std::isnan(out[10]));
        } else {
            EXPECT_EQ(out[10], *c.value);
        }
    }
    std::vector<float> rest(kChunkSamples);
    size_t left = 0;
    while (capture->next_chunk(rest)) left += kChunkSamples;
    EXPECT_EQ(left, c.left_after);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
INSTANTIATE_TEST_SUITE_P(
    Queues, NextChunk,
    ::testing::Values(PullCase{"TwoSilentThenSound", {0, 0, 0.5f}, 1920, 0.5f, 1, 0},
                      PullCase{"SoundThenTwoMore", {0.5f, 0.25f, 0.125f}, 1920, 0.5f, 3, 3840},
                      PullCase{"NegativeZeroIsSilence", {-0.0f, 0.5f}, 1920, 0.5f, 1, 0},
                      PullCase{"NaNIsSound", {kNaN}, 1920, kNaN, 1, 0},
                      PullCase{"OnlySilence", {0, 0, 0}, 1920, std::nullopt, 0, 0},
                      PullCase{"ShortBuffer", {0.5f}, 1919, std::nullopt, 0, 1920},
                      PullCase{"LongBuffer", {0.5f}, 1921, std::nullopt, 0, 1920}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NextChunkQueue, AnIncompleteChunkStaysQueued) {
    Rig rig;
    auto capture = rig.open(std::nullopt);
    ASSERT_TRUE(capture);
    std::vector<float> in(1918, 0.5f);  // 959 frames: 1918 samples out
    ASSERT_TRUE(rig.system->last_stream()->push(in));
    std::vector<float> out(kChunkSamples);
    EXPECT_FALSE(capture->next_chunk(out));
    ASSERT_TRUE(rig.system->last_stream()->push(std::vector<float>{0.5f, 0.5f}));
    EXPECT_TRUE(capture->next_chunk(out));
}

TEST(NextChunkQueue, WarmPullsAllocateNothing) {
    Rig rig;
    auto capture = rig.open(std::nullopt);
    ASSERT_TRUE(capture);
    auto& stream = *rig.system->last_stream();
    std::vector<float> in(960, 0.25f);  // 10 ms
    std::vector<float> out(kChunkSamples);
    ASSERT_TRUE(stream.push(in));
    alloc_counter::AllocationCount during;
    size_t chunks = 0;
    for (int i = 0; i < 200; ++i) {
        stream.push(in);
        if (capture->next_chunk(out)) ++chunks;
    }
    EXPECT_EQ(during.count(), 0u);
    EXPECT_EQ(chunks, 100u);
}

TEST(Reopen, ChosenDeviceUnpluggedAndBack) {
    Rig rig;
    auto capture = rig.open("hdmi");
    ASSERT_TRUE(capture);
    std::vector<float> out(kChunkSamples);
    auto hdmi = rig.system->find("hdmi");

    // Unplugged: the stream fails, and the device is gone from the system.
    rig.system->devices.erase(rig.system->devices.begin() + 1);
    rig.system->last_stream()->fail(StreamError{StreamErrorKind::DeviceNotAvailable, std::nullopt});
    EXPECT_TRUE(capture->device_missing());
    EXPECT_EQ(capture->status_line(), "capturing");

    // The capture was opened at 1000 s: the first re-open may come at once.
    EXPECT_FALSE(capture->next_chunk(out));
    EXPECT_EQ(capture->reopens(), 1u);
    EXPECT_TRUE(capture->device_missing());
    EXPECT_EQ(capture->status_line(),
              "not capturing; reopened 1 times; last reopen failed: the chosen playback device isn't connected");

    // Within the second that follows nothing is tried, even with it back.
    rig.system->devices.push_back(hdmi);
    rig.clock.advance(999ms);
    EXPECT_FALSE(capture->next_chunk(out));
    EXPECT_EQ(capture->reopens(), 1u);

    rig.clock.advance(1ms);
    EXPECT_FALSE(capture->next_chunk(out));
    EXPECT_EQ(capture->reopens(), 2u);
    EXPECT_FALSE(capture->device_missing());
    EXPECT_EQ(capture->status_line(), "capturing; reopened 2 times");
    // The new stream feeds the capture.
    play_chunks(*rig.system->last_stream(), {0.5f});
    EXPECT_TRUE(capture->next_chunk(out));
}

TEST(Reopen, ClearsTheQueueAndKeepsTheNewDescriptionOnFailure) {
    Rig rig;
    auto capture = rig.open(std::nullopt);
    ASSERT_TRUE(capture);
    play_chunks(*rig.system->last_stream(), {0.5f, 0.5f});
    rig.system->find("spk")->config = SupportedConfig{SampleFormat::U8, 2, 22050};
    rig.system->last_stream()->fail(StreamError{StreamErrorKind::StreamInvalidated, "format changed"});
    std::vector<float> out(kChunkSamples);
    EXPECT_FALSE(capture->next_chunk(out));
    EXPECT_EQ(capture->description(), "Speakers, the system default (2 ch, 22050 Hz, U8)");
    EXPECT_EQ(capture->status_line(),
              "not capturing; reopened 1 times; last reopen failed: audio capture: unsupported sample format U8");
    EXPECT_TRUE(rig.system->streams.front()->dropped);
}

TEST(Reopen, HarmlessErrorsLeaveTheStreamRunning) {
    Rig rig;
    auto capture = rig.open(std::nullopt);
    ASSERT_TRUE(capture);
    for (auto kind : {StreamErrorKind::Xrun, StreamErrorKind::RealtimeDenied, StreamErrorKind::RouteChanged}) {
        rig.system->last_stream()->fail(StreamError{kind, std::nullopt});
    }
    std::vector<float> out(kChunkSamples);
    capture->next_chunk(out);
    EXPECT_FALSE(capture->device_missing());
    EXPECT_EQ(capture->reopens(), 0u);
    EXPECT_EQ(rig.system->streams.size(), 1u);
}

// The stream followed the default to a device of another format: the next
// pull builds it anew in that format (clearing the queue, like a re-open),
// however soon after the last, and nothing shows unless the rebuild fails.
TEST(Reopen, TheDefaultsNewFormatIsTakenWithoutAReopen) {
    Rig rig;
    auto capture = rig.open(std::nullopt);
    ASSERT_TRUE(capture);
    play_chunks(*rig.system->last_stream(), {0.5f, 0.5f});
    rig.system->default_id = "hdmi";
    rig.system->find("hdmi")->config = SupportedConfig{SampleFormat::F32, 6, 44100};
    rig.system->last_stream()->fail(StreamError{StreamErrorKind::FormatChanged, std::nullopt});
    EXPECT_FALSE(capture->device_missing());

    std::vector<float> out(kChunkSamples);
    EXPECT_FALSE(capture->next_chunk(out)) << "the old format's chunks were kept";
    ASSERT_EQ(rig.system->streams.size(), 2u);
    EXPECT_TRUE(rig.system->streams.front()->dropped);
    EXPECT_EQ(rig.system->last_stream()->config, (platform::audio::StreamConfig{6, 44100}));
    EXPECT_EQ(capture->description(), "HDMI Output, the system default (6 ch, 44100 Hz, F32)");
    EXPECT_EQ(capture->status_line(), "capturing");
    EXPECT_EQ(capture->reopens(), 0u);

    // Again within the second: built anew at once too, the default moving
    // being no failure to wait a second after.
    rig.system->default_id = "spk";
    rig.system->last_stream()->fail(StreamError{StreamErrorKind::FormatChanged, std::nullopt});
    rig.clock.advance(1ms);
    EXPECT_FALSE(capture->next_chunk(out));
    ASSERT_EQ(rig.system->streams.size(), 3u);
    EXPECT_EQ(rig.system->last_stream()->config, (platform::audio::StreamConfig{2, 48000}));
    EXPECT_EQ(capture->status_line(), "capturing");

    // A rebuild that fails is a failed re-open, and the next re-open waits
    // its second.
    rig.system->default_id = "hdmi";
    rig.system->find("hdmi")->build_error = "busy";
    rig.system->last_stream()->fail(StreamError{StreamErrorKind::FormatChanged, std::nullopt});
    rig.clock.advance(1ms);
    EXPECT_FALSE(capture->next_chunk(out));
    EXPECT_EQ(rig.system->streams.size(), 3u);
    EXPECT_TRUE(capture->device_missing());
    EXPECT_EQ(capture->status_line(), "not capturing; reopened 1 times; last reopen failed: audio capture: busy");
    rig.system->find("hdmi")->build_error.reset();
    rig.clock.advance(999ms);
    EXPECT_FALSE(capture->next_chunk(out));
    EXPECT_EQ(capture->reopens(), 1u);
    rig.clock.advance(1ms);
    EXPECT_FALSE(capture->next_chunk(out));
    EXPECT_EQ(capture->status_line(), "capturing; reopened 2 times");
}

// The default moved to a device of another format and, before the rebuild
// came, on to one in the stream's format, which the stream then records: it
// is kept as it is, with what it recorded.
TEST(Reopen, ADefaultBackInTheStreamsFormatNeedsNoRebuild) {
    Rig rig;
    auto capture = rig.open(std::nullopt);
    ASSERT_TRUE(capture);
    auto stream = rig.system->last_stream();
    stream->fail(StreamError{StreamErrorKind::FormatChanged, std::nullopt});
    stream->fail(StreamError{StreamErrorKind::RouteChanged, std::nullopt});
    play_chunks(*stream, {0.5f});

    std::vector<float> out(kChunkSamples);
    EXPECT_TRUE(capture->next_chunk(out));
    EXPECT_EQ(rig.system->streams.size(), 1u);
    EXPECT_FALSE(stream->dropped);
    EXPECT_EQ(capture->status_line(), "capturing");
}

// The default goes from a 2-channel output to a 6-channel one and, while
// the capture builds its stream in 6 channels, back again (a headset that
// connects and drops at once): the new stream says it no longer has the
// default's format, and the old one, following the default back, that it
// records it again. The old stream is being replaced: whichever word comes
// last, the capture ends on the default's format.
struct LateWords {
    const char* name;
    bool old_streams_last;
};

class DefaultBackWhileRebuilding : public ::testing::TestWithParam<LateWords> {};

TEST_P(DefaultBackWhileRebuilding, EndsOnTheDefaultsFormat) {
    Rig rig;
    auto capture = rig.open(std::nullopt);
    ASSERT_TRUE(capture);
    auto old_stream = rig.system->last_stream();
    rig.system->find("hdmi")->config = SupportedConfig{SampleFormat::F32, 6, 44100};
    rig.system->default_id = "hdmi";
    old_stream->fail(StreamError{StreamErrorKind::FormatChanged, std::nullopt});
    rig.system->while_building = [&](const std::shared_ptr<fake::StreamState>& built) {
        if (built->config.channels != 6) return;
        rig.system->default_id = "spk";
        const StreamError format_changed{StreamErrorKind::FormatChanged, std::nullopt};
        const StreamError route_changed{StreamErrorKind::RouteChanged, std::nullopt};
        if (GetParam().old_streams_last) {
            built->fail(format_changed);
            old_stream->fail(route_changed);
        } else {
            old_stream->fail(route_changed);
            built->fail(format_changed);
        }
    };

    std::vector<float> out(kChunkSamples);
    capture->next_chunk(out);
    rig.clock.advance(1100ms);
    capture->next_chunk(out);
    EXPECT_EQ(rig.system->last_stream()->config, (platform::audio::StreamConfig{2, 48000}))
        << "channels " << rig.system->last_stream()->config.channels << ", rate "
        << rig.system->last_stream()->config.sample_rate;
    EXPECT_EQ(rig.system->streams.size(), 3u) << "streams built";
    EXPECT_TRUE(rig.system->last_stream()->playing);
    const auto held = std::count_if(rig.system->streams.begin(), rig.system->streams.end(),
                                    [](const auto& stream) { return !stream->dropped; });
    EXPECT_EQ(held, 1) << "streams held";
    EXPECT_EQ(capture->description(), "Speakers, the system default (2 ch, 48000 Hz, F32)");
    EXPECT_FALSE(capture->device_missing());
    EXPECT_EQ(capture->status_line(), "capturing");
    play_chunks(*rig.system->last_stream(), {0.5f});
    EXPECT_TRUE(capture->next_chunk(out));
}

INSTANTIATE_TEST_SUITE_P(Orders, DefaultBackWhileRebuilding,
                         ::testing::Values(LateWords{"NewStreamsWordLast", false},
                                           LateWords{"OldStreamsWordLast", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stream followed the default to a device of another format, and the
// audio service doesn't answer one step of the rebuild in time (a busy
// machine): that says nothing about the device, so a stream stays, nothing
// shows as missing or as a re-open, and the rebuild comes again a second
// later. The library says so by the error's kind, whatever its text.
using platform::audio::Error;

// The default moves to a 6-channel output, which `prepare` sets up further,
// and the stream says its format changed.
template <typename Prepare>
auto move_default_to_hdmi(Rig& rig, Prepare prepare) {
    auto hdmi = rig.system->find("hdmi");
    hdmi->config = SupportedConfig{SampleFormat::F32, 6, 44100};
    prepare(*hdmi);
    rig.system->default_id = "hdmi";
    rig.system->last_stream()->fail(StreamError{StreamErrorKind::FormatChanged, std::nullopt});
    return hdmi;
}

struct UnansweredStep {
    const char* name;
    void (*silence)(fake::Device&);
};

class RebuildUnanswered : public ::testing::TestWithParam<UnansweredStep> {};

TEST_P(RebuildUnanswered, KeepsAStreamAndTriesAgainASecondLater) {
    Rig rig;
    auto capture = rig.open(std::nullopt);
    ASSERT_TRUE(capture);
    fake::Device answering;
    auto hdmi = move_default_to_hdmi(rig, [&](fake::Device& d) {
        answering = d;
        GetParam().silence(d);
    });

    std::vector<float> out(kChunkSamples);
    EXPECT_FALSE(capture->next_chunk(out));
    EXPECT_FALSE(capture->device_missing());
    EXPECT_EQ(capture->reopens(), 0u);
    EXPECT_EQ(capture->status_line(), "capturing");
    const auto held = std::count_if(rig.system->streams.begin(), rig.system->streams.end(),
                                    [](const auto& stream) { return !stream->dropped; });
    EXPECT_EQ(held, 1) << "streams held";

    *hdmi = answering;
    const size_t built = rig.system->streams.size();
    rig.clock.advance(999ms);
    EXPECT_FALSE(capture->next_chunk(out));
    EXPECT_EQ(rig.system->streams.size(), built);
    rig.clock.advance(1ms);
    EXPECT_FALSE(capture->next_chunk(out));
    ASSERT_EQ(rig.system->streams.size(), built + 1);
    EXPECT_TRUE(rig.system->last_stream()->playing);
    EXPECT_EQ(rig.system->last_stream()->config, (platform::audio::StreamConfig{6, 44100}));
    EXPECT_FALSE(capture->device_missing());
    EXPECT_EQ(capture->status_line(), "capturing");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RebuildUnanswered,
    ::testing::Values(
        UnansweredStep{"format", [](fake::Device& d) { d.config = std::unexpected(Error::no_answer()); }},
        UnansweredStep{"build", [](fake::Device& d) { d.build_error = Error::no_answer(); }},
        UnansweredStep{"start", [](fake::Device& d) { d.play_error = Error::no_answer(); }},
        UnansweredStep{"reworded", [](fake::Device& d) {
                           Error unanswered = Error::no_answer();
                           unanswered.text = "the sound server is slow today";
                           d.build_error = unanswered;
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure whose text merely reads like the service's silence is a failure
// like any other: a failed re-open.
TEST(RebuildFails, TheFailuresKindDecidesNotItsText) {
    Rig rig;
    auto capture = rig.open(std::nullopt);
    ASSERT_TRUE(capture);
    move_default_to_hdmi(rig, [](fake::Device& d) { d.build_error = Error(std::string(platform::audio::kNoAnswerText)); });

    std::vector<float> out(kChunkSamples);
    EXPECT_FALSE(capture->next_chunk(out));
    EXPECT_TRUE(capture->device_missing());
    EXPECT_EQ(capture->status_line(),
              "not capturing; reopened 1 times; last reopen failed: audio capture: the sound server didn't answer in "
              "time");
}

TEST(PlaybackDevices, DefaultFirstThenTheSystemsOrder) {
    auto system = std::make_shared<fake::System>();
    system->add("a", "Speakers");
    system->add("mic", "Microphone", DataFlow::Capture);
    system->add("b", "Speakers");
    system->add("c", "Headphones")->name_error = "gone";
    system->add("d", "Broken")->id_error = "no id";
    system->add("e", "Dock");
    system->default_id = "b";
    auto host = fake::make_host(system);
    auto list = list_playback_devices(*host);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<PlaybackDevice>{{"b", "Speakers", true},
                                                  {"a", "Speakers", false},
                                                  {"c", "c", false},
                                                  {"e", "Dock", false}}));

    system->default_id.reset();
    list = list_playback_devices(*host);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->front(), (PlaybackDevice{"a", "Speakers", false}));

    system->enumerate_error = "enumeration failed";
    EXPECT_EQ(list_playback_devices(*host), std::unexpected(std::string("enumeration failed")));

    system->enumerate_error.reset();
    system->devices.clear();
    EXPECT_EQ(list_playback_devices(*host), std::vector<PlaybackDevice>{});
}

TEST(CaptureOpenErrorText, DebugForm) {
    EXPECT_EQ(debug_string(CaptureOpenError::no_device()), "NoDevice");
    EXPECT_EQ(debug_string(CaptureOpenError::failed("a \"b\"")), "Failed(\"a \\\"b\\\"\")");
}

}  // namespace
}  // namespace audiocap
