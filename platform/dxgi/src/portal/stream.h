#pragma once
// The PipeWire video stream of one portal session: BGRx or BGRA pictures in
// shared memory (or, where a compositor offers nothing else, linear
// DMA-BUF), each with the compositor's damage when it sends any. PipeWire's
// loop is iterated on the calling thread, only while a frame is waited for.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dxgi/dxgi.h"

namespace platform::dxgi::portal {

// The pixels of the frame held: rows `stride` bytes apart.
struct FrameView {
    const uint8_t* data = nullptr;
    uint32_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // BGRx: the fourth byte of each pixel means nothing and is made opaque.
    bool padded = false;
};

// A frame handed out: the newest picture, with the damage of every picture
// since the last one handed out folded in.
struct TakenFrame {
    // Empty with `whole`: the whole picture counts as changed.
    const std::vector<WinRect>* damage = nullptr;
    bool whole = false;
    uint32_t folded = 0;
};

class VideoStream {
public:
    // Connects to PipeWire over `fd` (taken over) and to the portal's node,
    // and waits (at most a few seconds, asking `stop_requested`) until the
    // picture's format is agreed. kCancelled for Stop; other failures are
    // kDxgiNotCurrentlyAvailable.
    static WinResult<std::unique_ptr<VideoStream>> connect(int fd, uint32_t node_id,
                                                           const std::function<bool()>& stop_requested);
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    uint32_t width() const;
    uint32_t height() const;

    // Also waits on `fd` in the same loop, calling `on_readable` when it is.
    void watch(int fd, std::function<void()> on_readable);

    // Waits at most `timeout_ms` for a picture newer than the last one
    // handed out: kDxgiWaitTimeout when none came, kDxgiAccessLost when the
    // stream is gone (its node left, PipeWire failed, the size changed) or
    // `lost_elsewhere` answers true.
    WinResult<TakenFrame> take(uint32_t timeout_ms, const std::function<bool()>& lost_elsewhere);
    // The pixels of the frame taken, until give_back.
    const FrameView& view() const;
    // Queues the frame taken back to PipeWire.
    void give_back();

    struct State;

private:
    explicit VideoStream(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace platform::dxgi::portal
