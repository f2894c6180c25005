#include "pulse/loopback_stream.h"

#include <pulse/rtclock.h>

#include <utility>
#include <vector>

#include "pulse/channel_order.h"
#include "pulse/deadline.h"
#include "pulse/queries.h"

namespace platform::audio::pulse {
namespace {

// About 10 ms per fragment: without it the server delivers 2 s bursts.
constexpr pa_usec_t kFragmentUsec = 10'000;

SampleFormat sample_format(const DataCallback& data) {
    switch (data.index()) {
        case 0: return SampleFormat::F32;
        case 1: return SampleFormat::I32;
        default: return SampleFormat::I16;
    }
}

pa_sample_format_t wire_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        default: return PA_SAMPLE_S16NE;
    }
}

// One blocking request on the loop: the loop thread signals when done.
struct Pending {
    pa_threaded_mainloop* loop;
    bool done = false;
    int success = 0;
    std::optional<std::string> text;
    // A sink look-up's answer: the sink's format and positions.
    pa_sample_spec sink_spec{};
    pa_channel_map sink_map{};
    std::string sink_description;
    bool never_captured = false;
};

}  // namespace

// Wakes the thread that waits on the loop once the step under way is to be
// given up, by the one rule of StepBound: a timer on the loop marks its
// rounds (due at once, it makes a round that doesn't wait). Made, used and
// dropped under the loop's lock; the loop thread runs its timer under the
// same lock. The waiter looks at the step before it asks whether the step
// was given up, so a step that the loop finished is never given up.
class ServerWait {
public:
    ServerWait(pa_threaded_mainloop* loop, pa_context* context) : loop_(loop), context_(context) {
        event_ = pa_context_rttime_new(context, pa_rtclock_now(), &ServerWait::on_time, this);
    }
    ~ServerWait() {
        if (event_) pa_threaded_mainloop_get_api(loop_)->time_free(event_);
    }
    ServerWait(const ServerWait&) = delete;
    ServerWait& operator=(const ServerWait&) = delete;

    // A new step, from the loop's next round on.
    void restart() {
        passed_ = false;
        step_.restart();
        if (event_) pa_context_rttime_restart(context_, event_, pa_rtclock_now());
    }

    // Whether the step was given up; asked once the step is found unfinished.
    bool over() const { return passed_ || !event_; }

    // Waits for the loop's next signal (the step being given up is one).
    void wait() {
        if (!over()) pa_threaded_mainloop_wait(loop_);
    }

    // Runs the loop until the request is done and releases it; false when
    // the step was given up first (the request is then cancelled, so its
    // callback never runs).
    bool finish(pa_operation* op) {
        if (!op) return true;
        restart();
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (over()) {
                pa_operation_cancel(op);
                pa_operation_unref(op);
                return false;
            }
            wait();
        }
        pa_operation_unref(op);
        return true;
    }

private:
    static void on_time(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* user) {
        auto* self = static_cast<ServerWait*>(user);
        const auto now = StepBound::Clock::now();
        if (!self->step_.after_round(now)) {
            self->passed_ = true;
            pa_threaded_mainloop_signal(self->loop_, 0);
            return;
        }
        const auto wait = static_cast<pa_usec_t>(self->step_.round_wait(now).count());
        pa_context_rttime_restart(self->context_, event, pa_rtclock_now() + wait);
    }

    pa_threaded_mainloop* loop_;
    pa_context* context_;
    pa_time_event* event_ = nullptr;
    StepBound step_;
    bool passed_ = false;
};

LoopbackStream::LoopbackStream(bool follow_default, DataCallback data, ErrorCallback error)
    : follow_default_(follow_default), data_(std::move(data)), error_(std::move(error)) {}

std::string LoopbackStream::last_error() const {
    return context_ ? error_text(pa_context_errno(context_)) : std::string("no sound server connection");
}

