// The capture through the real audio layer, against a private PulseAudio
// server: null sinks as playback devices and sine modules playing into them.
#include <gtest/gtest.h>

#include <platform/audio/pulse.h>
#include <platform/audio/testing/pulse_daemon.h>
#include <platform/audio/testing/silent_server.h>
#include <platform/audio/testing/stopping_relay.h>
#include <stdlib.h>
#include <platform/mmcss/mmcss.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "audiocap/audio_capture.h"
#include "test-support/scratch_folders.h"

namespace audiocap {
namespace {

using namespace std::chrono_literals;
using platform::audio::testing::PulseDaemon;

class PulseCapture : public ::testing::Test {
protected:
    // One private server for the suite, whose folder keeps the files of the
    // suite's sound clients.
    static void SetUpTestSuite() {
        auto started = PulseDaemon::start();
        ASSERT_TRUE(started) << started.error();
        daemon_ = std::move(*started);
        client_files_.emplace(daemon_->folder());
    }
    static void TearDownTestSuite() {
        client_files_.reset();
        daemon_.reset();
    }

    // The system's environment (clocks, thread registration) on the private server.
    static CaptureEnvironment environment() {
        auto environment = CaptureEnvironment::system();
        environment.host = platform::audio::pulse_host(daemon_->server());
        return environment;
    }

