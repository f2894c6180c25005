// Whole shares from the share program to the test room program, whose real
// receiver (the display page in headless Chromium, or aiortc) reports what
// it decoded. Judged by ratios of what was sent, so that a loaded machine
// does not turn them red.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <platform/sysinfo/system_info.h>
#include <process/child.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dxgi/testing/wayland_desktop.h"
#include "platform/dxgi/testing/xvfb.h"
#include "test-support/private_network.h"
#include "test-support/process.h"
#include "test-support/text.h"

namespace {

using namespace std::chrono_literals;
using process::Child;
using test_support::read_text;

// The room program, listening on loopback.
class Room {
public:
    Room(const std::filesystem::path& dir, std::vector<std::string> args, bool page)
        : log_(dir / "room.log"), result_(dir / "result.json") {
        std::vector<std::string> argv{LUMASPIRE_ROOM_PROGRAM, "--port", "0", "--code", "123456", "--result",
                                      result_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        child_.emplace(argv, true, log_);
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            auto line = child_->read_line(1s);
            if (line && line->starts_with("listening on ")) address_ = line->substr(13);
            if (line && line->starts_with("display ")) display_ = line->substr(8);
            if (!address_.empty() && (!page || !display_.empty())) break;
        }
        // The display page must be open before the client offers.
        if (page) wait_for_log("showing the code", 60s);
    }
    ~Room() {
        if (child_) child_->interrupt(20s);
    }

