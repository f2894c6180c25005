// The PulseAudio layer against a private server: devices and ids, the sink's
// format as the default configuration, and loopback streams in each of the
// three sample types carrying what a sine module plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/pulse.h"
#include "platform/audio/testing/pulse_daemon.h"
#include "pulse_layer.h"
#include "test-support/scratch_folders.h"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;
using test_support::ScratchFolders;

// Peak of the last `n` samples of one channel of interleaved stereo.
float peak(const std::vector<float>& s, size_t n, size_t channel) {
    float p = 0;
    for (size_t i = s.size() - n; i + 1 < s.size(); i += 2) p = std::max(p, std::fabs(s[i + channel]));
    return p;
}

TEST_F(PulseLayer, ListsSinksAsPlaybackDevicesAndFindsThemById) {
    auto one = daemon_->load_null_sink("lm_one", "Desk speakers");
    ASSERT_TRUE(one) << daemon_->log();
    ASSERT_TRUE(daemon_->set_default_sink("lm_one"));
    auto host = pulse_host(daemon_->server());

    auto devices = host->devices();
    ASSERT_TRUE(devices) << devices.error();
    std::shared_ptr<Device> found;
    for (auto& d : *devices) {
        if (d->id() == "PulseAudio:sink:lm_one") found = d;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name(), "Desk speakers");
    EXPECT_EQ(found->data_flow(), DataFlow::Render);
    EXPECT_EQ(found->default_output_config(), (SupportedConfig{SampleFormat::F32, 2, 48000}));

    auto def = host->default_output_device();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->id(), "PulseAudio:sink:lm_one");
    EXPECT_EQ(def->name(), "Desk speakers");

    EXPECT_TRUE(host->device_by_id("PulseAudio:sink:lm_one"));
    EXPECT_FALSE(host->device_by_id("PulseAudio:sink:nothing"));
    EXPECT_FALSE(host->device_by_id("lm_one"));
    // A monitor is no device of its own.
    EXPECT_FALSE(host->device_by_id("PulseAudio:source:lm_one.monitor"));
    ASSERT_TRUE(daemon_->unload(*one));
}

// The run's test room plays into an output made as the run script makes
// it, marked never to be captured: no share is offered it, and its id is
// refused like that of a missing device, so its sound can't come back into
// the share. The output this computer plays into stays a device.
TEST_F(PulseLayer, AnOutputMarkedNeverCapturedIsNoDevice) {
    const std::string never_captured = std::string(kCaptureProperty) + "=" + std::string(kNeverCaptured);
    auto room = daemon_->load_null_sink_with(
        "lm_room", "device.description='Lumaspire test room' lumaspire.run=1 " + never_captured);
    ASSERT_TRUE(room) << daemon_->log();
    auto shared = daemon_->load_null_sink_with("lm_shared", "device.description='Lumaspire share' lumaspire.run=1");
    ASSERT_TRUE(shared) << daemon_->log();
    ASSERT_TRUE(daemon_->set_default_sink("lm_shared"));
    auto host = pulse_host(daemon_->server());

    auto devices = host->devices();
    ASSERT_TRUE(devices) << devices.error();
    std::vector<std::string> names;
    for (auto& d : *devices) names.push_back(d->name().value_or("?"));
    EXPECT_EQ(std::count(names.begin(), names.end(), "Lumaspire test room"), 0) << ::testing::PrintToString(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Lumaspire share"), 1) << ::testing::PrintToString(names);
    EXPECT_FALSE(host->device_by_id("PulseAudio:sink:lm_room"));
    EXPECT_TRUE(host->device_by_id("PulseAudio:sink:lm_shared"));
    // Its monitor is no recording device either.
    EXPECT_FALSE(host->device_by_id("PulseAudio:source:lm_room.monitor"));

    ASSERT_TRUE(daemon_->unload(*shared));
    ASSERT_TRUE(daemon_->unload(*room));
}

struct FormatCase {
    const char* pulse_format;
    SampleFormat format;
};

class PulseFormats : public PulseLayer, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PulseFormats, StreamCarriesWhatTheSinkPlays) {
    const auto& c = GetParam();
    const std::string sink = std::string("lm_fmt_") + c.pulse_format;
    auto module = daemon_->load_null_sink(sink, "Formats", 2, 44100, c.pulse_format);
    ASSERT_TRUE(module) << daemon_->log();
    auto sine = daemon_->play_sine(sink, 440);
    ASSERT_TRUE(sine);
    auto host = pulse_host(daemon_->server());
    auto device = host->device_by_id("PulseAudio:sink:" + sink);
    ASSERT_TRUE(device);
    auto config = device->default_output_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->format, c.format) << "delivered as " << short_name(config->format);
    EXPECT_EQ(config->sample_rate, 44100u);

    Collected got;
    DataCallback data;
    switch (c.format) {
        case SampleFormat::F32:
            data = std::function<void(std::span<const float>)>([&](auto s) { got.add(s, 1.0f); });
            break;
        case SampleFormat::I32:
            data = std::function<void(std::span<const int32_t>)>([&](auto s) { got.add(s, 0x1p-31f); });
            break;
        default:
            data = std::function<void(std::span<const int16_t>)>([&](auto s) { got.add(s, 0x1p-15f); });
            break;
    }
    auto stream = device->build_input_stream({config->channels, config->sample_rate}, std::move(data),
                                             [&](const StreamError& e) {
                                                 std::lock_guard lock(got.mutex);
                                                 got.errors.push_back(e);
                                             });
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    // A fifth of a second of sound, after the server's start-up delay.
    ASSERT_TRUE(got.wait_samples(2 * 8820, 10s)) << "no sound came";
    {
        std::lock_guard lock(got.mutex);
        EXPECT_NE(got.thread, std::this_thread::get_id());
        EXPECT_GT(peak(got.samples, 2 * 4410, 0), 0.05f);
        EXPECT_GT(peak(got.samples, 2 * 4410, 1), 0.05f);
    }
    stream->reset();
    ASSERT_TRUE(daemon_->unload(*sine));
    ASSERT_TRUE(daemon_->unload(*module));
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, PulseFormats,
                         ::testing::Values(FormatCase{"float32le", SampleFormat::F32},
                                           FormatCase{"s32le", SampleFormat::I32},
                                           FormatCase{"s16le", SampleFormat::I16},
                                           FormatCase{"u8", SampleFormat::I16},
                                           FormatCase{"s24le", SampleFormat::I32},
                                           FormatCase{"s24be", SampleFormat::I32},
                                           FormatCase{"s24-32le", SampleFormat::I32}),
                         [](const auto& info) { std::string name = info.param.pulse_format;
                             std::erase(name, '-');
                             return name; });