Result<std::unique_ptr<LoopbackStream>> LoopbackStream::build(const std::string& server,
                                                              std::optional<std::string> sink,
                                                              const StreamConfig& config, DataCallback data,
                                                              ErrorCallback error) {
    auto s = std::unique_ptr<LoopbackStream>(new LoopbackStream(!sink, std::move(data), std::move(error)));
    s->spec_.format = wire_format(sample_format(s->data_));
    s->spec_.channels = static_cast<uint8_t>(config.channels);
    s->spec_.rate = config.sample_rate;
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&s->spec_)) {
        return std::unexpected(std::string("invalid stream configuration"));
    }
    s->loop_ = pa_threaded_mainloop_new();
    if (!s->loop_) return std::unexpected(std::string("can't create the capture thread's loop"));
    pa_threaded_mainloop_set_name(s->loop_, "audio-capture");
    if (pa_threaded_mainloop_start(s->loop_) < 0) {
        pa_threaded_mainloop_free(s->loop_);
        s->loop_ = nullptr;
        return std::unexpected(std::string("can't start the capture thread"));
    }
    pa_threaded_mainloop_lock(s->loop_);
    auto built = [&]() -> Result<void> {
        s->context_ = pa_context_new(pa_threaded_mainloop_get_api(s->loop_), "Lumaspire");
        if (!s->context_) return std::unexpected(std::string("can't create a sound server context"));
        ServerWait wait(s->loop_, s->context_);
        if (auto c = s->connect_context(server, wait); !c) return c;
        if (s->follow_default_) {
            // From before the look-ups, so that no change of the default
            // between them and the stream's start goes unseen.
            pa_context_set_subscribe_callback(s->context_, &LoopbackStream::on_event, s.get());
            pa_operation* op = pa_context_subscribe(s->context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
            if (op) pa_operation_unref(op);
        }
        std::string name;
        if (sink) {
            name = *sink;
        } else {
            Pending p{s->loop_};
            auto on_info = [](pa_context*, const pa_server_info* info, void* user) {
                auto* p = static_cast<Pending*>(user);
                if (info && info->default_sink_name && *info->default_sink_name) p->text = info->default_sink_name;
                pa_threaded_mainloop_signal(p->loop, 0);
            };
            if (!wait.finish(pa_context_get_server_info(s->context_, on_info, &p))) {
                return std::unexpected(timed_out());
            }
            if (!p.text) return std::unexpected(std::string("there is no default playback device"));
            name = *p.text;
        }
        Pending p{s->loop_};
        auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto* p = static_cast<Pending*>(user);
            if (!eol && info && info->monitor_source_name) {
                p->text = info->monitor_source_name;
                p->sink_spec = info->sample_spec;
                p->sink_map = info->channel_map;
                p->sink_description = info->description ? info->description : "";
                p->never_captured = never_captured(*info);
            }
            pa_threaded_mainloop_signal(p->loop, 0);
        };
        if (!wait.finish(pa_context_get_sink_info_by_name(s->context_, name.c_str(), on_sink, &p))) {
            return std::unexpected(timed_out());
        }
        if (!p.text) return std::unexpected("no playback device named " + name);
        // The default moved to it since the device was handed out.
        if (s->follow_default_ && p.never_captured) {
            return std::unexpected(never_captured_default_text(p.sink_description));
        }
        if (s->follow_default_ && !s->carries(p.sink_spec)) {
            // The default moved since its format was read: nothing to record
            // in this format; the owner hears so once the loop runs.
            s->sink_ = name;
            s->format_changed_ = pa_context_rttime_new(s->context_, pa_rtclock_now(),
                                                       &LoopbackStream::on_format_changed, s.get());
            return {};
        }
        // The server reorders the sink's channels into the order the
        // down-mix reads.
        s->map_ = loopback_channel_map(p.sink_map, s->spec_.channels);
        return s->start_recording(name, *p.text, &wait);
    }();
    if (built) {
        s->built_ = true;
        if (s->missed_change_) s->look_up_default();
    }
    pa_threaded_mainloop_unlock(s->loop_);
    if (!built) return std::unexpected(built.error());
    return s;
}