    const std::string& address() const { return address_; }
    // The display page's address ("http://127.0.0.1:port/"), with the page.
    const std::string& display() const { return display_; }
    std::string log() const { return read_text(log_); }
    bool wait_for_log(const std::string& text, std::chrono::seconds within) const {
        for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms)) {
            if (log().find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Ends the room (which writes the result) and reads the result. aiortc's
    // result waits up to 20 s for its decoder to catch up with what arrived.
    nlohmann::json finish() {
        child_->interrupt(60s);
        child_.reset();
        return nlohmann::json::parse(read_text(result_), nullptr, false);
    }

private:
    std::filesystem::path log_;
    std::filesystem::path result_;
    std::optional<Child> child_;
    std::string address_;
    std::string display_;
};

struct Share {
    int status = -1;
    std::string log;
};

std::vector<std::string> share_argv(const Room& room, std::vector<std::string> args, std::string display = {}) {
    std::vector<std::string> argv{LUMASPIRE_SHARE_PROGRAM, room.address(), "--code", "123 456"};
    if (!display.empty()) argv.insert(argv.begin(), {"env", "DISPLAY=" + display});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs a share to its end.
Share run_share(const std::filesystem::path& dir, const Room& room, std::vector<std::string> args,
                std::string display = {}) {
    Child child(share_argv(room, std::move(args), std::move(display)), false, dir / "share.log");
    Share share;
    share.status = child.wait(180s).value_or(-1);
    share.log = read_text(dir / "share.log");
    return share;
}

struct Stats {
    std::string size;
    double fps = 0;
    double kbps = 0;
    uint64_t keyframes = 0;
    uint64_t requests = 0;
    uint64_t ignored = 0;
    uint64_t retransmits = 0;
    uint64_t dropped = 0;
};

const std::regex kStatsLine(
    R"(\[ *\d+\.\d\ds\] stats: (\d+x\d+|-) fps=(\d+\.\d)( video-track \d+x\d+ fps=\d+\.\d encode avg=\d+\.\dms)? )"
    R"(kbps=(\d+) keyframes=(\d+) \(repeated (\d+)\) requests=(\d+) \(ignored (\d+)\) encode avg=\d+\.\dms )"
    R"(retransmits=(\d+) dropped=(\d+) cpu=\d+\.\d% of one core( ladder step \d)?(; audio \d+ frames captured, )"
    R"(\d+ sent, \d+ kbps( \[.*\])?)?)");

// Every statistics line of the log; a line that begins like one but does
// not match the whole form fails the test.
std::vector<Stats> stats_lines(const std::string& log) {
    std::vector<Stats> all;
    size_t at = 0;
    while ((at = log.find("stats: ", at)) != std::string::npos) {
        const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(start, end - start);
        at = end;
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kStatsLine)) << line;
        if (m.empty()) continue;
        all.push_back(Stats{m[1], std::stod(m[2]), std::stod(m[4]), std::stoull(m[5]), std::stoull(m[7]),
                            std::stoull(m[8]), std::stoull(m[9]), std::stoull(m[10])});
    }
    return all;
}

double frames_sent(const std::vector<Stats>& stats) {
    double frames = 0;
    for (const Stats& s : stats) frames += s.fps * 10;
    return frames;
}

size_t position(const std::string& log, const std::string& text) {
    return log.find(text);
}

// Built with ThreadSanitizer, the share program's own code (capture,
// conversion, the loop) runs several times slower and can't keep its frame
// rate: that build checks its threads, the others its rates.
#ifdef __SANITIZE_THREAD__
constexpr bool kJudgesRates = false;
#else
constexpr bool kJudgesRates = true;
#endif

TEST(Share, ScrollToChromiumDecodesWhatIsSentAtTheTargetRate) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    test_support::TempDir dir;
    Room room(dir.path, {"--receiver", "page", "--headless-display"}, true);
    ASSERT_FALSE(room.address().empty()) << room.log();
    // 21 s: two whole statistics periods before the time is up.
    auto machine = platform::sysinfo::linux_system_info();
    machine->refresh_cpu();
    Share share = run_share(dir.path, room, {"--source", "synthetic", "--scenario", "scroll", "--seconds", "21"});
    machine->refresh_cpu();
    EXPECT_EQ(share.status, 0) << share.log;
    EXPECT_NE(position(share.log, "media connected; sharing"), std::string::npos) << share.log;
    const auto stats = stats_lines(share.log);
    ASSERT_EQ(stats.size(), 2u) << share.log;
    const auto result = room.finish();
    ASSERT_TRUE(result.is_object()) << room.log();
    SCOPED_TRACE(result.dump());
    // The room's own status line is well formed too.
    EXPECT_TRUE(std::regex_search(result.value("status_line", ""),
                                  std::regex(R"(^VP8 \d+x\d+ \d+\.\d fps \d+ kbps, \d+ packets lost)")));
    EXPECT_GE(result.value("frames_decoded", 0.0), 0.8 * frames_sent(stats));
    EXPECT_EQ(std::to_string(result.value("width", 0)) + "x" + std::to_string(result.value("height", 0)),
              stats.back().size);
    // The frame rate and the delivered rate over the run (its periods alike
    // long). The scroll changes every frame, so the loop sends every frame it
    // is timed for, 15 a second, and libvpx holds the default 3000 kbps at
    // whatever speed it runs. Both are judged against what was asked
    // whenever the machine left half a core unused, whatever frame rate the
    // share reached: a machine without one starves every part of the share
    // (and the room's browser) alike.
    double kbps = 0, fps = 0;
    for (size_t i = 0; i < stats.size(); ++i) {
        kbps += stats[i].kbps / static_cast<double>(stats.size());
        fps += stats[i].fps / static_cast<double>(stats.size());
        RecordProperty("period_" + std::to_string(i + 1) + "_kbps", std::to_string(stats[i].kbps));
        RecordProperty("period_" + std::to_string(i + 1) + "_fps", std::to_string(stats[i].fps));
    }
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    const double spare_cores = cores * (100.0 - machine->global_cpu_usage()) / 100.0;
    RecordProperty("spare_cores", std::to_string(spare_cores));
    if (kJudgesRates && spare_cores >= 0.5) {
        EXPECT_GE(fps, 15 * 0.8) << share.log;
        EXPECT_NEAR(kbps, 3000, 3000 * 0.15) << share.log;
    }
    // On a busy machine libvpx's own speed choice overspends and the encoder
    // pins a fixed speed. When that came within the first period, the second
    // runs wholly at the pinned speed: it must keep the frame rate the loop
    // reached before, at any load.
    const size_t pinned = position(share.log, "speed pinned");
    if (pinned < position(share.log, "stats: ")) {
        EXPECT_GE(stats[1].fps, 0.8 * stats[0].fps) << share.log;
    }
}

