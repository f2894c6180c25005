// The test room program with its real receivers: a client pairs over the
// control channel, offers, streams real media through a MediaSession and says
// bye; the room's log and its --result file say what the receiver saw.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <transport/media_session.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/audio/testing/pulse_daemon.h"
#include "room_client.h"
#include "test-support/real_peer.h"
#include "test-support/scratch_folders.h"

namespace room {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using protocol::Message;
using test_support::Child;
using test_support::TempDir;

// The room program, its printed addresses and its log.
struct RoomProgram {
    std::filesystem::path log;
    Child child;
    std::string address;
    std::string code;
    std::string display;

    RoomProgram(const TempDir& dir, std::vector<std::string> options)
        : log(dir.path / "room.log"), child(with_program(options), true, log) {
        auto receiver = std::find(options.begin(), options.end(), "--receiver");
        const bool with_page = receiver == options.end() || (receiver + 1 != options.end() && receiver[1] == "page");
        while (address.empty() || code.empty() || (with_page && display.empty())) {
            auto line = child.read_line(10s);
            if (!line) break;
            if (line->starts_with("listening on ")) address = line->substr(13);
            if (line->starts_with("code ")) code = line->substr(5);
            if (line->starts_with("display ")) display = line->substr(8);
        }
    }

    static std::vector<std::string> with_program(std::vector<std::string> options) {
        options.insert(options.begin(), LUMASPIRE_ROOM_PROGRAM);
        return options;
    }

    std::string log_text() const { return test_support::read_text(log); }

    // Waits until the log holds `text` at or after offset `from`.
    bool wait_log(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0) const {
        for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
            if (log_text().find(text, from) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

std::optional<json> wait_result(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
        if (std::filesystem::exists(path)) {
            json value = json::parse(test_support::read_text(path), nullptr, false);
            if (!value.is_discarded()) return value;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

bool fetch(const std::string& url, const std::filesystem::path& file) {
    // "http://127.0.0.1:port/path"
    const auto host_end = url.find('/', 7);
    httplib::Client http(url.substr(0, host_end));
    http.set_read_timeout(20s);  // the room waits up to 15 s for the page's picture
    auto response = http.Get(url.substr(host_end));
    if (!response || response->status != 200) return false;
    std::ofstream(file, std::ios::binary) << response->body;
    return true;
}

// The mean brightness of the picture's left and right halves (0 to 255),
// read through ffmpeg; empty when it can't be read.
std::vector<double> column_brightness(const std::filesystem::path& dir, const std::filesystem::path& png) {
    const auto raw = dir / "picture.gray";
    if (test_support::run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", png.string(), "-vf",
                                   "scale=32:18,format=gray", "-f", "rawvideo", raw.string()}) != 0)
        return {};
    const std::string bytes = test_support::read_text(raw);
    if (bytes.size() != 32 * 18) return {};
    std::vector<double> halves(2, 0.0);
    for (std::size_t i = 0; i < bytes.size(); ++i) halves[(i % 32) / 16] += static_cast<unsigned char>(bytes[i]);
    for (double& half : halves) half /= 16 * 18;
    return halves;
}

// Offers, applies the room's answer and waits for the media connection.
void offer_and_connect(testing::RoomClient& client, transport::MediaSession& session, const std::string& offer,
                       const RoomProgram& room) {
    ASSERT_TRUE(client.send(Message::Offer{offer, std::nullopt}));
    // The room's receiver may take as long to answer (aiortc loading on a busy machine).
    auto answer = client.wait_for<Message::Answer>(60s);
    ASSERT_TRUE(answer) << "no answer within 60 s:\n" << room.log_text();
    auto chosen = session.apply_answer(answer->sdp);
    ASSERT_TRUE(chosen) << transport::to_string(chosen.error()) << "\n" << answer->sdp;
    ASSERT_TRUE(test_support::wait_connected(session, 10)) << room.log_text();
}

TEST(RoomWithAiortc, AnswersDecodesAsksForAKeyframeAndWritesTheResult) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    TempDir dir;
    auto frames = test_support::make_vp8_frames(dir.path, 60);
    ASSERT_GE(frames.size(), 60u);
    auto opus = test_support::make_opus_packets(dir.path, 100);
    ASSERT_GE(opus.size(), 90u);
    const auto result_file = dir.path / "result.json";
    RoomProgram room(dir, {"--port", "0", "--receiver", "aiortc", "--audio", "--view", "640x360", "--pli-after",
                           "20", "--result", result_file.string()});
    ASSERT_FALSE(room.address.empty()) << room.log_text();

    testing::RoomClient client;
    auto failed = client.pair(room.address, room.code);
    ASSERT_FALSE(failed) << *failed << "\n" << room.log_text();
    auto view = client.wait_for<Message::View>(5s);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->width, 640u);
    EXPECT_EQ(view->height, 360u);

    auto created = transport::MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 0), {base::VideoCodec::Vp8}, 1,
                                                   true);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    offer_and_connect(client, session, offer, room);
    if (HasFatalFailure()) return;
    // aiortc drops what comes before its receivers have started, which on a
    // busy machine is well after the connection.
    ASSERT_TRUE(room.wait_log("room: client 1: aiortc has 2 receiver(s) started", 30s))
        << "aiortc's video and sound receivers had not started 30 s after the connection:\n" << room.log_text();
    ASSERT_TRUE(client.send(Message::State{protocol::SharingState::Sharing}));
    auto streamed = test_support::stream(session, frames, opus, 3.0);
    ASSERT_FALSE(streamed.error) << transport::to_string(*streamed.error);
    client.bye();

