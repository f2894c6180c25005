// Sound servers that hang: every call of the layer gives up after the wait
// limit, with the timeout's text where it reports one, instead of waiting
// for as long as the server hangs. One server accepts connections and never
// answers (the connection's bound); a private PulseAudio daemon answers the
// connection and each step up to the one under test, and is then stopped
// (the bounds of the look-ups, of the stream becoming ready and of play()).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/pulse.h"
#include "platform/audio/testing/pulse_daemon.h"
#include "platform/audio/testing/silent_server.h"
#include "platform/audio/testing/stopping_relay.h"
#include "platform/audio/testing/timed_call.h"
#include "pulse/loopback_stream.h"
#include "pulse/queries.h"
#include "pulse_layer.h"
#include "test-support/scratch_folders.h"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;
using test_support::ScratchFolders;

// Each test's sound clients keep their files in its server's folder: a home
// and a temporary folder of the test's own are left as they were.
class HungServer : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumaspire-hung-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
        client_files_.emplace(dir_);
        auto started = testing::SilentServer::start(dir_ / "native");
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
    }
    void TearDown() override {
        server_.reset();
        client_files_.reset();
        std::filesystem::remove_all(dir_);
        EXPECT_EQ(ScratchFolders::left_in(scratch_.home()), std::vector<std::string>{});
        EXPECT_EQ(ScratchFolders::left_in(scratch_.temp()), std::vector<std::string>{});
    }

    // How long the call took; the server is closed after 5 s to end it.
    std::chrono::milliseconds timed(const std::function<void()>& call) { return server_->time_call(call, 5s); }

    ScratchFolders scratch_{ScratchFolders::Home::Scratch};
    std::filesystem::path dir_;
    std::optional<testing::ClientFilesIn> client_files_;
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
    // The server didn't say there is no default device: it didn't answer.
    ASSERT_TRUE(device);
    EXPECT_EQ(device->data_flow(), DataFlow::Render);
    EXPECT_EQ(device->default_output_config(), std::unexpected(Error::no_answer()));
    EXPECT_EQ(device->id(), std::unexpected(Error::no_answer()));
    Result<std::vector<std::shared_ptr<Device>>> devices;
    expect_bounded(timed([&] { devices = host->devices(); }), "devices");
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error(), Error::no_answer());
    expect_bounded(timed([&] { device = host->device_by_id("PulseAudio:sink:speakers"); }), "device by id");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->data_flow(), DataFlow::Render);
    EXPECT_EQ(device->default_output_config(), std::unexpected(Error::no_answer()));
    EXPECT_GE(server_->accepted(), 3u);
}

TEST_F(HungServer, QuestionsGiveUpAfterTheWaitLimit) {
    const std::string server = server_->server();
    Result<std::optional<std::string>> default_sink;
    expect_bounded(timed([&] { default_sink = pulse::query_default_sink(server); }),
                   "default sink");
    EXPECT_EQ(default_sink, std::unexpected(Error::no_answer()));
    Result<std::optional<pulse::SinkInfo>> sink;
    expect_bounded(timed([&] { sink = pulse::query_sink(server, "speakers"); }), "sink");
    ASSERT_FALSE(sink);
    EXPECT_EQ(sink.error(), Error::no_answer());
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
        EXPECT_EQ(stream.error(), Error::no_answer());
    }
}

// A private daemon with one sink; each case puts a relay in front of it
// that stops it just before the request of the step under test.
class StoppedServer : public PulseLayer {
protected:
    static void SetUpTestSuite() {
        PulseLayer::SetUpTestSuite();
        ASSERT_TRUE(daemon_);
        ASSERT_TRUE(daemon_->load_null_sink("lm_stop", "Stopped speakers")) << daemon_->log();
        ASSERT_TRUE(daemon_->set_default_sink("lm_stop"));
    }

    void SetUp() override {
        char pattern[] = "/tmp/lumaspire-stop-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override {
        relay_.reset();  // the daemon goes on
        std::filesystem::remove_all(dir_);
    }

    // The server to hand the layer: the daemon, stopped before `command`.
    std::string stop_before(uint32_t command) {
        auto started = testing::StoppingRelay::start(dir_ / "native", *daemon_, command);
        EXPECT_TRUE(started) << started.error();
        if (!started) return {};
        relay_ = std::move(*started);
        return relay_->server();
    }

    // How long the call took; after 5 s the daemon goes on, so that a call
    // without a bound ends too.
    std::chrono::milliseconds timed(const std::function<void()>& call) {
        return testing::time_call(call, 5s, [this] { relay_->release(); });
    }

    std::filesystem::path dir_;
    std::unique_ptr<testing::StoppingRelay> relay_;
};

DataCallback ignore_samples() { return std::function<void(std::span<const float>)>([](auto) {}); }

Result<void> build_stream(const std::string& server, std::optional<std::string> sink) {
    auto stream = pulse::LoopbackStream::build(server, std::move(sink), {2, 48000}, ignore_samples(),
                                               [](const StreamError&) {});
    if (!stream) return std::unexpected(stream.error());
    return {};
}

struct StoppedStep {
    const char* name;
    uint32_t stop_before;
    std::function<Result<void>(const std::string& server)> call;
};