TEST(Share, AiortcWithDropsRepairsAndCountsKeyframeRequestsInsideTheHold) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    test_support::TempDir dir;
    // A small view keeps every frame within what aiortc's jitter buffer holds;
    // its one keyframe request comes right after the first keyframe.
    Room room(dir.path, {"--receiver", "aiortc", "--view", "640x360", "--pli-after", "1"}, false);
    ASSERT_FALSE(room.address().empty()) << room.log();
    Share share = run_share(dir.path, room,
                            {"--source", "synthetic", "--scenario", "scroll", "--drop-pct", "5", "--seconds", "21"});
    EXPECT_EQ(share.status, 0) << share.log;
    const auto stats = stats_lines(share.log);
    ASSERT_EQ(stats.size(), 2u) << share.log;
    const auto result = room.finish();
    ASSERT_TRUE(result.is_object()) << room.log();
    SCOPED_TRACE(result.dump());
    uint64_t retransmits = 0, dropped = 0, requests = 0, ignored = 0;
    for (const Stats& s : stats) {
        retransmits += s.retransmits;
        dropped += s.dropped;
        requests += s.requests;
        ignored += s.ignored;
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_GT(retransmits, 0u);
    EXPECT_GT(result.value("nacks", 0), 0);
    // The room's log says how long aiortc's decoder took to catch up.
    EXPECT_GE(result.value("frames_decoded", 0.0), 0.8 * frames_sent(stats)) << room.log();
    EXPECT_EQ(stats.back().size, "576x360");  // 2880 x 1800 fitted into the view
    EXPECT_EQ(result.value("width", 0), 576);
    EXPECT_GE(requests, 1u);
    EXPECT_GE(ignored, 1u);
}

TEST(Share, StopTellsTheRoomNotSharingBeforeByeAndTheDeadlineDoesNot) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    test_support::TempDir dir;
    Room room(dir.path, {"--receiver", "aiortc", "--view", "640x360"}, false);
    ASSERT_FALSE(room.address().empty()) << room.log();
    {
        Child child(share_argv(room, {"--source", "synthetic", "--scenario", "static"}), false, dir.path / "stop.log");
        ASSERT_TRUE(room.wait_for_log("state sharing", 60s)) << room.log();
        EXPECT_EQ(child.interrupt(30s), std::optional<int>(0)) << read_text(dir.path / "stop.log");
    }
    const std::string stop_log = read_text(dir.path / "stop.log");
    EXPECT_NE(position(stop_log, "stopping"), std::string::npos) << stop_log;
    ASSERT_TRUE(room.wait_for_log("the client said bye", 10s)) << room.log();
    std::string log = room.log();
    ASSERT_NE(position(log, "state not_sharing"), std::string::npos) << log;
    EXPECT_LT(position(log, "state not_sharing"), position(log, "the client said bye")) << log;

    Share timed = run_share(dir.path, room, {"--source", "synthetic", "--scenario", "static", "--seconds", "3"});
    EXPECT_EQ(timed.status, 0) << timed.log;
    EXPECT_NE(position(timed.log, "time's up"), std::string::npos) << timed.log;
    ASSERT_TRUE(room.wait_for_log("client 2: the client said bye", 10s)) << room.log();
    log = room.log();
    EXPECT_EQ(log.find("client 2: state not_sharing"), std::string::npos) << log;
}