Result<void> LoopbackStream::connect_context(const std::string& server, ServerWait& wait) {
    pa_context_set_state_callback(context_, &LoopbackStream::on_context_state, this);
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0) {
        return std::unexpected(last_error());
    }
    pa_context_state_t last = PA_CONTEXT_UNCONNECTED;
    for (;;) {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) return {};
        if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(last_error());
        if (state != last) {
            last = state;
            wait.restart();
        }
        if (wait.over()) return std::unexpected(timed_out());
        wait.wait();
    }
}

Result<void> LoopbackStream::start_recording(const std::string& sink, const std::string& monitor,
                                             ServerWait* wait) {
    pa_stream* stream = pa_stream_new(context_, "Lumaspire loopback", &spec_, &map_);
    if (!stream) return std::unexpected(last_error());
    pa_stream_set_state_callback(stream, &LoopbackStream::on_stream_state, this);
    pa_stream_set_read_callback(stream, &LoopbackStream::on_read, this);
    pa_stream_set_overflow_callback(stream, &LoopbackStream::on_overflow, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec_));
    // Never let the server move the stream: a vanished sink must fail the
    // stream rather than carry on from another source (a microphone, say).
    // Following the default is done here, by recording the new monitor.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                (corked_ ? PA_STREAM_START_CORKED : 0));
    stream_ = stream;
    sink_ = sink;
    if (pa_stream_connect_record(stream, monitor.c_str(), &attr, flags) < 0) {
        retire_current();
        return std::unexpected(last_error());
    }
    if (!wait) return {};
    pa_stream_state_t last = PA_STREAM_UNCONNECTED;
    for (;;) {
        pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) return {};
        if (state != last) {
            last = state;
            wait->restart();
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            std::string text = last_error();
            retire_current();
            return std::unexpected(text);
        }
        if (wait->over()) {
            retire_current();
            return std::unexpected(timed_out());
        }
        wait->wait();
    }
}

bool LoopbackStream::carries(const pa_sample_spec& sink) const {
    // The server converts another rate or sample type into the stream's,
    // as it does for any recording; only the channels decide the mix.
    return sink.channels == spec_.channels;
}

void LoopbackStream::on_format_changed(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                                       void* user) {
    auto* self = static_cast<LoopbackStream*>(user);
    api->time_free(event);
    self->format_changed_ = nullptr;
    if (!self->closing_ && !self->broken_) self->report(StreamErrorKind::FormatChanged, std::nullopt);
}

void LoopbackStream::retire_current() {
    if (!stream_) return;
    pa_stream* stream = std::exchange(stream_, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream, nullptr, nullptr);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return;
    }
    // Kept until the server has let it go, then released. One still being
    // made can't be let go of yet: that happens once it is made.
    pa_stream_set_state_callback(stream, &LoopbackStream::on_retired_state, this);
    pa_stream_disconnect(stream);
    retired_.push_back(stream);
}

void LoopbackStream::on_retired_state(pa_stream* stream, void* user) {
    auto* self = static_cast<LoopbackStream*>(user);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // A stream left while the server was still making it can only be let
    // go of once made.
    if (state == PA_STREAM_READY) pa_stream_disconnect(stream);
    if (PA_STREAM_IS_GOOD(state)) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    std::erase(self->retired_, stream);
    // libpulse holds the stream while it runs this callback.
    pa_stream_unref(stream);
}

size_t LoopbackStream::streams_held() const {
    pa_threaded_mainloop_lock(loop_);
    const size_t held = retired_.size() + (stream_ ? 1 : 0);
    pa_threaded_mainloop_unlock(loop_);
    return held;
}

LoopbackStream::~LoopbackStream() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    closing_ = true;
    if (format_changed_) pa_threaded_mainloop_get_api(loop_)->time_free(format_changed_);
    retire_current();
    for (pa_stream* s : retired_) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
    }
    retired_.clear();
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    // Joins the capture thread: no callback runs after this.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