    // Pulls every 10 ms, as the media thread would, until `done` says so or
    // `limit` passes; every chunk pulled goes to `sound`.
    static bool pull_until(AudioCapture& capture, std::chrono::milliseconds limit,
                           const std::function<bool()>& done) {
        std::vector<float> chunk(kChunkSamples);
        for (auto end = base::now() + limit; base::now() < end;) {
            while (capture.next_chunk(chunk)) sound_.insert(sound_.end(), chunk.begin(), chunk.end());
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // The left channel's frequency over the last 200 ms pulled, from its
    // rising zero crossings; 0 when not that much came.
    static double left_frequency() {
        const size_t frames = 9600;
        if (sound_.size() < 2 * frames) return 0;
        size_t rising = 0;
        const size_t from = sound_.size() - 2 * frames;
        for (size_t i = from + 2; i < sound_.size(); i += 2) {
            if (sound_[i - 2] < 0 && sound_[i] >= 0) ++rising;
        }
        return static_cast<double>(rising) / 0.2;
    }

    // Root mean square of one side of the last 200 ms pulled, in dBFS.
    static double level_db(size_t side) {
        const size_t frames = 9600;
        if (sound_.size() < 2 * frames) return -1000;
        double sum = 0;
        for (size_t i = sound_.size() - 2 * frames + side; i < sound_.size(); i += 2) {
            sum += double(sound_[i]) * sound_[i];
        }
        return 10 * std::log10(std::max(sum / frames, 1e-30));
    }
    // Amplitude of the left channel's `frequency` Hz component over the last
    // 200 ms pulled (a whole number of its cycles, so a tone of another such
    // frequency adds nothing to it); 0 when not that much came.
    static double left_tone(double frequency) {
        const size_t frames = 9600;
        if (sound_.size() < 2 * frames) return 0;
        const size_t from = sound_.size() - 2 * frames;
        double re = 0, im = 0;
        for (size_t n = 0; n < frames; ++n) {
            const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(n) / 48000;
            re += sound_[from + 2 * n] * std::cos(phase);
            im += sound_[from + 2 * n] * std::sin(phase);
        }
        return 2 * std::hypot(re, im) / frames;
    }
    // The last 200 ms carry the `wanted` tone and nothing of the `other`: a
    // mix of the two can count as many zero crossings as `wanted` alone.
    static bool hears_alone(double wanted, double other) {
        return left_tone(wanted) > 0.1 && left_tone(other) < 0.001;
    }
    static std::string tones(double wanted, double other) {
        return fmt::format("{} Hz at {:.4f}, {} Hz at {:.4f}", wanted, left_tone(wanted), other, left_tone(other));
    }
    // The sources the server's record streams read.
    static std::string recording() {
        std::string out;
        for (const auto& s : daemon_->recorded_sources().value_or(std::vector<std::string>{})) out += " " + s;
        return out.empty() ? " nothing" : out;
    }
    // The sink input of `module`'s sine, and the name of the sink it plays
    // into; none when the server can't say.
    struct Playing {
        std::string input;
        std::string sink;
    };
    static std::optional<Playing> playing(const std::string& module) {
        auto inputs = daemon_->pactl({"list", "sink-inputs"});
        auto sinks = daemon_->pactl({"list", "short", "sinks"});
        if (!inputs || !sinks) return std::nullopt;
        std::istringstream lines(*inputs);
        std::string line, input, owner, sink_index;
        auto found = [&] { return owner == module && !sink_index.empty(); };
        while (!found() && std::getline(lines, line)) {
            const auto text = line.substr(std::min(line.find_first_not_of('\t'), line.size()));
            if (text.starts_with("Sink Input #")) {
                input = text.substr(12);
                owner.clear();
                sink_index.clear();
            }
            if (text.starts_with("Owner Module: ")) owner = text.substr(14);
            if (text.starts_with("Sink: ")) sink_index = text.substr(6);
        }
        if (!found()) return std::nullopt;
        std::istringstream rows(*sinks);
        while (std::getline(rows, line)) {
            std::istringstream fields(line);
            std::string index, name;
            if (fields >> index >> name && index == sink_index) return Playing{input, name};
        }
        return std::nullopt;
    }
    static std::string sink_of(const std::string& module) {
        auto p = playing(module);
        return p ? p->sink : "nothing";
    }
    // Keeps `module`'s sine on `sink` when the default changes. The server
    // moves a stream with the default unless it was moved by hand to a sink
    // that was not the default then (one moved onto the default follows the
    // default again): `sink` must not be the default. The sine goes to
    // `other` and back.
    static bool hold_on(const std::string& module, const std::string& sink, const std::string& other) {
        auto p = playing(module);
        auto default_sink = daemon_->pactl({"get-default-sink"});
        if (!p || !default_sink || default_sink->starts_with(sink + "\n")) return false;
        return daemon_->pactl({"move-sink-input", p->input, other}) &&
               daemon_->pactl({"move-sink-input", p->input, sink});
    }
    // A sine of its own on each of two sinks, each held there whichever is
    // the default, so that a change of the default moves only the capture.
    // The first sink is the default afterwards. The two sines' modules.
    static std::optional<std::pair<std::string, std::string>> play_held(const std::string& first, unsigned first_hz,
                                                                         const std::string& second,
                                                                         unsigned second_hz) {
        if (!daemon_->set_default_sink(second)) return std::nullopt;
        auto first_tone = daemon_->play_sine(first, first_hz);
        auto second_tone = daemon_->play_sine(second, second_hz);
        if (!first_tone || !second_tone || !hold_on(*first_tone, first, second) ||
            !daemon_->set_default_sink(first) || !hold_on(*second_tone, second, first))
            return std::nullopt;
        return std::pair{*first_tone, *second_tone};
    }
    static bool heard(std::optional<double> expected, double got) {
        return expected ? std::abs(got - *expected) < 0.5 : got < -80;
    }

    static std::unique_ptr<PulseDaemon> daemon_;
    static std::optional<platform::audio::testing::ClientFilesIn> client_files_;
    static std::vector<float> sound_;
};

std::unique_ptr<PulseDaemon> PulseCapture::daemon_;
std::optional<platform::audio::testing::ClientFilesIn> PulseCapture::client_files_;
std::vector<float> PulseCapture::sound_;

TEST_F(PulseCapture, DefaultDeviceCarriesWhatPlaysAndFollowsTheDefault) {
    sound_.clear();
    auto a = daemon_->load_null_sink("lm_a", "Alpha", 6, 44100, "s16le");
    auto b = daemon_->load_null_sink("lm_b", "Beta", 2, 48000, "float32le");
    ASSERT_TRUE(a && b) << daemon_->log();
    auto played = play_held("lm_a", 440, "lm_b", 660);
    ASSERT_TRUE(played);
    const auto& [tone_a, tone_b] = *played;

    auto devices = list_playback_devices(*platform::audio::pulse_host(daemon_->server()));
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ(devices->front(), (PlaybackDevice{"PulseAudio:sink:lm_a", "Alpha", true}));
    EXPECT_EQ(devices->back(), (PlaybackDevice{"PulseAudio:sink:lm_b", "Beta", false}));

    auto capture = AudioCapture::open(std::nullopt, environment());
    ASSERT_TRUE(capture) << to_string(capture.error());
    EXPECT_EQ(capture->description(), "Alpha, the system default (6 ch, 44100 Hz, I16)");
    ASSERT_TRUE(pull_until(*capture, 10s, [] { return hears_alone(440, 660); }))
        << tones(440, 660) << "; the 660 Hz tone plays into " << sink_of(tone_b);
    // The library's capture thread registered itself as an "Audio" task.
    size_t audio_threads = 0;
    for (const auto& r : platform::mmcss::registered_threads()) audio_threads += r.task_name == u"Audio";
    EXPECT_EQ(audio_threads, 1u);

    // The default moves to the other sink: the same stream follows it.
    ASSERT_TRUE(daemon_->set_default_sink("lm_b"));
    ASSERT_TRUE(pull_until(*capture, 10s, [] { return hears_alone(660, 440); }))
        << tones(660, 440) << "; the 440 Hz tone plays into " << sink_of(tone_a) << "; "
        << capture->status_line() << "; " << capture->description() << "; recording" << recording();
    EXPECT_EQ(capture->reopens(), 0u);
    EXPECT_FALSE(capture->device_missing());

    // The default sink goes away: the stream carries on from the new default.
    ASSERT_TRUE(daemon_->unload(tone_b));
    ASSERT_TRUE(daemon_->unload(*b));
    ASSERT_TRUE(daemon_->set_default_sink("lm_a"));
    ASSERT_TRUE(pull_until(*capture, 10s, [] { return hears_alone(440, 660); }))
        << tones(440, 660) << "; " << capture->status_line();

    ASSERT_TRUE(daemon_->unload(tone_a));
    ASSERT_TRUE(daemon_->unload(*a));
}

// The run's room plays into an output marked never to be captured. Made the
// system default (as the desktop's sound settings do in one click), it is
// no device: a capture of the default that was on another output stops
// rather than follow it, and waits, saying why, until the default moves
// on; none opens on it. Captured, the room's sound would come back.
TEST_F(PulseCapture, TheRoomsOutputMadeTheDefaultIsNoDeviceUntilTheDefaultMovesOn) {
    sound_.clear();
    const std::string never = std::string(platform::audio::kCaptureProperty) + "=" +
                              std::string(platform::audio::kNeverCaptured);
    auto desk = daemon_->load_null_sink("lm_desk", "Desk");
    auto room = daemon_->load_null_sink_with("lm_room", "device.description='Lumaspire test room' " + never);
    ASSERT_TRUE(desk && room) << daemon_->log();
    auto played = play_held("lm_desk", 440, "lm_room", 660);
    ASSERT_TRUE(played);
    const auto& [desk_tone, room_tone] = *played;
    ASSERT_TRUE(daemon_->set_default_sink("lm_room"));
    const std::string why =
        "audio capture: the system default, Lumaspire test room, is an output never captured (what it plays "
        "would come back into the share)";
    auto host = platform::audio::pulse_host(daemon_->server());

    // The room's output the default: nothing opens, and the words say why.
    auto refused = AudioCapture::open(std::nullopt, environment());
    ASSERT_FALSE(refused) << "a capture opened on " << refused->description();
    EXPECT_EQ(to_string(refused.error()), why);
    auto devices = list_playback_devices(*host);
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_EQ(*devices, (std::vector<PlaybackDevice>{{"PulseAudio:sink:lm_desk", "Desk", false}}));

    ASSERT_TRUE(daemon_->set_default_sink("lm_desk"));
    auto capture = AudioCapture::open(std::nullopt, environment());
    ASSERT_TRUE(capture) << to_string(capture.error());
    ASSERT_TRUE(pull_until(*capture, 10s, [] { return hears_alone(440, 660); })) << tones(440, 660);

    // Made the default while captured: the capture stops and waits.
    ASSERT_TRUE(daemon_->set_default_sink("lm_room"));
    ASSERT_TRUE(pull_until(*capture, 10s, [&] {
        return capture->device_missing() && capture->status_line().ends_with("last reopen failed: " + why);
    })) << capture->status_line() << "; " << tones(660, 440) << "; recording" << recording();
    EXPECT_TRUE(capture->status_line().starts_with("not capturing; reopened ")) << capture->status_line();
    EXPECT_LT(left_tone(660), 0.001) << "the room's output was captured: " << tones(660, 440);

    // The default moves on: the capture is back on it.
    ASSERT_TRUE(daemon_->set_default_sink("lm_desk"));
    sound_.clear();
    ASSERT_TRUE(pull_until(*capture, 10s, [&] { return !capture->device_missing() && hears_alone(440, 660); }))
        << capture->status_line() << "; " << tones(440, 660);
    EXPECT_EQ(capture->status_line(), fmt::format("capturing; reopened {} times", capture->reopens()));

    ASSERT_TRUE(daemon_->unload(room_tone));
    ASSERT_TRUE(daemon_->unload(desk_tone));
    ASSERT_TRUE(daemon_->unload(*room));
    ASSERT_TRUE(daemon_->unload(*desk));
}

TEST_F(PulseCapture, TwentyFourBitSinkIsCapturedAs32Bit) {
    sound_.clear();
    auto sink = daemon_->load_null_sink("lm_s24", "Hi-fi", 2, 96000, "s24le");
    ASSERT_TRUE(sink) << daemon_->log();
    auto tone = daemon_->play_sine("lm_s24", 440);
    ASSERT_TRUE(tone);

    auto capture = AudioCapture::open("PulseAudio:sink:lm_s24", environment());
    ASSERT_TRUE(capture) << to_string(capture.error());
    EXPECT_EQ(capture->description(), "Hi-fi (2 ch, 96000 Hz, I32)");
    ASSERT_TRUE(pull_until(*capture, 10s, [] { return std::abs(left_frequency() - 440) < 20; }))
        << "heard " << left_frequency() << " Hz; " << capture->status_line();

    ASSERT_TRUE(daemon_->unload(*tone));
    ASSERT_TRUE(daemon_->unload(*sink));
}

TEST_F(PulseCapture, ChosenDeviceUnloadedFailsThenComesBack) {
    sound_.clear();
    auto sink = daemon_->load_null_sink("lm_chosen", "Chosen");
    ASSERT_TRUE(sink) << daemon_->log();
    auto other = daemon_->load_null_sink("lm_other", "Other");
    ASSERT_TRUE(other);
    auto other_tone = daemon_->play_sine("lm_other", 660);
    auto tone = daemon_->play_sine("lm_chosen", 440);
    ASSERT_TRUE(tone && other_tone);

    auto capture = AudioCapture::open("PulseAudio:sink:lm_chosen", environment());
    ASSERT_TRUE(capture) << to_string(capture.error());
    EXPECT_EQ(capture->description(), "Chosen (2 ch, 48000 Hz, F32)");
    ASSERT_TRUE(pull_until(*capture, 10s, [] { return std::abs(left_frequency() - 440) < 20; }));

    ASSERT_TRUE(daemon_->unload(*tone));
    ASSERT_TRUE(daemon_->unload(*sink));
    const size_t heard = sound_.size();
    ASSERT_TRUE(pull_until(*capture, 5s, [&] {
        return capture->status_line().ends_with("last reopen failed: the chosen playback device isn't connected");
    })) << capture->status_line();
    EXPECT_TRUE(capture->device_missing());
    EXPECT_TRUE(capture->status_line().starts_with("not capturing; reopened ")) << capture->status_line();
    // Nothing of the other sink came in its place.
    EXPECT_LE(sound_.size(), heard + 2 * kQueueLimit);

    sink = daemon_->load_null_sink("lm_chosen", "Chosen");
    tone = daemon_->play_sine("lm_chosen", 440);
    ASSERT_TRUE(sink && tone);
    sound_.clear();
    ASSERT_TRUE(pull_until(*capture, 10s, [&] {
        return !capture->device_missing() && std::abs(left_frequency() - 440) < 20;
    })) << capture->status_line();
    EXPECT_EQ(capture->status_line(), fmt::format("capturing; reopened {} times", capture->reopens()));

    ASSERT_TRUE(daemon_->unload(*tone));
    ASSERT_TRUE(daemon_->unload(*sink));
    ASSERT_TRUE(daemon_->unload(*other_tone));
    ASSERT_TRUE(daemon_->unload(*other));
}

// A sink's layout, one of its channels playing a tone (module-sine: 0.5
// amplitude, -9.03 dBFS), and where the down-mix puts it: each level in dBFS
// over 200 ms, none for silence.
struct DownMixCase {
    const char* name;
    std::string positions;
    unsigned channels;
    std::string tone_on;
    std::optional<double> left_db;
    std::optional<double> right_db;
};

class PulseDownMix : public PulseCapture, public ::testing::WithParamInterface<DownMixCase> {};

TEST_P(PulseDownMix, ToneLandsWhereTheMixByChannelCountPutsIt) {
    const auto& c = GetParam();
    sound_.clear();
    const std::string sink = std::string("lm_mix_") + c.name;
    auto module = daemon_->load_null_sink(sink, "Mix", c.channels, 48000, "float32le", c.positions);
    ASSERT_TRUE(module) << daemon_->log();
    auto tone = daemon_->play_sine_on_channel(sink, c.tone_on, 440);
    ASSERT_TRUE(tone) << daemon_->log();

    auto capture = AudioCapture::open("PulseAudio:sink:" + sink, environment());
    ASSERT_TRUE(capture) << to_string(capture.error());
    EXPECT_EQ(capture->description(), fmt::format("Mix ({} ch, 48000 Hz, F32)", c.channels));
    EXPECT_TRUE(pull_until(*capture, 10s,
                           [&] { return heard(c.left_db, level_db(0)) && heard(c.right_db, level_db(1)); }))
        << "L " << level_db(0) << " dBFS, R " << level_db(1) << " dBFS; " << capture->status_line();

    for (const auto& m : *tone) ASSERT_TRUE(daemon_->unload(m));
    ASSERT_TRUE(daemon_->unload(*module));
}

std::string aux_positions(unsigned n) {
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += (i ? ",aux" : "aux") + std::to_string(i);
    return out;
}

// A sink with speakers and aux channels, its speakers in the server's order.
const std::string kSpeakersAndAux =
    "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right,aux0,aux1";

// 3 channels mix as front pair and centre (L = x0 / (1 + k)); 8 and more as
// 7.1 (L = k x6 / (1 + 3k) for the front left of centre); an all-aux device
// is taken in its own order.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PulseDownMix,
    ::testing::Values(DownMixCase{"surround21", "front-left,front-right,lfe", 3, "front-left", -13.68, std::nullopt},
                      DownMixCase{"surround71wide",
                                  "front-left,front-right,front-center,lfe,rear-left,rear-right,"
                                  "front-left-of-center,front-right-of-center",
                                  8, "front-left-of-center", -21.93, std::nullopt},
                      DownMixCase{"aux2", aux_positions(2), 2, "aux1", std::nullopt, -9.03},
                      DownMixCase{"aux16", aux_positions(16), 16, "aux0", -18.92, std::nullopt},
                      // Speakers first in Windows order (front pair, centre, LFE, back pair, side
                      // pair), then the aux channels: the centre reaches both sides.
                      DownMixCase{"speakers_aux", kSpeakersAndAux, 10, "front-center", -21.93, -21.93}),
    [](const auto& info) { return std::string(info.param.name); });

// A sink: its positions (empty for the server's own), channel count, rate
// and sample format.
struct SinkLayout {
    std::string positions;
    unsigned channels;
    unsigned rate = 48000;
    std::string format = "float32le";
};

// The default moves mid-share from the first sink to the next, which plays a
// tone on one channel: the sound then comes as the down-mix mixes the next
// sink's own layout (dBFS over 200 ms, none for silence), and the capture
// reports no failure and no re-open.
struct FollowCase {
    const char* name;
    SinkLayout first;
    SinkLayout next;
    std::string tone_on;
    std::optional<double> left_db;
    std::optional<double> right_db;
};

class PulseFollowsTheDefault : public PulseCapture, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(PulseFollowsTheDefault, SoundIsMixedAsTheNewSinksLayout) {
    const auto& c = GetParam();
    sound_.clear();
    const std::string first = std::string("lm_from_") + c.name, next = std::string("lm_to_") + c.name;
    auto first_module = daemon_->load_null_sink(first, "First", c.first.channels, c.first.rate, c.first.format,
                                                c.first.positions);
    auto next_module =
        daemon_->load_null_sink(next, "Next", c.next.channels, c.next.rate, c.next.format, c.next.positions);
    ASSERT_TRUE(first_module && next_module) << daemon_->log();
    ASSERT_TRUE(daemon_->set_default_sink(first));
    auto tone = daemon_->play_sine_on_channel(next, c.tone_on, 440);
    ASSERT_TRUE(tone) << daemon_->log();

