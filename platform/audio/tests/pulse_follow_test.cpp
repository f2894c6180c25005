// A loopback stream on the default device following the default as it
// changes, against a private server: where it records after changes close
// together, the streams it keeps after following, changes the server
// converts without a stream made anew, and play() while a follow is making
// the next stream.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/pulse.h"
#include "platform/audio/testing/stopping_relay.h"
#include "pulse/loopback_stream.h"
#include "pulse_layer.h"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

DataCallback collect_f32(Collected& got) {
    return std::function<void(std::span<const float>)>([&got](auto s) { got.add(s, 1.0f); });
}

ErrorCallback collect_errors(Collected& got) {
    return [&got](const StreamError& e) { got.add_error(e); };
}

// A stream that follows the default, f32 stereo at 48 kHz, playing.
std::unique_ptr<pulse::LoopbackStream> following_stream(const std::string& server, Collected& got) {
    auto built = pulse::LoopbackStream::build(server, std::nullopt, {2, 48000}, collect_f32(got), collect_errors(got));
    EXPECT_TRUE(built) << built.error();
    if (!built) return nullptr;
    auto played = (*built)->play();
    EXPECT_TRUE(played) << played.error();
    return std::move(*built);
}

class PulseFollow : public PulseLayer {
protected:
    // Whether the server's only recording reads `sink`'s monitor within `limit`.
    static bool records_from(const std::string& sink, std::chrono::milliseconds limit) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            auto sources = daemon_->recorded_sources();
            if (sources && *sources == std::vector<std::string>{sink + ".monitor"}) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    static std::string recording() {
        std::string out;
        for (const auto& s : daemon_->recorded_sources().value_or(std::vector<std::string>{})) out += " " + s;
        return out.empty() ? " nothing" : out;
    }

    void load_sinks(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            auto module = daemon_->load_null_sink(name, name);
            ASSERT_TRUE(module) << daemon_->log();
            modules_.push_back(*module);
        }
    }
    void TearDown() override {
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) EXPECT_TRUE(daemon_->unload(*it));
    }
    std::vector<std::string> modules_;
};

// Two changes of the default 0 to 1.5 ms apart, each from the sink recorded
// through a second one to a third: the stream ends on the third every time
// (a look-up under way when the second change comes is followed by another).
TEST_F(PulseFollow, TheLastOfTwoChangesCloseTogetherWins) {
    const std::vector<std::string> sinks{"lm_close_a", "lm_close_b", "lm_close_c"};
    load_sinks(sinks);
    ASSERT_TRUE(daemon_->set_default_sink(sinks[0]));
    Collected got;
    auto stream = following_stream(daemon_->server(), got);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(records_from(sinks[0], 5s)) << "recording" << recording();

    size_t current = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string& middle = sinks[(current + 1) % 3];
        const std::string& last = sinks[(current + 2) % 3];
        const auto gap = std::chrono::microseconds(i * 25);
        ASSERT_TRUE(daemon_->set_default_sinks(middle, last, gap));
        ASSERT_TRUE(records_from(last, 1s))
            << "changes " << gap.count() << " us apart, try " << i << ": recording" << recording() << ", not "
            << last << ".monitor";
        current = (current + 2) % 3;
    }
    std::lock_guard lock(got.mutex);
    for (const auto& e : got.errors) EXPECT_EQ(e.kind, StreamErrorKind::RouteChanged) << to_string(e);
}

// Each follow leaves a stream behind, which is released once the server has
// let it go: after many follows the object holds only the one recording.
TEST_F(PulseFollow, AStreamLeftByAFollowIsReleasedOnceTheServerLetsItGo) {
    const std::vector<std::string> sinks{"lm_left_a", "lm_left_b"};
    load_sinks(sinks);
    ASSERT_TRUE(daemon_->set_default_sink(sinks[0]));
    Collected got;
    auto stream = following_stream(daemon_->server(), got);
    ASSERT_TRUE(stream);
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(daemon_->set_default_sink(sinks[i % 2]));
        ASSERT_TRUE(records_from(sinks[i % 2], 2s)) << "follow " << i << ": recording" << recording();
    }
    size_t held = 0;
    for (auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
        held = stream->streams_held();
        if (held == 1) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(held, 1u) << "streams held after 20 follows";
}

// The default moves to a sink with the same channels and another rate or
// sample type: the stream follows it as it is (no call to be made anew),
// and the server converts the new sink's sound into the stream's format: a
// 440 Hz tone arrives as 440 Hz at the stream's 48 kHz.
struct ConvertedCase {
    const char* name;
    unsigned rate;
    const char* format;
};