Result<void> LoopbackStream::play() {
    pa_threaded_mainloop_lock(loop_);
    Result<void> result;
    if (broken_) {
        result = std::unexpected(std::string("the stream has failed"));
    } else {
        // Every stream made from now on records at once. The one there may
        // be one that a follow of the default is still making (or none,
        // while it waits to be built anew in the default's new format):
        // made corked, it is uncorked once made.
        corked_ = false;
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY && pa_stream_is_corked(stream_) == 1) {
            result = uncork_current();
        }
    }
    pa_threaded_mainloop_unlock(loop_);
    return result;
}

Result<void> LoopbackStream::uncork_current() {
    Pending p{loop_};
    auto on_done = [](pa_stream*, int success, void* user) {
        auto* p = static_cast<Pending*>(user);
        p->success = success;
        pa_threaded_mainloop_signal(p->loop, 0);
    };
    ServerWait wait(loop_, context_);
    pa_operation* op = pa_stream_cork(stream_, 0, on_done, &p);
    if (!op) return std::unexpected(last_error());
    if (!wait.finish(op)) return std::unexpected(timed_out());
    if (!p.success) return std::unexpected(last_error());
    return {};
}

void LoopbackStream::report(StreamErrorKind kind, std::optional<std::string> message) {
    if (kind != StreamErrorKind::RouteChanged && kind != StreamErrorKind::Xrun &&
        kind != StreamErrorKind::RealtimeDenied && kind != StreamErrorKind::FormatChanged) {
        broken_ = true;
    }
    if (error_) error_(StreamError{kind, std::move(message)});
}

void LoopbackStream::on_context_state(pa_context* context, void* user) {
    auto* self = static_cast<LoopbackStream*>(user);
    pa_threaded_mainloop_signal(self->loop_, 0);
    if (!self->built_ || self->closing_ || self->broken_) return;
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        self->report(StreamErrorKind::DeviceNotAvailable, "lost the sound server: " + self->last_error());
    }
}

void LoopbackStream::on_stream_state(pa_stream* stream, void* user) {
    auto* self = static_cast<LoopbackStream*>(user);
    pa_threaded_mainloop_signal(self->loop_, 0);
    if (!self->built_ || self->closing_ || self->broken_ || stream != self->stream_) return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY && !self->corked_ && pa_stream_is_corked(stream) == 1) {
        // Made corked before play() was asked for.
        if (pa_operation* op = pa_stream_cork(stream, 0, nullptr, nullptr)) pa_operation_unref(op);
    }
    if (PA_STREAM_IS_GOOD(state)) return;
    if (!self->follow_default_) {
        self->report(StreamErrorKind::DeviceNotAvailable, "the playback device is gone: " + self->last_error());
        return;
    }
    // The default sink went: carry on from the new default, if there is one.
    self->lookup_after_failure_ = true;
    self->look_up_default();
}

void LoopbackStream::on_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* user) {
    auto* self = static_cast<LoopbackStream*>(user);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    // While the stream is being built, its own look-ups may predate the
    // change: it looks again once built.
    if (!self->built_) {
        self->missed_change_ = true;
        return;
    }
    self->look_up_default();
}

void LoopbackStream::look_up_default() {
    if (closing_ || broken_) return;
    if (looking_up_) {
        // Its answers may predate this change: look again once it ends.
        look_again_ = true;
        return;
    }
    looking_up_ = true;
    pa_operation* op = pa_context_get_server_info(context_, &LoopbackStream::on_server_info, this);
    if (op) {
        pa_operation_unref(op);
        return;
    }
    looking_up_ = false;
    if (lookup_after_failure_) {
        report(StreamErrorKind::DeviceNotAvailable, "the playback device is gone: " + last_error());
    }
}

bool LoopbackStream::end_lookup() {
    looking_up_ = false;
    if (!look_again_) return false;
    look_again_ = false;
    look_up_default();
    return looking_up_;
}