// A sink's layout, its channels in the sink's own order, and the slot in
// which each of them must arrive.
struct LayoutCase {
    const char* name;
    std::vector<std::string> positions;
    std::vector<size_t> slots;
};

class PulseLayouts : public PulseLayer, public ::testing::WithParamInterface<LayoutCase> {};

// Root mean square of one channel over the last `frames` frames.
float level(const std::vector<float>& s, size_t channels, size_t frames, size_t channel) {
    double sum = 0;
    for (size_t i = s.size() - frames * channels + channel; i < s.size(); i += channels) sum += double(s[i]) * s[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(frames)));
}

std::string levels(const std::vector<float>& s, size_t channels, size_t frames) {
    std::string out;
    for (size_t c = 0; c < channels; ++c) out += " " + std::to_string(level(s, channels, frames, c));
    return out;
}

TEST_P(PulseLayouts, EachSinkChannelLandsAloneInItsWindowsSlot) {
    const auto& c = GetParam();
    const size_t n = c.positions.size();
    std::string map;
    for (const auto& p : c.positions) map += (map.empty() ? "" : ",") + p;
    const std::string sink = std::string("lm_layout_") + c.name;
    auto module = daemon_->load_null_sink(sink, "Layout", static_cast<unsigned>(n), 48000, "float32le", map);
    ASSERT_TRUE(module) << daemon_->log();
    auto host = pulse_host(daemon_->server());
    auto device = host->device_by_id("PulseAudio:sink:" + sink);
    ASSERT_TRUE(device);

    Collected got;
    auto stream = device->build_input_stream(
        {static_cast<uint16_t>(n), 48000},
        std::function<void(std::span<const float>)>([&](auto s) { got.add(s, 1.0f); }), [](const StreamError&) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());

    // 20 ms windows: the tone's slot sounds at the tone's own level (a sine
    // of amplitude 0.5: the server only reorders, never mixes) and every
    // other slot is silent.
    constexpr size_t kWindow = 960;
    constexpr float kToneLevel = 0.35355f;
    for (size_t i = 0; i < n; ++i) {
        auto tone = daemon_->play_sine_on_channel(sink, c.positions[i], 440);
        ASSERT_TRUE(tone) << daemon_->log();
        auto alone = [&] {
            if (got.samples.size() < 5 * kWindow * n) return false;
            for (size_t slot = 0; slot < n; ++slot) {
                float l = level(got.samples, n, kWindow, slot);
                if (slot == c.slots[i] ? std::fabs(l - kToneLevel) > 0.035f : l > 1e-4f) return false;
            }
            return true;
        };
        std::unique_lock lock(got.mutex);
        bool settled = got.changed.wait_for(lock, 10s, alone);
        ASSERT_TRUE(settled) << c.positions[i] << " should sound alone in slot " << c.slots[i]
                             << "; slot levels:" << levels(got.samples, n, kWindow);
        // And it stays so over the next 100 ms.
        const size_t mark = got.samples.size();
        ASSERT_TRUE(got.changed.wait_for(lock, 5s, [&] { return got.samples.size() >= mark + 5 * kWindow * n; }));
        EXPECT_TRUE(alone()) << c.positions[i] << ":" << levels(got.samples, n, 5 * kWindow);
        lock.unlock();
        for (const auto& m : *tone) ASSERT_TRUE(daemon_->unload(m));
    }
    stream->reset();
    ASSERT_TRUE(daemon_->unload(*module));
}

