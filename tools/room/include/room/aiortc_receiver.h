#pragma once
// aiortc as the room's receiver: one Python child per session answers the
// client's offer, decodes, sends NACKs and (when asked) a keyframe request.
#include <control/test_room.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

namespace room {

struct AiortcSettings {
    std::pair<std::uint32_t, std::uint32_t> view{1920, 1080};
    // Ask for a keyframe once this many frames of a track were decoded (0: never).
    std::uint32_t pli_after = 0;
    // Where the session's result goes when it ends; empty: nowhere.
    std::filesystem::path result_file;
};

class AiortcReceiver : public control::RoomMedia {
public:
    explicit AiortcReceiver(AiortcSettings settings);
    ~AiortcReceiver() override;

    std::pair<std::uint32_t, std::uint32_t> view() override;
    void offer(std::size_t client, std::string sdp, AnswerDone done) override;
    void ended(std::size_t client) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace room