void LoopbackStream::on_server_info(pa_context*, const pa_server_info* info, void* user) {
    auto* self = static_cast<LoopbackStream*>(user);
    std::optional<std::string> sink;
    if (info && info->default_sink_name && *info->default_sink_name) sink = info->default_sink_name;
    self->follow_default_to(std::move(sink));
}

void LoopbackStream::follow_default_to(std::optional<std::string> sink) {
    if (closing_ || broken_) {
        looking_up_ = false;
        return;
    }
    if (!sink) {
        if (!end_lookup() && lookup_after_failure_) {
            report(StreamErrorKind::DeviceNotAvailable, "there is no default playback device");
        }
        return;
    }
    if (*sink == sink_ && !lookup_after_failure_) {
        end_lookup();
        return;
    }
    pending_sink_ = *sink;
    pending_found_ = false;
    pa_operation* op =
        pa_context_get_sink_info_by_name(context_, pending_sink_.c_str(), &LoopbackStream::on_sink_info, this);
    if (op) {
        pa_operation_unref(op);
        return;
    }
    if (!end_lookup() && lookup_after_failure_) report(StreamErrorKind::DeviceNotAvailable, last_error());
}

void LoopbackStream::on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<LoopbackStream*>(user);
    if (self->closing_ || self->broken_) {
        self->looking_up_ = false;
        return;
    }
    if (!eol && info && info->monitor_source_name && !self->pending_found_) {
        self->pending_found_ = true;
        self->retire_current();
        if (never_captured(*info)) {
            // Not followed: its sound would come back into the share. The
            // stream stops, as on a missing default, and its owner waits
            // for another.
            self->report(StreamErrorKind::DeviceNotAvailable,
                         never_captured_default_text(info->description ? info->description : ""));
            return;
        }
        if (!self->carries(info->sample_spec)) {
            // Recording it in this stream's format would have the server
            // mix its channels (and drop the aux ones): the owner builds a
            // stream in the new sink's own format instead.
            self->sink_ = self->pending_sink_;
            self->lookup_after_failure_ = false;
            self->report(StreamErrorKind::FormatChanged, std::nullopt);
            return;
        }
        self->map_ = loopback_channel_map(info->channel_map, self->spec_.channels);
        auto started = self->start_recording(self->pending_sink_, info->monitor_source_name, nullptr);
        if (!started) {
            self->report(StreamErrorKind::DeviceNotAvailable, started.error().text);
        } else {
            self->lookup_after_failure_ = false;
            self->report(StreamErrorKind::RouteChanged, std::nullopt);
        }
        return;
    }
    if (eol == 0) return;
    const bool found = self->pending_found_;
    if (!self->end_lookup() && !found && self->lookup_after_failure_) {
        self->report(StreamErrorKind::DeviceNotAvailable, "the default playback device is gone");
    }
}

void LoopbackStream::on_read(pa_stream* stream, size_t, void* user) {
    auto* self = static_cast<LoopbackStream*>(user);
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // A hole (no data) is skipped.
        if (data) self->deliver(data, bytes);
        pa_stream_drop(stream);
    }
}

void LoopbackStream::deliver(const void* data, size_t bytes) {
    if (auto* f = std::get_if<0>(&data_); f && *f) {
        (*f)(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)));
    } else if (auto* i = std::get_if<1>(&data_); i && *i) {
        (*i)(std::span<const int32_t>(static_cast<const int32_t*>(data), bytes / sizeof(int32_t)));
    } else if (auto* h = std::get_if<2>(&data_); h && *h) {
        (*h)(std::span<const int16_t>(static_cast<const int16_t*>(data), bytes / sizeof(int16_t)));
    }
}

void LoopbackStream::on_overflow(pa_stream*, void* user) {
    static_cast<LoopbackStream*>(user)->report(StreamErrorKind::Xrun, std::nullopt);
}

}  // namespace platform::audio::pulse