// All-aux sinks, as the "pro-audio" profile presents an audio interface.
std::vector<std::string> aux_positions(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back("aux" + std::to_string(i));
    return out;
}

std::vector<size_t> own_slots(size_t n) {
    std::vector<size_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
}

// Sinks in the server's own orders (front pair, back pair, centre, LFE, ...);
// the stream hands out the sink's own speakers as Windows does: front pair,
// centre, LFE, back pair, front pair of centre, back centre, side pair. A
// sink without speaker positions keeps its own order.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PulseLayouts,
    ::testing::Values(
        LayoutCase{"surround21", {"front-left", "front-right", "lfe"}, {0, 1, 2}},
        LayoutCase{"quad", {"front-left", "front-right", "rear-left", "rear-right"}, {0, 1, 2, 3}},
        LayoutCase{"surround50", {"front-left", "front-right", "rear-left", "rear-right", "front-center"},
                   {0, 1, 3, 4, 2}},
        LayoutCase{"surround51",
                   {"front-left", "front-right", "rear-left", "rear-right", "front-center", "lfe"},
                   {0, 1, 4, 5, 2, 3}},
        LayoutCase{"surround61",
                   {"front-left", "front-right", "rear-left", "rear-right", "front-center", "lfe", "rear-center"},
                   {0, 1, 4, 5, 2, 3, 6}},
        LayoutCase{"surround71",
                   {"front-left", "front-right", "rear-left", "rear-right", "front-center", "lfe", "side-left",
                    "side-right"},
                   {0, 1, 4, 5, 2, 3, 6, 7}},
        LayoutCase{"surround71wide",
                   {"front-left", "front-right", "front-center", "lfe", "rear-left", "rear-right",
                    "front-left-of-center", "front-right-of-center"},
                   {0, 1, 2, 3, 4, 5, 6, 7}},
        LayoutCase{"aux2", aux_positions(2), own_slots(2)},
        LayoutCase{"aux16", aux_positions(16), own_slots(16)}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream on the default device that follows the default to a sink with
// other positions asks for that sink's positions: an aux sink's channels
// arrive in its own order instead of being dropped.
TEST_F(PulseLayer, FollowingTheDefaultTakesTheNewSinksPositions) {
    auto speakers = daemon_->load_null_sink("lm_follow_speakers", "Speakers");
    auto interface = daemon_->load_null_sink("lm_follow_aux", "Interface", 2, 48000, "float32le", "aux0,aux1");
    ASSERT_TRUE(speakers && interface) << daemon_->log();
    ASSERT_TRUE(daemon_->set_default_sink("lm_follow_speakers"));
    auto tone = daemon_->play_sine_on_channel("lm_follow_aux", "aux1", 440);
    ASSERT_TRUE(tone) << daemon_->log();
    auto device = pulse_host(daemon_->server())->default_output_device();
    ASSERT_TRUE(device);

    Collected got;
    auto stream = device->build_input_stream(
        {2, 48000}, std::function<void(std::span<const float>)>([&](auto s) { got.add(s, 1.0f); }),
        [](const StreamError&) {});
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    ASSERT_TRUE(got.wait_samples(2 * 4800, 10s)) << "no sound came";
    ASSERT_TRUE(daemon_->set_default_sink("lm_follow_aux"));

    constexpr size_t kWindow = 960;
    std::unique_lock lock(got.mutex);
    EXPECT_TRUE(got.changed.wait_for(lock, 10s, [&] {
        return level(got.samples, 2, kWindow, 0) < 1e-4f && level(got.samples, 2, kWindow, 1) > 0.3f;
    })) << "slot levels:" << levels(got.samples, 2, kWindow);
    lock.unlock();

    stream->reset();
    for (const auto& m : *tone) ASSERT_TRUE(daemon_->unload(m));
    ASSERT_TRUE(daemon_->unload(*interface));
    ASSERT_TRUE(daemon_->unload(*speakers));
}

// A stream on the default device made for another format than the default
// sink plays in (the default moved between its format being read and the
// stream being made) records nothing, and says so from its own thread.
TEST_F(PulseLayer, AStreamMadeForAnotherFormatThanTheDefaultsAsksToBeMadeAnew) {
    auto speakers = daemon_->load_null_sink("lm_format_speakers", "Speakers");
    ASSERT_TRUE(speakers) << daemon_->log();
    ASSERT_TRUE(daemon_->set_default_sink("lm_format_speakers"));
    auto tone = daemon_->play_sine("lm_format_speakers", 440);
    ASSERT_TRUE(tone);
    auto device = pulse_host(daemon_->server())->default_output_device();
    ASSERT_TRUE(device);

    Collected got;
    std::optional<StreamErrorKind> error;
    std::thread::id error_thread;
    auto stream = device->build_input_stream(
        {6, 44100}, std::function<void(std::span<const float>)>([&](auto s) { got.add(s, 1.0f); }),
        [&](const StreamError& e) {
            std::lock_guard lock(got.mutex);
            error = e.kind;
            error_thread = std::this_thread::get_id();
            got.changed.notify_all();
        });
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE((*stream)->play());
    {
        std::unique_lock lock(got.mutex);
        ASSERT_TRUE(got.changed.wait_for(lock, 5s, [&] { return error.has_value(); }));
        EXPECT_EQ(*error, StreamErrorKind::FormatChanged);
        EXPECT_NE(error_thread, std::this_thread::get_id());
    }
    // Past the server's start-up delay nothing came in the wrong format.
    std::this_thread::sleep_for(2500ms);
    {
        std::lock_guard lock(got.mutex);
        EXPECT_TRUE(got.samples.empty()) << got.samples.size() << " samples came";
    }
    stream->reset();
    ASSERT_TRUE(daemon_->unload(*tone));
    ASSERT_TRUE(daemon_->unload(*speakers));
}

// How a test's sound clients reach its server: found the usual way, as the
// share finds a person's server, or handed it, as most tests here hand it.
struct ReachCase {
    const char* name;
    bool found;
};

class PulseClientFiles : public PulseLayer, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(PulseClientFiles, TheTestServersClientsLeaveNothingInTheHomeOrTheTemporaryFolder) {
    // As for a person logged in without a runtime folder.
    ScratchFolders scratch(ScratchFolders::Home::Scratch);
    ASSERT_TRUE(daemon_->pactl({"info"})) << daemon_->log();
    {
        std::optional<testing::ServerForThisProcess> found;
        if (GetParam().found) found.emplace(*daemon_);
        auto devices = (GetParam().found ? pulse_host() : pulse_host(daemon_->server()))->devices();
        ASSERT_TRUE(devices) << devices.error();
    }
    EXPECT_EQ(ScratchFolders::left_in(scratch.home()), std::vector<std::string>{});
    EXPECT_EQ(ScratchFolders::left_in(scratch.temp()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Reached, PulseClientFiles,
                         ::testing::Values(ReachCase{"FoundThroughPulseServer", true},
                                           ReachCase{"HandedTheServer", false}),
                         [](const ::testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// What the process held before, a person's server or none, comes back.
TEST_F(PulseLayer, TheServerForThisProcessPutsBackTheClientsVariablesAsTheyWere) {
    const char* const names[] = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_COOKIE"};
    const std::string persons = "unix:/run/user/1000/pulse/native";
    for (const auto& server : {std::optional<std::string>(), std::optional<std::string>(persons)}) {
        if (server) setenv("PULSE_SERVER", server->c_str(), 1);
        std::vector<std::optional<std::string>> before;
        for (const char* name : names) before.push_back(variable(name));
        {
            testing::ServerForThisProcess found(*daemon_);
            EXPECT_EQ(variable("PULSE_SERVER"), daemon_->server());
        }
        std::vector<std::optional<std::string>> after;
        for (const char* name : names) after.push_back(variable(name));
        EXPECT_EQ(after, before) << "PULSE_SERVER was " << server.value_or("unset");
        unsetenv("PULSE_SERVER");
    }
}

TEST_F(PulseLayer, NoServerMeansNoDefaultAndAnEnumerationError) {
    auto host = pulse_host("unix:/nonexistent/lumaspire/native");
    EXPECT_FALSE(host->default_output_device());
    auto devices = host->devices();
    ASSERT_FALSE(devices);
    EXPECT_FALSE(devices.error().text.empty());
    // No server is no busy one.
    EXPECT_FALSE(devices.error().unanswered());
    EXPECT_FALSE(host->device_by_id("PulseAudio:sink:x"));
}

}  // namespace
}  // namespace platform::audio