    auto capture = AudioCapture::open(std::nullopt, environment());
    ASSERT_TRUE(capture) << to_string(capture.error());
    ASSERT_FALSE(pull_until(*capture, 300ms, [] { return level_db(0) > -80 || level_db(1) > -80; }))
        << "the first sink plays nothing, yet sound came";
    ASSERT_TRUE(daemon_->set_default_sink(next));
    EXPECT_TRUE(pull_until(*capture, 5s,
                           [&] { return heard(c.left_db, level_db(0)) && heard(c.right_db, level_db(1)); }))
        << "L " << level_db(0) << " dBFS, R " << level_db(1) << " dBFS; " << capture->status_line() << "; "
        << capture->description();
    // Following the default is no failure: nothing to report, no re-open.
    EXPECT_EQ(capture->status_line(), "capturing");
    EXPECT_FALSE(capture->device_missing());
    const std::string format = c.next.format == "float32le" ? "F32" : "I16";
    EXPECT_EQ(capture->description(),
              fmt::format("Next, the system default ({} ch, {} Hz, {})", c.next.channels, c.next.rate, format));

    for (const auto& m : *tone) ASSERT_TRUE(daemon_->unload(m));
    ASSERT_TRUE(daemon_->unload(*next_module));
    ASSERT_TRUE(daemon_->unload(*first_module));
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, PulseFollowsTheDefault,
    ::testing::Values(
        // Four channels mix as front pair and back pair: aux0 is the left's own.
        FollowCase{"stereo_to_aux4", {"front-left,front-right", 2}, {aux_positions(4), 4}, "aux0", -13.68,
                   std::nullopt},
        FollowCase{"aux4_to_stereo", {aux_positions(4), 4}, {"front-left,front-right", 2}, "front-left", -9.03,
                   std::nullopt},
        FollowCase{"surround51_to_stereo",
                   {"front-left,front-right,rear-left,rear-right,front-center,lfe", 6, 44100, "s16le"},
                   {"front-left,front-right", 2},
                   "front-right",
                   std::nullopt,
                   -9.03},
        // Ten channels mix as 7.1 (the aux pair beyond it is not heard):
        // the back right reaches the right alone, at k / (1 + 3k).
        FollowCase{"stereo_to_speakers_aux", {"front-left,front-right", 2}, {kSpeakersAndAux, 10}, "rear-right",
                   std::nullopt, -21.93}),
    [](const auto& info) { return std::string(info.param.name); });

// The server the capture talks to starts hanging (it accepts connections and
// never answers) after the chosen device went: each re-open gives up at the
// layer's wait limit, counts as a failed one and comes again a second later,
// and no pull waits on the server for longer than that limit.
TEST_F(PulseCapture, HungServerCostsAPullNoMoreThanTheWaitLimit) {
    char pattern[] = "/tmp/lumaspire-hang-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    const std::filesystem::path socket = dir / "native";
    // The capture's server is a link to the real one, until the link is
    // replaced by a server that hangs.
    std::filesystem::create_symlink(daemon_->server().substr(std::string_view("unix:").size()), socket);
    auto environment = PulseCapture::environment();
    environment.host = platform::audio::pulse_host("unix:" + socket.string());

    sound_.clear();
    auto sink = daemon_->load_null_sink("lm_hang", "Hang");
    auto tone = daemon_->play_sine("lm_hang", 440);
    ASSERT_TRUE(sink && tone) << daemon_->log();
    auto capture = AudioCapture::open("PulseAudio:sink:lm_hang", environment);
    ASSERT_TRUE(capture) << to_string(capture.error());
    ASSERT_TRUE(pull_until(*capture, 10s, [] { return std::abs(left_frequency() - 440) < 20; }));

    std::filesystem::remove(socket);
    auto hung = platform::audio::testing::SilentServer::start(socket);
    ASSERT_TRUE(hung) << hung.error();
    ASSERT_TRUE(daemon_->unload(*tone));
    ASSERT_TRUE(daemon_->unload(*sink));
    // The stream fails; the first pull after that re-opens.
    for (auto end = base::now() + 5s; !capture->device_missing() && base::now() < end;) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(capture->device_missing());

    // Pulls every 20 ms, as the media thread's sound step does, for 3.5 s.
    const uint64_t reopens_before = capture->reopens();
    std::chrono::nanoseconds longest{};
    size_t pulls = 0;
    auto took = (*hung)->time_call(
        [&] {
            std::vector<float> chunk(kChunkSamples);
            for (auto end = base::now() + 3500ms; base::now() < end; ++pulls) {
                const auto start = base::now();
                (void)capture->next_chunk(chunk);
                longest = std::max(longest, base::now() - start);
                std::this_thread::sleep_for(20ms);
            }
        },
        20s);
    const auto longest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    EXPECT_LT(took, 5s);
    EXPECT_GE(longest_ms, platform::audio::kServerWaitLimit - 5ms) << "the re-opens never waited on the server";
    EXPECT_LT(longest_ms, platform::audio::kServerWaitLimit + 750ms);
    // Re-opens at 0, 1, 2 and 3 s, each failed; the steps between them ran
    // (some 120 of them on an idle machine, fewer on a busy one).
    EXPECT_GE(capture->reopens() - reopens_before, 3u);
    EXPECT_LE(capture->reopens() - reopens_before, 4u);
    EXPECT_GE((*hung)->accepted(), 3u);
    EXPECT_GT(pulls, 30u);
    EXPECT_TRUE(capture->device_missing());
    EXPECT_EQ(capture->status_line(),
              fmt::format("not capturing; reopened {} times; last reopen failed: "
                          "audio capture: the sound server didn't answer in time",
                          capture->reopens()));
    hung->reset();
    std::filesystem::remove_all(dir);
}

// A server that doesn't answer says nothing about the devices: opening
// either the default or a chosen one fails with the server's silence, not
// with a missing device, after one wait limit.
TEST_F(PulseCapture, HungServerIsNotAMissingDevice) {
    char pattern[] = "/tmp/lumaspire-hang-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    auto hung = platform::audio::testing::SilentServer::start(dir / "native");
    ASSERT_TRUE(hung) << hung.error();
    for (std::optional<std::string> device :
         {std::optional<std::string>(), std::optional<std::string>("PulseAudio:sink:lm_any")}) {
        SCOPED_TRACE(device.value_or("the default device"));
        auto environment = PulseCapture::environment();
        environment.host = platform::audio::pulse_host((*hung)->server());
        std::optional<std::expected<AudioCapture, CaptureOpenError>> capture;
        auto took = (*hung)->time_call([&] { capture = AudioCapture::open(device, environment); }, 5s);
        ASSERT_TRUE(capture);
        ASSERT_FALSE(*capture);
        EXPECT_EQ(to_string(capture->error()), "audio capture: the sound server didn't answer in time");
        EXPECT_LT(took, platform::audio::kServerWaitLimit + 750ms);
    }
    hung->reset();
    std::filesystem::remove_all(dir);
}

// The default moves to a sink with another channel count, and the server is
// too busy to answer the rebuild in time (it stops as the new stream is
// asked for): the device is there all along, so the capture keeps its
// stream, shows no missing device and no re-open, and the rebuild a second
// later carries the new sink's sound.
TEST_F(PulseCapture, ARebuildTheServerDoesntAnswerInTimeIsNoMissingDevice) {
    auto stereo = daemon_->load_null_sink("lm_rebuild_a", "Rebuild A");
    auto surround = daemon_->load_null_sink("lm_rebuild_b", "Rebuild B", 6, 44100, "s16le");
    ASSERT_TRUE(stereo && surround) << daemon_->log();
    auto tone = daemon_->play_sine("lm_rebuild_b", 440);
    ASSERT_TRUE(tone);
    ASSERT_TRUE(daemon_->set_default_sink("lm_rebuild_a"));
    char pattern[] = "/tmp/lumaspire-rebuild-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    // The first stream is made as usual; the server stops at the second.
    auto relay = platform::audio::testing::StoppingRelay::start(
        dir / "native", *daemon_, platform::audio::testing::pulse_command::kCreateRecordStream);
    ASSERT_TRUE(relay) << relay.error();
    (*relay)->pass_first(1);
    auto environment = PulseCapture::environment();
    environment.host = platform::audio::pulse_host((*relay)->server());
    auto capture = AudioCapture::open(std::nullopt, environment);
    ASSERT_TRUE(capture) << to_string(capture.error());

    sound_.clear();
    ASSERT_TRUE(daemon_->set_default_sink("lm_rebuild_b"));
    const bool held = pull_until(*capture, 5s, [&] { return (*relay)->stopped(); });
    ASSERT_TRUE(held) << "no stream was asked for; " << capture->status_line();
    EXPECT_FALSE(capture->device_missing());
    EXPECT_EQ(capture->reopens(), 0u);
    EXPECT_EQ(capture->status_line(), "capturing");

    (*relay)->release();
    EXPECT_TRUE(pull_until(*capture, 10s, [] { return std::abs(left_frequency() - 440) < 20; }))
        << "heard " << left_frequency() << " Hz; " << capture->status_line() << "; recording" << recording();
    EXPECT_EQ(capture->description(), "Rebuild B, the system default (6 ch, 44100 Hz, I16)");
    EXPECT_EQ(capture->status_line(), "capturing");
    capture = std::unexpected(CaptureOpenError::no_device());
    relay->reset();
    ASSERT_TRUE(daemon_->unload(*tone));
    ASSERT_TRUE(daemon_->unload(*surround));
    ASSERT_TRUE(daemon_->unload(*stereo));
    std::filesystem::remove_all(dir);
}

// The suite's sound clients keep their files in its server's folder: a
// capture leaves nothing in the home or the temporary folder, here as for a
// person logged in without a runtime folder.
TEST_F(PulseCapture, ACaptureLeavesNothingInTheHomeOrTheTemporaryFolder) {
    test_support::ScratchFolders scratch(test_support::ScratchFolders::Home::Scratch);
    auto sink = daemon_->load_null_sink("lm_files", "Files");
    ASSERT_TRUE(sink) << daemon_->log();
    ASSERT_TRUE(daemon_->set_default_sink("lm_files"));
    {
        auto capture = AudioCapture::open(std::nullopt, environment());
        ASSERT_TRUE(capture) << to_string(capture.error());
    }
    ASSERT_TRUE(daemon_->unload(*sink));
    EXPECT_EQ(test_support::ScratchFolders::left_in(scratch.home()), std::vector<std::string>{});
    EXPECT_EQ(test_support::ScratchFolders::left_in(scratch.temp()), std::vector<std::string>{});
}

}  // namespace
}  // namespace audiocap