// A Stop in each phase of a share: the room hears the client's bye, and the
// share says it stopped. While the room holds its pake_ok the client is
// still pairing when the Stop comes: a room that answers within a second
// still hears bye, after the session has returned; one that holds on longer
// sees the client close the connection before it has paired, and the share
// says it stopped before the room answered.
struct StopCase {
    std::string phase;
    std::vector<std::string> room_args;
    std::string room_line;  // the room's log line that says the share is in the phase
    std::string last_line;  // the share's
    std::string room_end;   // the room's log line on how the client left
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.phase; }

class StopDuring : public testing::TestWithParam<StopCase> {};

TEST_P(StopDuring, TheRoomHearsTheClientLeaveAndTheShareSaysStopped) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    const StopCase& c = GetParam();
    test_support::TempDir dir;
    Room room(dir.path, c.room_args, false);
    ASSERT_FALSE(room.address().empty()) << room.log();
    {
        Child child(share_argv(room, {"--source", "synthetic", "--scenario", "static"}), false, dir.path / "share.log");
        ASSERT_TRUE(room.wait_for_log(c.room_line, 60s)) << room.log();
        EXPECT_EQ(child.interrupt(30s), std::optional<int>(0)) << read_text(dir.path / "share.log");
    }
    const std::string log = read_text(dir.path / "share.log");
    ASSERT_FALSE(log.empty());
    const std::string last = log.substr(log.find_last_of('\n', log.size() - 2) + 1);
    EXPECT_TRUE(last.ends_with("] " + c.last_line + "\n")) << log;
    EXPECT_TRUE(room.wait_for_log(c.room_end, 10s)) << room.log();
    if (c.last_line != "stopped") {
        EXPECT_EQ(position(room.log(), "client 1: paired"), std::string::npos) << room.log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Share, StopDuring,
    testing::Values(StopCase{"pairing", {"--receiver", "none", "--pairing-hold-ms", "500"},
                             "client 1: holding the pairing", "stopped", "client 1: the client said bye"},
                    StopCase{"a_long_pairing", {"--receiver", "none", "--pairing-hold-ms", "3000"},
                             "client 1: holding the pairing", "stopped before the room answered",
                             "client 1: the client closed the connection during the pairing"},
                    // No receiver: the offer is never answered.
                    StopCase{"media_set_up", {"--receiver", "none"}, "client 1: offer received", "stopped",
                             "client 1: the client said bye"},
                    StopCase{"sharing", {"--receiver", "aiortc", "--view", "640x360"}, "client 1: state sharing",
                             "stopped", "client 1: the client said bye"}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.phase; });

TEST(Share, TheRoomsByeEndsTheShareWithTheRoomsReason) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    test_support::TempDir dir;
    Room room(dir.path, {"--receiver", "aiortc", "--view", "640x360", "--bye-after", "3"}, false);
    ASSERT_FALSE(room.address().empty()) << room.log();
    // The share's own time would run out long after the room's bye.
    Share share = run_share(dir.path, room, {"--source", "synthetic", "--scenario", "static", "--seconds", "120"});
    EXPECT_EQ(share.status, 0) << share.log;
    EXPECT_NE(position(share.log, "media connected; sharing"), std::string::npos) << share.log;
    // The session's end, in the room's words, is the share's last line.
    const std::string last = share.log.substr(share.log.find_last_of('\n', share.log.size() - 2) + 1);
    EXPECT_TRUE(last.ends_with("the room ended the session\n")) << share.log;
    EXPECT_EQ(position(share.log, "time's up"), std::string::npos) << share.log;
    ASSERT_TRUE(room.wait_for_log("client 1: the room said bye", 10s)) << room.log();
    // No bye comes back, and no not-sharing state either.
    const std::string log = room.log();
    EXPECT_EQ(position(log, "the client said bye"), std::string::npos) << log;
    EXPECT_EQ(position(log, "state not_sharing"), std::string::npos) << log;
}