    // aiortc's result comes once its decoder has caught up (20 s at most).
    auto result = wait_result(result_file, 60s);
    ASSERT_TRUE(result) << "no result within 60 s of bye:\n" << room.log_text();
    SCOPED_TRACE(result->dump(2));
    SCOPED_TRACE(room.log_text());
    const auto sent = session.counters.video_frames;
    EXPECT_GE(sent, 30u);
    EXPECT_TRUE(room.log_text().find("room: client 1: aiortc decoded what had arrived ") != std::string::npos)
        << "aiortc's decoder had not caught up with what arrived";
    EXPECT_EQ(result->value("receiver", ""), "aiortc");
    EXPECT_EQ(result->value("codec", ""), "VP8");
    EXPECT_GE(result->value("frames_decoded", 0u), sent * 8 / 10);
    EXPECT_EQ(result->value("width", 0u), 320u);
    EXPECT_EQ(result->value("height", 0u), 240u);
    EXPECT_GT(result->value("bytes", 0u), 0u);
    EXPECT_GE(result->value("plis", 0u), 1u);
    EXPECT_GT(result->value("audio_energy", 0.0), 0.0);
    EXPECT_GE(session.counters.keyframe_requests, 1u);

    const std::string log = room.log_text();
    for (const char* line : {"room: client 1: offer received", "room: client 1: answer sent",
                             "room: client 1: state sharing", "room: client 1: aiortc asked for a keyframe (pli) on track 1",
                             "room: client 1: the client said bye", "room: client 1: VP8 320x240: "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
}  // namespace room

namespace room {
namespace {

struct PageCase {
    std::size_t tracks;
    bool audio;
    bool second_client;  // a second client tries to pair while the first shares
    const char* name;
};

class RoomWithDisplayPage : public ::testing::TestWithParam<PageCase> {};

// The display page in headless Chromium, started by the room: the code while
// it waits, the client's track(s) side by side with the sound while it
// shares, the status line, and the code again after bye.
TEST_P(RoomWithDisplayPage, ShowsTheCodeThenTheShareAndReportsIt) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    const PageCase& c = GetParam();
    TempDir dir;
    auto frames = test_support::make_vp8_frames(dir.path, 60);
    ASSERT_GE(frames.size(), 60u);
    std::vector<std::vector<std::uint8_t>> opus;
    if (c.audio) opus = test_support::make_opus_packets(dir.path, 100);
    const auto result_file = dir.path / "result.json";
    std::vector<std::string> options = {"--port", "0", "--code", "123456", "--headless-display", "--tracks",
                                        std::to_string(c.tracks), "--result", result_file.string()};
    if (c.audio) options.push_back("--audio");
    // The room's temporary folder and home, to see what it leaves there. Its
    // browser's sound client keeps its files in the test's folder (and finds
    // no sound server there, the person's included).
    platform::audio::testing::ClientFilesIn sound_client(dir.path / "sound");
    test_support::ScratchFolders room_folders(test_support::ScratchFolders::Home::Scratch);
    RoomProgram room(dir, options);
    room_folders.restore();
    ASSERT_FALSE(room.display.empty()) << room.log_text();
    ASSERT_TRUE(room.wait_log("room: display: showing the code 123 456", 60s)) << room.log_text();

    testing::RoomClient client;
    auto failed = client.pair(room.address, room.code);
    ASSERT_FALSE(failed) << *failed << "\n" << room.log_text();
    EXPECT_EQ(client.session().video_tracks, c.tracks);
    auto view = client.wait_for<Message::View>(5s);
    ASSERT_TRUE(view);
    // The page's size: the headless display's 1920x1080 window less its frame.
    EXPECT_EQ(view->width, 1920u);
    EXPECT_GT(view->height, 800u);
    EXPECT_LE(view->height, 1080u);

    auto created = transport::MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 0), {base::VideoCodec::Vp8},
                                                   c.tracks, c.audio);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    offer_and_connect(client, session, offer, room);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client.send(Message::State{protocol::SharingState::Sharing}));
    auto streamed = test_support::stream(session, frames, opus, 4.0, c.tracks);
    ASSERT_FALSE(streamed.error) << transport::to_string(*streamed.error);
    const std::string showing = c.tracks == 1 ? "display: showing 1 video track"
                                              : fmt::format("display: showing {} video tracks", c.tracks);
    EXPECT_TRUE(room.wait_log(showing, 1s)) << room.log_text();

