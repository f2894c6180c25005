// A sound server that accepts connections and never answers: every call of
// the layer gives up after the wait limit, with the timeout's text where it
// reports one, instead of waiting for as long as the server hangs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/audio/pulse.h"
#include "platform/audio/testing/silent_server.h"
#include "pulse/loopback_stream.h"
#include "pulse/queries.h"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

class HungServer : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumaspire-hung-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
        auto started = testing::SilentServer::start(dir_ / "native");
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
    }
    void TearDown() override {
        server_.reset();
        std::filesystem::remove_all(dir_);
    }

    // How long the call took; the server is closed after 5 s to end it.
    std::chrono::milliseconds timed(const std::function<void()>& call) { return server_->time_call(call, 5s); }

    std::filesystem::path dir_;
    std::unique_ptr<testing::SilentServer> server_;
};

// Each call waits the whole limit (the server took the connection) and no
// more than a little beyond it.
void expect_bounded(std::chrono::milliseconds took, const char* what) {
    EXPECT_GE(took, kServerWaitLimit - 5ms) << what;
    EXPECT_LT(took, kServerWaitLimit + 750ms) << what;
}

TEST_F(HungServer, HostCallsGiveUpAfterTheWaitLimit) {
    auto host = pulse_host(server_->server());
    std::shared_ptr<Device> device;
    expect_bounded(timed([&] { device = host->default_output_device(); }), "default device");
    EXPECT_FALSE(device);
    Result<std::vector<std::shared_ptr<Device>>> devices;
    expect_bounded(timed([&] { devices = host->devices(); }), "devices");
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error(), kServerTimeoutText);
    expect_bounded(timed([&] { device = host->device_by_id("PulseAudio:sink:speakers"); }), "device by id");
    EXPECT_FALSE(device);
    EXPECT_GE(server_->accepted(), 3u);
}

TEST_F(HungServer, QuestionsGiveUpAfterTheWaitLimit) {
    const std::string server = server_->server();
    Result<std::optional<std::string>> default_sink;
    expect_bounded(timed([&] { default_sink = pulse::query_default_sink(server); }),
                   "default sink");
    EXPECT_EQ(default_sink, std::unexpected(std::string(kServerTimeoutText)));
    Result<std::optional<pulse::SinkInfo>> sink;
    expect_bounded(timed([&] { sink = pulse::query_sink(server, "speakers"); }), "sink");
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error(), kServerTimeoutText);
}

TEST_F(HungServer, BuildingAStreamGivesUpAfterTheWaitLimit) {
    for (std::optional<std::string> sink : {std::optional<std::string>("speakers"), std::optional<std::string>()}) {
        Result<std::unique_ptr<pulse::LoopbackStream>> stream;
        expect_bounded(timed([&] {
                           stream = pulse::LoopbackStream::build(
                               server_->server(), sink, {2, 48000},
                               std::function<void(std::span<const float>)>([](auto) {}), [](const StreamError&) {});
                       }),
                       sink ? "stream on a chosen sink" : "stream on the default sink");
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error(), kServerTimeoutText);
    }
}

}  // namespace
}  // namespace platform::audio