// The synthetic source shares with the test tone: the room hears it.
TEST(Share, SoundReachesTheRoomAsOpusWithTheTonesEnergy) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    test_support::TempDir dir;
    Room room(dir.path, {"--receiver", "aiortc", "--view", "640x360", "--audio"}, false);
    ASSERT_FALSE(room.address().empty()) << room.log();
    Share share = run_share(dir.path, room, {"--source", "synthetic", "--scenario", "static", "--seconds", "12"});
    EXPECT_EQ(share.status, 0) << share.log;
    EXPECT_NE(position(share.log, "audio on: test tone"), std::string::npos) << share.log;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(share.log, m, std::regex(R"(; audio \d+ frames captured, (\d+) sent)"))) << share.log;
    const double sent = std::stod(m[1]);
    EXPECT_GT(sent, 0) << share.log;
    const auto result = room.finish();
    ASSERT_TRUE(result.is_object()) << room.log();
    SCOPED_TRACE(result.dump());
    const auto audio = result.value("audio", nlohmann::json::object());
    EXPECT_EQ(audio.value("codec", ""), "opus");
    // The first 10 s of packets, against everything the room heard in 12 s.
    EXPECT_GE(audio.value("packets", 0.0), 0.8 * sent);
    EXPECT_GT(result.value("audio_energy", 0.0), 0.001);
}

TEST(Share, VideoModeBSendsTheVideoBoxOnTheSecondTrack) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    test_support::TempDir dir;
    Room room(dir.path, {"--receiver", "page", "--headless-display", "--tracks", "2"}, true);
    ASSERT_FALSE(room.address().empty()) << room.log();
    Share share = run_share(dir.path, room,
                            {"--source", "synthetic", "--scenario", "mixed", "--video-mode", "b", "--seconds", "21"});
    EXPECT_EQ(share.status, 0) << share.log;
    EXPECT_NE(position(share.log, "video region "), std::string::npos) << share.log;
    const auto stats = stats_lines(share.log);
    const auto result = room.finish();
    ASSERT_TRUE(result.is_object()) << room.log();
    SCOPED_TRACE(result.dump());
    EXPECT_NE(room.log().find("video region"), std::string::npos);
    ASSERT_GE(result["tracks"].size(), 2u);
    EXPECT_GT(result["tracks"][1].value("frames_decoded", 0), 0);
    EXPECT_FALSE(stats.empty());
    EXPECT_NE(share.log.find(" video-track "), std::string::npos) << share.log;
}

TEST(Share, NativeScreenOnAPrivateXServerReachesTheRoom) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    test_support::TempDir dir;
    auto xvfb = platform::dxgi::testing::Xvfb::start({640, 480, 24});
    ASSERT_TRUE(xvfb) << xvfb.error();
    Room room(dir.path, {"--receiver", "aiortc", "--view", "640x480"}, false);
    ASSERT_FALSE(room.address().empty()) << room.log();
    // A square moving across the screen at about 15 steps a second.
    std::atomic<bool> done = false;
    std::thread painter([&] {
        for (uint32_t i = 0; !done; ++i) {
            (*xvfb)->fill_rect(0, 180, 640, 120, 0x203040);
            (*xvfb)->fill_rect(static_cast<int>((i * 8) % 560), 200, 80, 80, 0xffcc00);
            std::this_thread::sleep_for(66ms);
        }
    });
    Share share = run_share(dir.path, room, {"--source", "native", "--convert", "cpu", "--seconds", "12"},
                            (*xvfb)->display());
    done = true;
    painter.join();
    EXPECT_EQ(share.status, 0) << share.log;
    EXPECT_NE(position(share.log, "capturing DXGI desktop duplication: "), std::string::npos) << share.log;
    const auto stats = stats_lines(share.log);
    ASSERT_EQ(stats.size(), 1u) << share.log;
    const auto result = room.finish();
    ASSERT_TRUE(result.is_object()) << room.log();
    SCOPED_TRACE(result.dump());
    EXPECT_EQ(stats[0].size, "640x480");
    EXPECT_GT(stats[0].fps, 1.0);  // the square moved, so frames went out
    EXPECT_GE(result.value("frames_decoded", 0.0), 0.8 * frames_sent(stats));
    EXPECT_EQ(result.value("width", 0), 640);
}