    // What the room tells of the share it shows.
    ASSERT_TRUE(fetch(room.display + "status", dir.path / "status.json"));
    const json status = json::parse(test_support::read_text(dir.path / "status.json"), nullptr, false);
    EXPECT_EQ(status.value("session", 0), 1) << status;
    EXPECT_GT(status.value("result", json::object()).value("frames_decoded", 0), 0) << status;

    // The display's own picture: with two tracks, one on each half.
    const auto shot = dir.path / "display.png";
    ASSERT_TRUE(fetch(room.display + "snapshot.png", shot)) << room.log_text();
    auto columns = column_brightness(dir.path, shot);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_GT(columns[0], 30.0);
    if (c.tracks == 2) {
        EXPECT_GT(columns[1], 30.0);
    }

    if (c.second_client) {
        testing::RoomClient second;
        auto refused = second.pair(room.address, room.code);
        ASSERT_TRUE(refused) << "a second client paired while the first shared";
        EXPECT_EQ(*refused, "the room is in use by another presenter");
        EXPECT_TRUE(room.wait_log("room: client 2: refused: another client is sharing", 2s)) << room.log_text();
    }
    client.bye();

    auto result = wait_result(result_file, 15s);
    ASSERT_TRUE(result) << room.log_text();
    SCOPED_TRACE(result->dump(2));
    const auto sent_per_track = session.counters.video_frames / c.tracks;
    EXPECT_GE(sent_per_track, 30u);
    EXPECT_EQ(result->value("receiver", ""), "page");
    ASSERT_EQ(result->value("tracks", json::array()).size(), c.tracks);
    for (const json& track : (*result)["tracks"]) {
        EXPECT_EQ(track.value("codec", ""), "VP8");
        EXPECT_GE(track.value("frames_decoded", 0u), sent_per_track * 8 / 10);
        EXPECT_EQ(track.value("width", 0u), 320u);
        EXPECT_EQ(track.value("height", 0u), 240u);
    }
    if (c.audio) {
        EXPECT_EQ((*result)["audio"].value("codec", ""), "opus");
        EXPECT_GT(result->value("audio_energy", 0.0), 0.0);
    }
    // One part per track, then the sound.
    std::string part = R"(VP8 320x240 \d+\.\d fps \d+ kbps, \d+ packets lost)";
    std::string pattern = part;
    for (std::size_t i = 1; i < c.tracks; ++i) pattern += "  \\|  " + part;
    if (c.audio) pattern += "  \\|  opus sound";
    EXPECT_TRUE(std::regex_match(result->value("status_line", ""), std::regex(pattern)));
    EXPECT_TRUE(room.wait_log("room: client 1: the client said bye", 1s));
    // Back to the code.
    const auto bye_at = room.log_text().find("the client said bye");
    EXPECT_TRUE(room.wait_log("room: display: showing the code 123 456", 5s, bye_at)) << room.log_text();
    // Interrupted, it ends its browser and leaves nothing of it behind.
    EXPECT_EQ(room.child.interrupt(30s), 0) << room.log_text();
    EXPECT_EQ(test_support::ScratchFolders::left_in(room_folders.temp()), std::vector<std::string>{})
        << "left in the room's temporary folder";
    EXPECT_EQ(test_support::ScratchFolders::left_in(room_folders.home()), std::vector<std::string>{})
        << "left in the room's home";
}

INSTANTIATE_TEST_SUITE_P(Tracks, RoomWithDisplayPage,
                         ::testing::Values(PageCase{1, true, true, "OneTrackWithSoundRefusingASecondClient"},
                                           PageCase{2, false, false, "TwoTracksSideBySide"}),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace room
