#pragma once
// A loopback stream: records a sink's monitor source on a threaded main loop
// of its own. Built corked; play() uncorks it.
#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio.h"

namespace platform::audio::pulse {

class ServerWait;

class LoopbackStream final : public Stream {
public:
    // `sink`: none follows the server's default sink. Building and play()
    // fail when the server takes longer than the wait limit over any step.
    // A stream that follows the default to a sink with another channel
    // count than `config` stops recording and reports FormatChanged:
    // recorded in `config`, the server would mix the sink's channels into
    // positions it doesn't have. Another rate or sample type the server
    // converts into `config`'s.
    static Result<std::unique_ptr<LoopbackStream>> build(const std::string& server, std::optional<std::string> sink,
                                                         const StreamConfig& config, DataCallback data,
                                                         ErrorCallback error);
    ~LoopbackStream() override;
    LoopbackStream(const LoopbackStream&) = delete;
    LoopbackStream& operator=(const LoopbackStream&) = delete;

    Result<void> play() override;

    // The streams this object holds: the one recording, if any, and those
    // it left that the server hasn't let go of yet. Not from its callbacks.
    size_t streams_held() const;

private:
    LoopbackStream(bool follow_default, DataCallback data, ErrorCallback error);

    Result<void> connect_context(const std::string& server, ServerWait& wait);
    // `wait`: until the server accepted it, each step within the wait limit
    // (not on the loop thread); none: return at once.
    Result<void> start_recording(const std::string& sink, const std::string& monitor, ServerWait* wait);
    // Under the loop's lock, not on the loop thread: until the server took it.
    Result<void> uncork_current();
    void deliver(const void* data, size_t bytes);
    // Whether the stream's format takes a sink of this format as it is.
    bool carries(const pa_sample_spec& sink) const;
    // Looks the default sink up and follows it; while a look-up is under
    // way, another follows it once it ends.
    void look_up_default();
    // Ends the look-up under way; true when another started in its place.
    bool end_lookup();
    std::string last_error() const;
    void retire_current();
    void report(StreamErrorKind kind, std::optional<std::string> message);

    // Loop-thread handlers.
    static void on_context_state(pa_context* context, void* self);
    static void on_stream_state(pa_stream* stream, void* self);
    static void on_retired_state(pa_stream* stream, void* self);
    static void on_read(pa_stream* stream, size_t bytes, void* self);
    static void on_overflow(pa_stream* stream, void* self);
    static void on_event(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void on_server_info(pa_context* context, const pa_server_info* info, void* self);
    static void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void on_format_changed(pa_mainloop_api* api, pa_time_event* event, const struct timeval* time,
                                  void* self);
    void follow_default_to(std::optional<std::string> sink);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // Streams left after a move, until the server has let them go.
    std::vector<pa_stream*> retired_;
    bool follow_default_;
    std::string sink_;
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    // Until play(): the streams made start corked.
    bool corked_ = true;
    bool built_ = false;
    bool closing_ = false;
    // A stopping failure was reported: the stream stays down.
    bool broken_ = false;
    // A default-sink look-up in flight, and whether it follows a failure.
    bool looking_up_ = false;
    bool look_again_ = false;
    bool lookup_after_failure_ = false;
    // The default changed while the stream was being built.
    bool missed_change_ = false;
    // Reports, from the loop, that the default found when building plays in
    // another format than the stream's.
    pa_time_event* format_changed_ = nullptr;
    std::string pending_sink_;
    bool pending_found_ = false;
    DataCallback data_;
    ErrorCallback error_;
};

}  // namespace platform::audio::pulse
