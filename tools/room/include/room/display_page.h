#pragma once
// The room's display page as its receiver: served over HTTP on loopback, it
// shows the pairing code while the room waits, answers the client's offer
// with the browser's own RTCPeerConnection, shows the video track(s), plays
// the sound and reports what it decodes. GET /snapshot.png answers the
// page's picture as it is now, drawn by the page itself; GET /status the
// share being shown ({"session": client or 0, "result": what the page
// decoded so far, as the --result file holds it}).
#include <control/test_room.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace room {

struct DisplaySettings {
    std::string code;
    // A fixed view size; none: the page's own size.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> view;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free one
    // Where a session's result goes when it ends; empty: nowhere.
    std::filesystem::path result_file;
};

class DisplayPage : public control::RoomMedia {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<DisplayPage>, std::string> create(DisplaySettings settings);
    ~DisplayPage() override;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>/"
    std::string url() const;
    // The room's control address, shown under the code.
    void set_room_address(std::string address);

    std::pair<std::uint32_t, std::uint32_t> view() override;
    void offer(std::size_t client, std::string sdp, AnswerDone done) override;
    void ended(std::size_t client) override;

    struct Impl;

private:
    explicit DisplayPage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace room
