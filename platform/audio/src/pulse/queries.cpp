/*
 * Answers questions about the sound server over a connection that each public query opens for
 * itself, on a main loop that the calling thread runs. Connection::open drives the context until
 * it is ready, and finish() runs the loop until one operation ends. Each wait counts as a step:
 * StepBound restarts when a step begins, sizes each loop round with round_wait(), and gives up
 * once after_round() returns false. default_sink_on and sink_on are shared by the queries;
 * query_everything also lists every sink and every source that monitors no sink. The callbacks
 * write into the caller's locals through the user pointer.
 */
#include "pulse/queries.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "platform/audio/pulse.h"
#include "pulse/deadline.h"

namespace platform::audio::pulse {
namespace {

// A blocking connection on a main loop run by the calling thread. Each step
// of the exchange (a change of the connection's state, the answer to a
// question) ends by the one rule of StepBound.
class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(const std::string& server) {
        auto c = std::unique_ptr<Connection>(new Connection());
        c->loop_ = pa_mainloop_new();
        if (!c->loop_) return std::unexpected(std::string("can't create a main loop"));
        c->context_ = pa_context_new(pa_mainloop_get_api(c->loop_), "Lumaspire");
        if (!c->context_) return std::unexpected(std::string("can't create a sound server context"));
        // An empty server name is passed as null, so libpulse finds its default server.
        // PA_CONTEXT_NOAUTOSPAWN keeps it from starting a server when none runs.
        if (pa_context_connect(c->context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0) {
            // On this and each later early return, the unique_ptr's destructor disconnects and
            // frees whatever was already made.
            return std::unexpected(c->last_error());
        }
        // The step restarts on every change of state, so the wait limit applies to each state of
        // the connection in turn, not to the whole connect.
        pa_context_state_t last = PA_CONTEXT_UNCONNECTED;
        c->step_.restart();
        for (;;) {
            pa_context_state_t state = pa_context_get_state(c->context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(c->last_error());
            if (state != last) {
                last = state;
                c->step_.restart();
            }
            if (auto ran = c->run_round(); !ran) return std::unexpected(ran.error());
            // Only a round that left the state unchanged counts against the bound. A round that
            // moved it goes back to the top, where the new state restarts the step.
            if (pa_context_get_state(c->context_) == state && !c->step_.after_round(StepBound::Clock::now())) {
                return std::unexpected(timed_out());
            }
        }
        return c;
    }

    ~Connection() {
        // The context is released before the loop whose API it was created on.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }

    pa_context* context() { return context_; }

    // Runs the loop until the operation is done, as one step; fails when the
    // connection failed or the step was given up.
    Result<void> finish(pa_operation* op) {
        if (!op) return std::unexpected(last_error());
        step_.restart();
        Result<void> result;
        // Stops at the first failed round or once the operation is no longer running, whether it
        // is done or cancelled.
        while (result && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            result = run_round();
            if (result && pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
                !step_.after_round(StepBound::Clock::now())) {
                result = std::unexpected(timed_out());
            }
        }
        // Cancelling keeps libpulse from calling the callback later, since the callback writes
        // into a caller's local that is about to go.
        if (!result) pa_operation_cancel(op);
        pa_operation_unref(op);
        // An operation can also end because the connection dropped. Checking the context turns
        // that into an error instead of an empty answer.
        if (result && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return std::unexpected(last_error());
        return result;
    }

    std::string last_error() const { return error_text(pa_context_errno(context_)); }

private:
    Connection() = default;

    // One round of the loop, waiting no longer than the step allows.
    Result<void> run_round() {
        const auto wait = step_.round_wait(StepBound::Clock::now()).count();
        // The step's wait is clamped to fit the int that pa_mainloop_prepare takes.
        const int timeout = static_cast<int>(std::min<int64_t>(wait, INT_MAX));
        // Prepare, poll and dispatch together make one iteration. A negative result from any of
        // them is reported with the context's error.
        if (pa_mainloop_prepare(loop_, timeout) < 0 || pa_mainloop_poll(loop_) < 0 ||
            pa_mainloop_dispatch(loop_) < 0) {
            return std::unexpected(last_error());
        }
        return {};
    }

    StepBound step_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

Result<std::optional<std::string>> default_sink_on(Connection& c) {
    std::optional<std::string> name;
    auto on_info = [](pa_context*, const pa_server_info* info, void* user) {
        auto* out = static_cast<std::optional<std::string>*>(user);
        // A null or empty default sink name leaves `name` as none.
        if (info && info->default_sink_name && *info->default_sink_name) *out = info->default_sink_name;
    };
    auto done = c.finish(pa_context_get_server_info(c.context(), on_info, &name));
    if (!done) return std::unexpected(done.error());
    return name;
}

SinkInfo sink_of(const pa_sink_info& info) {
    return {info.name ? info.name : "", info.description ? info.description : "",
            info.monitor_source_name ? info.monitor_source_name : "", info.sample_spec, never_captured(info)};
}

Result<std::optional<SinkInfo>> sink_on(Connection& c, const std::string& name) {
    std::optional<SinkInfo> found;
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        // The end-of-list call and a null entry store nothing, so a sink that isn't found stays
        // none.
        if (eol || !info) return;
        *static_cast<std::optional<SinkInfo>*>(user) = sink_of(*info);
    };
    // A missing sink ends the operation with an error of the context, not of
    // the connection: that is "none".
    auto done = c.finish(pa_context_get_sink_info_by_name(c.context(), name.c_str(), on_sink, &found));
    if (!done) return std::unexpected(done.error());
    return found;
}

}  // namespace

bool never_captured(const pa_sink_info& info) {
    // A sink with no property list, or without the property, counts as capturable. Only an exact
    // match with kNeverCaptured counts as never captured.
    const char* capture = info.proplist ? pa_proplist_gets(info.proplist, kCaptureProperty.data()) : nullptr;
    return capture && kNeverCaptured == capture;
}

std::string never_captured_default_text(std::string_view description) {
    return "the system default, " + std::string(description) +
           ", is an output never captured (what it plays would come back into the share)";
}

std::string error_text(int code) {
    const char* text = pa_strerror(code);
    return text ? text : "unknown sound server error";
}

SampleFormat delivered_format(pa_sample_format_t format) {
    // For example, PA_SAMPLE_S24LE maps to I32, PA_SAMPLE_ULAW to I16, and any format not listed
    // falls through to F32.
    switch (format) {
        case PA_SAMPLE_U8:
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return SampleFormat::I16;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
        default: return SampleFormat::F32;
    }
}

Result<std::optional<std::string>> query_default_sink(const std::string& server) {
    auto c = Connection::open(server);
    if (!c) return std::unexpected(c.error());
    return default_sink_on(**c);
}

Result<std::optional<SinkInfo>> query_sink(const std::string& server, const std::string& name) {
    auto c = Connection::open(server);
    if (!c) return std::unexpected(c.error());
    return sink_on(**c, name);
}

Result<DefaultSink> query_default_sink_info(const std::string& server) {
    auto c = Connection::open(server);
    if (!c) return std::unexpected(c.error());
    DefaultSink out;
    auto name = default_sink_on(**c);
    if (!name) return std::unexpected(name.error());
    out.name = std::move(*name);
    // With no default sink there is nothing to look up, so `sink` stays none and no second
    // question is sent.
    if (!out.name) return out;
    auto sink = sink_on(**c, *out.name);
    if (!sink) return std::unexpected(sink.error());
    out.sink = std::move(*sink);
    return out;
}

Result<ServerState> query_everything(const std::string& server) {
    auto c = Connection::open(server);
    if (!c) return std::unexpected(c.error());
    ServerState state;
    auto def = default_sink_on(**c);
    if (!def) return std::unexpected(def.error());
    state.default_sink = std::move(*def);

    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (eol || !info) return;
        static_cast<std::vector<SinkInfo>*>(user)->push_back(sink_of(*info));
    };
    // Each call of the list callback appends one sink, in the server's order. The end-of-list call
    // adds nothing.
    auto sinks = (*c)->finish(pa_context_get_sink_info_list((*c)->context(), on_sink, &state.sinks));
    if (!sinks) return std::unexpected(sinks.error());

    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        // Monitor sources carry the index of their sink. Only sources with PA_INVALID_INDEX there,
        // which monitor no sink, are kept.
        if (eol || !info || info->monitor_of_sink != PA_INVALID_INDEX) return;
        static_cast<std::vector<SourceInfo>*>(user)->push_back(
            {info->name ? info->name : "", info->description ? info->description : "", info->sample_spec});
    };
    auto sources = (*c)->finish(pa_context_get_source_info_list((*c)->context(), on_source, &state.sources));
    if (!sources) return std::unexpected(sources.error());
    return state;
}

}  // namespace platform::audio::pulse
