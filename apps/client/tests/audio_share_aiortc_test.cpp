// Sound through a real receiver: the pipeline's Opus packets, sent by the
// 20 ms step through a media session, decoded by aiortc standing in for the
// room, which reports each channel's level and pitch. Once with the test
// tone (440 Hz left, 660 Hz right, half scale) and once with the loopback
// capture of a private PulseAudio server's default sink playing 440 Hz.
#include <gtest/gtest.h>

#include <alloc-counter/alloc_counter.h>
#include <platform/audio/testing/pulse_daemon.h>
#include <test-support/real_peer.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "client/audio_pipeline.h"

namespace client {
namespace {

using namespace std::chrono_literals;
using test_support::json_number;

struct Case {
    const char* name;
    bool tone;
    long hz_left;
    long hz_right;
};

class AudioShare : public ::testing::TestWithParam<Case> {};

TEST_P(AudioShare, ReachesAiortcWithTheSoundsEnergy) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    const auto& c = GetParam();
    test_support::TempDir dir;

    std::unique_ptr<platform::audio::testing::PulseDaemon> daemon;
    std::optional<platform::audio::testing::ServerForThisProcess> found;
    if (!c.tone) {
        auto started = platform::audio::testing::PulseDaemon::start();
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        ASSERT_TRUE(daemon->load_null_sink("lm_share", "Share"));
        ASSERT_TRUE(daemon->set_default_sink("lm_share"));
        ASSERT_TRUE(daemon->play_sine("lm_share", 440));
        // The capture's audio library finds the server the usual way.
        found.emplace(*daemon);
    }

    auto created = transport::MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 0), {base::VideoCodec::Vp8},
                                                   1, true);
    ASSERT_TRUE(created) << to_string(created.error());
    auto& [session, offer] = *created;
    std::ofstream(dir.path / "offer.sdp") << offer;
    test_support::Child room({"/usr/bin/python3", test_support::aiortc_room_script().string(),
                              (dir.path / "offer.sdp").string(), "8", "0"},
                             true, dir.path / "aiortc.log");
    auto first = room.read_line(20s);
    ASSERT_TRUE(first) << test_support::read_text(dir.path / "aiortc.log");
    auto applied = session.apply_answer(test_support::json_string_field(*first, "answer"));
    ASSERT_TRUE(applied) << to_string(applied.error());
    ASSERT_TRUE(test_support::wait_connected(session, 10)) << test_support::read_text(dir.path / "aiortc.log");
    ASSERT_TRUE(session.audio_send().negotiated);

    auto pipeline = AudioPipeline::create(c.tone, std::nullopt);
    ASSERT_TRUE(pipeline) << pipeline.error();

    // The media thread's rhythm: a step every 20 ms, the socket serviced in
    // between, until aiortc reports (its 8 s, then up to 20 s for its decoder
    // to catch up).
    std::optional<std::string> report;
    std::vector<transport::TransportEvent> events;
    uint64_t step_allocations = 0;
    uint64_t steps = 0;
    auto next_audio = base::now();
    for (auto end = base::now() + 40s; !report && base::now() < end;) {
        if (base::now() >= next_audio) {
            alloc_counter::AllocationCount during;
            auto step = audio_step(*pipeline, session, true);
            if (pipeline->packets_sent > 50) {
                step_allocations += during.count();
                ++steps;
            }
            ASSERT_TRUE(step) << to_string(step.error());
            next_audio = base::now() + 20ms;
        }
        events.clear();
        ASSERT_TRUE(session.poll(std::min(next_audio, base::now() + 5ms), events));
        report = room.read_line(0ms);
    }
    found.reset();
    ASSERT_TRUE(report) << test_support::read_text(dir.path / "aiortc.log");
    SCOPED_TRACE(*report);
    SCOPED_TRACE(pipeline->status_line().value_or("tone"));
    // Judged by what was sent: most packets decoded, the sound intact.
    ASSERT_GT(pipeline->packets_sent, 50u);
    EXPECT_GE(json_number(*report, "audio.frames"), static_cast<long>(pipeline->packets_sent * 8 / 10));
    EXPECT_NEAR(json_number(*report, "audio.hz_left"), c.hz_left, 15);
    EXPECT_NEAR(json_number(*report, "audio.hz_right"), c.hz_right, 15);
    if (c.tone) {
        // A half-scale sine: RMS 0.354 of full scale.
        EXPECT_NEAR(json_number(*report, "audio.rms_left"), 354, 40);
        EXPECT_NEAR(json_number(*report, "audio.rms_right"), 354, 40);
    } else {
        EXPECT_GT(json_number(*report, "audio.rms_left"), 50);
        EXPECT_GT(json_number(*report, "audio.rms_right"), 50);
    }
    std::printf("allocations per warm send step through the session: %.2f over %llu steps\n",
                steps ? static_cast<double>(step_allocations) / static_cast<double>(steps) : 0.0,
                static_cast<unsigned long long>(steps));
}

INSTANTIATE_TEST_SUITE_P(Sources, AudioShare,
                         ::testing::Values(Case{"TestTone", true, 440, 660}, Case{"PulseAudioCapture", false, 440, 440}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace client
