// The test room program with its real receivers: a client pairs over the
// control channel, offers, streams real media through a MediaSession and says
// bye; the room's log and its --result file say what the receiver saw.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <transport/media_session.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>

#include "room_client.h"
#include "test-support/real_peer.h"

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

    // Waits until the log holds `text`.
    bool wait_log(const std::string& text, std::chrono::milliseconds timeout) const {
        for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
            if (log_text().find(text) != std::string::npos) return true;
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

// Offers, applies the room's answer and waits for the media connection.
void offer_and_connect(testing::RoomClient& client, transport::MediaSession& session, const std::string& offer,
                       const RoomProgram& room) {
    ASSERT_TRUE(client.send(Message::Offer{offer, std::nullopt}));
    auto answer = client.wait_for<Message::Answer>(15s);
    ASSERT_TRUE(answer) << room.log_text();
    auto chosen = session.apply_answer(answer->sdp);
    ASSERT_TRUE(chosen) << to_string(chosen.error()) << "\n" << answer->sdp;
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

    auto created = transport::MediaSession::create(rtc::SocketAddr::v4(127, 0, 0, 1, 0), {base::VideoCodec::Vp8}, 1,
                                                   true);
    ASSERT_TRUE(created);
    auto& [session, offer] = *created;
    offer_and_connect(client, session, offer, room);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(client.send(Message::State{protocol::SharingState::Sharing}));
    auto streamed = test_support::stream(session, frames, opus, 3.0);
    ASSERT_FALSE(streamed.error) << to_string(*streamed.error);
    client.bye();

    auto result = wait_result(result_file, 15s);
    ASSERT_TRUE(result) << room.log_text();
    SCOPED_TRACE(result->dump(2));
    const auto sent = session.counters.video_frames;
    EXPECT_GE(sent, 30u);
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