class PulseFollowConverts : public PulseFollow, public ::testing::WithParamInterface<ConvertedCase> {};

// Rising zero crossings a second of the left channel over its last 0.2 s.
double left_frequency(const std::vector<float>& s) {
    const size_t frames = 9600;
    size_t rising = 0;
    for (size_t i = s.size() - 2 * frames + 2; i < s.size(); i += 2) rising += s[i - 2] < 0 && s[i] >= 0;
    return static_cast<double>(rising) / 0.2;
}

TEST_P(PulseFollowConverts, WithoutAStreamMadeAnew) {
    const auto& c = GetParam();
    const std::string first = std::string("lm_conv_from_") + c.name, next = std::string("lm_conv_to_") + c.name;
    load_sinks({first});
    auto module = daemon_->load_null_sink(next, "Next", 2, c.rate, c.format);
    ASSERT_TRUE(module) << daemon_->log();
    modules_.push_back(*module);
    auto tone = daemon_->play_sine(next, 440);
    ASSERT_TRUE(tone);
    modules_.push_back(*tone);
    ASSERT_TRUE(daemon_->set_default_sink(first));
    Collected got;
    auto stream = following_stream(daemon_->server(), got);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(records_from(first, 5s)) << "recording" << recording();

    ASSERT_TRUE(daemon_->set_default_sink(next));
    std::unique_lock lock(got.mutex);
    const bool heard = got.changed.wait_for(lock, 10s, [&] {
        const size_t from = got.samples.size() < 2 * 9600 ? 0 : got.samples.size() - 2 * 9600;
        bool sounding = false;
        for (size_t i = from; i < got.samples.size(); ++i) sounding = sounding || std::fabs(got.samples[i]) > 0.1f;
        return sounding && got.samples.size() >= 2 * 9600 && std::abs(left_frequency(got.samples) - 440) < 20;
    });
    std::string errors;
    for (const auto& e : got.errors) errors += " " + std::string(describe(e.kind));
    EXPECT_TRUE(heard) << "heard " << (got.samples.size() >= 2 * 9600 ? left_frequency(got.samples) : 0)
                       << " Hz; errors:" << errors;
    for (const auto& e : got.errors) EXPECT_EQ(e.kind, StreamErrorKind::RouteChanged) << describe(e.kind);
    lock.unlock();
    // The tone goes before its sink.
    std::swap(modules_[1], modules_[2]);
}

INSTANTIATE_TEST_SUITE_P(Sinks, PulseFollowConverts,
                         ::testing::Values(ConvertedCase{"rate44100", 44100, "float32le"},
                                           ConvertedCase{"s16", 48000, "s16le"},
                                           ConvertedCase{"rate96000_s24", 96000, "s24le"}),
                         [](const auto& info) { return std::string(info.param.name); });

// play() comes while a follow of the default is still making the next
// stream (the server holds its answer): it succeeds, and the next stream
// records once made.
TEST_F(PulseFollow, PlayWhileAFollowIsMakingTheNextStreamStartsThatStream) {
    const std::vector<std::string> sinks{"lm_made_a", "lm_made_b"};
    load_sinks(sinks);
    auto tone = daemon_->play_sine(sinks[1], 440);
    ASSERT_TRUE(tone);
    ASSERT_TRUE(daemon_->set_default_sink(sinks[0]));
    char pattern[] = "/tmp/lumaspire-made-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    // The first stream is made as usual; the server stops at the second.
    auto relay = testing::StoppingRelay::start(dir / "native", *daemon_, testing::pulse_command::kCreateRecordStream);
    ASSERT_TRUE(relay) << relay.error();
    (*relay)->pass_first(1);

    Collected got;
    auto built = pulse::LoopbackStream::build((*relay)->server(), std::nullopt, {2, 48000}, collect_f32(got),
                                              collect_errors(got));
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(daemon_->set_default_sink(sinks[1]));
    for (auto end = std::chrono::steady_clock::now() + 5s;
         !(*relay)->stopped() && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE((*relay)->stopped()) << "the follow made no stream";
    auto played = (*built)->play();
    (*relay)->release();
    EXPECT_TRUE(played) << played.error();
    EXPECT_TRUE(got.wait_samples(2 * 4800, 10s)) << "no sound came";
    built->reset();
    relay->reset();
    ASSERT_TRUE(daemon_->unload(*tone));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform::audio