// A page of the room's display ("status", "snapshot.png"); none on failure.
std::optional<std::string> fetch(const Room& room, const std::string& page) {
    // "http://127.0.0.1:port/"
    const std::string& url = room.display();
    const auto host_end = url.find('/', 7);
    httplib::Client http(url.substr(0, host_end));
    http.set_read_timeout(20s);  // the room waits up to 15 s for the page's picture
    auto response = http.Get(url.substr(host_end) + page);
    if (!response || response->status != 200) return std::nullopt;
    return response->body;
}

// Frames the room's page has decoded so far.
int frames_decoded(const Room& room) {
    const auto status = fetch(room, "status");
    if (!status) return 0;
    const auto json = nlohmann::json::parse(*status, nullptr, false);
    if (!json.is_object()) return 0;
    return json.value("result", nlohmann::json::object()).value("frames_decoded", 0);
}

// The mean colour (0xRRGGBB) of the middle of the room's display, from the
// page's own picture of itself, read through ffmpeg; none when unreadable.
std::optional<uint32_t> display_colour(const std::filesystem::path& dir, const Room& room) {
    const auto raw = dir / "display.rgb";
    const auto png = fetch(room, "snapshot.png");
    if (!png) return std::nullopt;
    std::ofstream(dir / "display.png", std::ios::binary) << *png;
    if (test_support::run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i",
                                   (dir / "display.png").string(), "-vf", "scale=16:9:flags=area,format=rgb24",
                                   "-f", "rawvideo", raw.string()}) != 0)
        return std::nullopt;
    const std::string bytes = read_text(raw);
    if (bytes.size() != 16 * 9 * 3) return std::nullopt;
    uint32_t sum[3] = {};
    int count = 0;
    for (int y = 3; y < 6; ++y) {
        for (int x = 5; x < 11; ++x, ++count) {
            for (int c = 0; c < 3; ++c) sum[c] += static_cast<unsigned char>(bytes[(y * 16 + x) * 3 + c]);
        }
    }
    return (sum[0] / count) << 16 | (sum[1] / count) << 8 | sum[2] / count;
}

// What a client of the desktop needs, and the X server beside it.
std::vector<std::string> wayland_share_argv(const Room& room, std::vector<std::string> args,
                                            const platform::dxgi::testing::WaylandDesktop& desktop,
                                            const std::string& x_display, const std::filesystem::path& config) {
    std::vector<std::string> argv = share_argv(room, std::move(args));
    std::vector<std::string> env{"env", "DISPLAY=" + x_display, "XDG_CONFIG_HOME=" + config.string()};
    for (const auto& [name, value] : desktop.environment()) env.push_back(name + "=" + value);
    argv.insert(argv.begin(), env.begin(), env.end());
    return argv;
}

// A Wayland desktop beside an X server whose screen (XWayland's, to a
// program that asks X11) shows something else: the share goes through the
// screen-cast portal and the room shows the Wayland screen. sway's chooser
// answers; GNOME's dialog is skipped by a token planted for it, kept where
// the client keeps its own.
struct WaylandCase {
    platform::dxgi::testing::WaylandDesktop::Compositor compositor;
    const char* name;
};

class WaylandShare : public ::testing::TestWithParam<WaylandCase> {};

