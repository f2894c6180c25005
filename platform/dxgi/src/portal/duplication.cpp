// Duplication of the screen the portal hands over: the portal session (the
// person's choice, or a restore token), its PipeWire stream, and the frames
// with the compositor's damage.
#include <algorithm>

#include "portal/bus.h"
#include "portal/objects.h"

namespace platform::dxgi::portal {
namespace {

// SelectSources' values: monitors only, the pointer left out of the
// picture, the choice kept until the person revokes it.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kPersistUntilRevoked = 2;

class FrameResource final : public Resource {
public:
    explicit FrameResource(std::shared_ptr<FrameTexture> texture) : texture_(std::move(texture)) {}
    WinResult<std::shared_ptr<Texture2D>> query_texture2d() override { return texture_; }

private:
    std::shared_ptr<FrameTexture> texture_;
};

class PortalDuplication final : public OutputDuplication {
public:
    PortalDuplication(std::unique_ptr<Bus> bus, std::string session_handle, std::unique_ptr<VideoStream> stream)
        : bus_(std::move(bus)), session_handle_(std::move(session_handle)), stream_(std::move(stream)) {
        desktop_ = std::make_shared<FrameTexture>(*stream_);
        Bus* bus_of_stream = bus_.get();
        stream_->watch(bus_->fd(), [bus_of_stream] { bus_of_stream->dispatch(); });
    }

    ~PortalDuplication() override {
        desktop_->valid = false;
        stream_.reset();
        bus_->close_session(session_handle_);
    }

    OutduplDesc get_desc() override {
        return OutduplDesc{ModeDesc{stream_->width(), stream_->height(), format::B8G8R8A8_UNORM},
                           rotation::IDENTITY};
    }

    WinResult<AcquiredFrame> acquire_next_frame(uint32_t timeout_ms) override {
        if (holding_) return fail(hresult::kDxgiInvalidCall, "the previous frame was not released");
        auto taken = stream_->take(timeout_ms, [this] {
            // Messages sd-bus has read already don't wake the loop.
            if (!bus_->dispatch()) return true;
            return bus_->closed();
        });
        if (!taken) return std::unexpected(taken.error());
        holding_ = true;
        desktop_->valid = true;
        rects_.clear();
        if (!taken->whole) rects_.assign(taken->damage->begin(), taken->damage->end());
        FrameInfo info;
        info.last_present_time = static_cast<int64_t>(++presents_);
        info.accumulated_frames = taken->folded;
        info.total_metadata_buffer_size = static_cast<uint32_t>(rects_.size() * sizeof(WinRect));
        return AcquiredFrame{info, std::make_shared<FrameResource>(desktop_)};
    }

    HResult get_frame_move_rects(std::span<MoveRect>, uint32_t& required_bytes) override {
        if (!holding_) return hresult::kDxgiInvalidCall;
        required_bytes = 0;  // compositors report no moves
        return hresult::kOk;
    }

    HResult get_frame_dirty_rects(std::span<WinRect> buffer, uint32_t& required_bytes) override {
        if (!holding_) return hresult::kDxgiInvalidCall;
        required_bytes = static_cast<uint32_t>(rects_.size() * sizeof(WinRect));
        if (buffer.size() < rects_.size()) return hresult::kDxgiMoreData;
        std::copy(rects_.begin(), rects_.end(), buffer.begin());
        return hresult::kOk;
    }

    HResult release_frame() override {
        if (!holding_) return hresult::kDxgiInvalidCall;
        holding_ = false;
        desktop_->valid = false;
        stream_->give_back();
        return hresult::kOk;
    }

private:
    std::unique_ptr<Bus> bus_;
    std::string session_handle_;
    std::unique_ptr<VideoStream> stream_;
    std::shared_ptr<FrameTexture> desktop_;
    std::vector<WinRect> rects_;
    uint64_t presents_ = 0;
    bool holding_ = false;
};

}  // namespace

WinResult<std::shared_ptr<OutputDuplication>> duplicate_screen(Shared& shared, ScreenInfo& screen) {
    const PortalOptions& options = shared.options;
    auto bus = Bus::open(options.stop_requested);
    if (!bus) return std::unexpected(bus.error());

    auto created = (*bus)->request("CreateSession", {}, {Option{"session_handle_token", 's', (*bus)->next_token(), 0}},
                                   false);
    if (!created) return std::unexpected(created.error());
    const std::string handle = created->session_handle;
    if (handle.empty()) return fail(hresult::kDxgiNotCurrentlyAvailable, "the screen-cast portal made no session");
    // Whatever fails from here on, the portal's session goes with it.
    auto give_up = [&](WinError error) {
        (*bus)->close_session(handle);
        return std::unexpected(std::move(error));
    };
    if (auto watched = (*bus)->watch_session(handle); !watched) return give_up(watched.error());

    std::vector<Option> select{
        Option{"types", 'u', {}, kSourceMonitor},
        Option{"multiple", 'b', {}, 0},
        Option{"cursor_mode", 'u', {}, kCursorHidden},
        Option{"persist_mode", 'u', {}, kPersistUntilRevoked},
    };
    bool token_held = false;
    if (options.tokens) {
        if (std::string token = options.tokens->load(); !token.empty()) {
            select.push_back(Option{"restore_token", 's', std::move(token), 0});
            token_held = true;
        }
    }
    // The dialog may be up for as long as the person likes, except when a
    // session is made again with the token the last one just gave: then no
    // dialog comes, and a portal whose backend lost its compositor would
    // otherwise hold the capture for ever.
    const bool patient = !(shared.shared_before && token_held);
    const std::vector<Option> session{Option{"session_handle", 'o', handle, 0}};
    if (auto selected = (*bus)->request("SelectSources", session, select, patient); !selected) {
        return give_up(selected.error());
    }
    const std::vector<Option> session_and_window{Option{"session_handle", 'o', handle, 0},
                                                 Option{"parent_window", 's', {}, 0}};
    auto started = (*bus)->request("Start", session_and_window, {}, patient);
    if (!started) return give_up(started.error());
    // The token can change from one session to the next: the newest counts.
    if (options.tokens && !started->restore_token.empty()) options.tokens->save(started->restore_token);
    if (started->streams.empty()) {
        return give_up(WinError{hresult::kDxgiNotCurrentlyAvailable, "the screen-cast portal started no stream"});
    }
    const StreamInfo chosen = started->streams.front();

    auto fd = (*bus)->open_pipewire_remote(handle);
    if (!fd) return give_up(fd.error());
    auto stream = VideoStream::connect(*fd, chosen.node_id, options.stop_requested);
    if (!stream) return give_up(stream.error());

    screen.stream_width = (*stream)->width();
    screen.logical_width = chosen.logical_width;
    shared.last_width = (*stream)->width();
    shared.last_height = (*stream)->height();
    shared.shared_before = true;
    return std::make_shared<PortalDuplication>(std::move(*bus), handle, std::move(*stream));
}

}  // namespace platform::dxgi::portal