template <typename T>
Result<void> without_value(const Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

const StoppedStep kStoppedSteps[] = {
    {"the default sink question", testing::pulse_command::kGetServerInfo,
     [](const std::string& server) { return without_value(pulse::query_default_sink(server)); }},
    {"the sink question", testing::pulse_command::kGetSinkInfo,
     [](const std::string& server) { return without_value(pulse::query_sink(server, "lm_stop")); }},
    {"the sink list", testing::pulse_command::kGetSinkInfoList,
     [](const std::string& server) { return without_value(pulse::query_everything(server)); }},
    {"the stream's default sink look-up", testing::pulse_command::kGetServerInfo,
     [](const std::string& server) { return build_stream(server, std::nullopt); }},
    {"the stream's sink look-up", testing::pulse_command::kGetSinkInfo,
     [](const std::string& server) { return build_stream(server, "lm_stop"); }},
    {"the stream becoming ready", testing::pulse_command::kCreateRecordStream,
     [](const std::string& server) { return build_stream(server, "lm_stop"); }},
};

TEST_F(StoppedServer, EachStepGivesUpAfterTheWaitLimit) {
    for (const auto& step : kStoppedSteps) {
        SCOPED_TRACE(step.name);
        const std::string server = stop_before(step.stop_before);
        ASSERT_FALSE(server.empty());
        Result<void> result;
        expect_bounded(timed([&] { result = step.call(server); }), step.name);
        EXPECT_TRUE(relay_->stopped());
        EXPECT_EQ(result ? Error("done") : result.error(), Error::no_answer());
        relay_.reset();
    }
}

TEST_F(StoppedServer, PlayGivesUpAfterTheWaitLimit) {
    const std::string server = stop_before(testing::pulse_command::kCorkRecordStream);
    ASSERT_FALSE(server.empty());
    auto stream = pulse::LoopbackStream::build(server, "lm_stop", {2, 48000}, ignore_samples(),
                                               [](const StreamError&) {});
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_FALSE(relay_->stopped());
    Result<void> played;
    expect_bounded(timed([&] { played = (*stream)->play(); }), "play");
    EXPECT_TRUE(relay_->stopped());
    EXPECT_EQ(played ? Error("done") : played.error(), Error::no_answer());
    relay_->release();
}

// The server takes the request of the step under test and, instead of
// answering, sends events without a pause (a busy server, or one gone
// wrong): the step is still given up once its time and the few rounds that
// read what has arrived after it are over, however much keeps arriving.
TEST_F(StoppedServer, AServerThatKeepsTalkingWithoutAnsweringIsGivenUp) {
    for (const auto& step : kStoppedSteps) {
        SCOPED_TRACE(step.name);
        const std::string server = stop_before(step.stop_before);
        ASSERT_FALSE(server.empty());
        relay_->flood_client();
        Result<void> result;
        expect_bounded(timed([&] { result = step.call(server); }), step.name);
        EXPECT_TRUE(relay_->stopped());
        EXPECT_EQ(result ? Error("done") : result.error(), Error::no_answer());
        relay_.reset();
    }
}

// Runs the pulse_call program (one call of the layer) in a process of its
// own and returns what it printed: "done" or the call's error. `started`
// gets the process before the call begins. A process that hasn't ended
// within 20 s is killed.
std::string call_in_process(const std::vector<std::string>& args, const std::function<void(pid_t)>& started) {
    int go[2], out[2];
    if (pipe2(go, O_CLOEXEC) != 0) return "no pipe";
    if (pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    std::vector<std::string> argv{PULSE_CALL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv;
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(1);
        dup2(out[1], STDOUT_FILENO);
        execv(c_argv[0], c_argv.data());
        _exit(127);
    }
    close(go[0]);
    close(out[1]);
    started(child);
    (void)!write(go[1], "g", 1);
    std::string text;
    pollfd fd{out[0], POLLIN, 0};
    while (poll(&fd, 1, 20000) > 0) {
        char buffer[256];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    kill(child, SIGCONT);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(go[1]);
    close(out[0]);
    return text;
}

struct LateStep {
    const char* name;
    uint32_t stop_at;
    const char* call;
};

const LateStep kLateSteps[] = {
    {"the sink question", testing::pulse_command::kGetSinkInfo, "sink-question"},
    {"the stream's sink look-up", testing::pulse_command::kGetSinkInfo, "stream"},
    {"the stream becoming ready", testing::pulse_command::kCreateRecordStream, "stream"},
    {"play", testing::pulse_command::kCorkRecordStream, "play"},
};

// The client is stopped as its request leaves and goes on twice the wait
// limit later, with the answer waiting: a busy machine that ran the client
// late. The server answered at once, so the step is not given up.
TEST_F(StoppedServer, AnAnswerThatCameInTimeIsReadWhenTheClientRunsLate) {
    for (const auto& step : kLateSteps) {
        SCOPED_TRACE(step.name);
        const std::string server = stop_before(step.stop_at);
        ASSERT_FALSE(server.empty());
        const std::string text =
            call_in_process({step.call, server, "lm_stop"},
                            [&](pid_t client) { relay_->hold_client(client, 2 * kServerWaitLimit); });
        EXPECT_TRUE(relay_->stopped());
        EXPECT_EQ(text, "done");
        relay_.reset();
    }
}

}  // namespace
}  // namespace platform::audio