TEST_P(WaylandShare, TheRoomShowsTheWaylandScreenNotTheXServers) {
    using platform::dxgi::testing::WaylandDesktop;
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    test_support::TempDir dir;
    constexpr uint32_t kWayland = 0x20c040, kX11 = 0xe02010;
    auto xvfb = platform::dxgi::testing::Xvfb::start({640, 480, 24});
    ASSERT_TRUE(xvfb) << xvfb.error();
    ASSERT_TRUE((*xvfb)->fill_rect(0, 0, 640, 480, kX11));
    auto desktop = WaylandDesktop::start({.compositor = GetParam().compositor});
    ASSERT_TRUE(desktop) << desktop.error();
    auto shown = (*desktop)->show_painter(kWayland);
    ASSERT_TRUE(shown) << shown.error();
    const auto config = dir.path / "config";
    if (GetParam().compositor == WaylandDesktop::Compositor::Gnome) {
        auto token = (*desktop)->plant_restore_token();
        ASSERT_TRUE(token) << token.error();
        std::filesystem::create_directories(config / "Lumaspire");
        std::ofstream(config / "Lumaspire" / "screen-choice-token") << *token;
    }
    Room room(dir.path, {"--receiver", "page", "--headless-display"}, true);
    ASSERT_FALSE(room.display().empty()) << room.log();

    // A square moving along the bottom: the wlroots portal sends nothing
    // while the screen is still.
    std::atomic<bool> done = false;
    std::thread painter([&] {
        for (int i = 0; !done; ++i) {
            if (!(*desktop)->paint(0, 1000, 1920, 80, kWayland)) break;
            if (!(*desktop)->paint((i * 16) % 1840, 1000, 80, 80, 0xffcc00)) break;
            std::this_thread::sleep_for(66ms);
        }
    });
    // The share runs until the room has shown its picture for a while (a
    // loaded machine's mutter, on a software renderer, is slow), then stops
    // as a person stops it.
    Child share(wayland_share_argv(room, {"--source", "native", "--convert", "cpu", "--seconds", "300"}, **desktop,
                                   (*xvfb)->display(), config),
                false, dir.path / "share.log");
    const bool showing = room.wait_for_log("display: showing 1 video track", 90s);
    bool decoded = false;
    for (auto until = std::chrono::steady_clock::now() + 90s;
         showing && !decoded && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms))
        decoded = frames_decoded(room) >= 10;
    const auto colour = decoded ? display_colour(dir.path, room) : std::nullopt;
    const int status = share.interrupt(60s).value_or(-1);
    done = true;
    painter.join();
    const std::string log = read_text(dir.path / "share.log");
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(position(log, "on screen-cast portal"), std::string::npos) << log;
    ASSERT_TRUE(decoded) << log << room.log() << (*desktop)->log_tail();
    ASSERT_TRUE(colour) << room.log();
    // The Wayland screen's green (through VP8, near enough), not the X
    // server's red.
    const int r = int(*colour >> 16), g = int((*colour >> 8) & 0xff), b = int(*colour & 0xff);
    EXPECT_GT(g, 140) << std::hex << *colour;
    EXPECT_LT(r, 80) << std::hex << *colour;
    EXPECT_LT(b, 110) << std::hex << *colour;
    if (GetParam().compositor == WaylandDesktop::Compositor::Sway) {
        EXPECT_EQ((*desktop)->chooser_calls(), 1);
    }
    const auto stats = stats_lines(log);
    const auto result = room.finish();
    ASSERT_TRUE(result.is_object()) << room.log();
    SCOPED_TRACE(result.dump());
    // The whole 1920x1080 output, fitted into the page's view.
    const int width = result.value("width", 0), height = result.value("height", 0);
    EXPECT_EQ(width * 1080, height * 1920);
    // What went out in whole statistics periods was decoded.
    for (const Stats& period : stats) EXPECT_EQ(period.size, std::to_string(width) + "x" + std::to_string(height));
    EXPECT_GE(result.value("frames_decoded", 0.0), 0.8 * frames_sent(stats));
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandShare,
                         ::testing::Values(WaylandCase{platform::dxgi::testing::WaylandDesktop::Compositor::Sway,
                                                       "Sway"},
                                           WaylandCase{platform::dxgi::testing::WaylandDesktop::Compositor::Gnome,
                                                       "Gnome"}),
                         [](const ::testing::TestParamInfo<WaylandCase>& info) { return info.param.name; });

}  // namespace
