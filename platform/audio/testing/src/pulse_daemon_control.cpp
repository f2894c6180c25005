// The private server's requests that pactl can't make: two default changes
// a set time apart, and the sources that record streams read, both over one
// connection of libpulse's own.
#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <thread>

#include "platform/audio/testing/pulse_daemon.h"

namespace platform::audio::testing {
namespace {

// A connection on a main loop that this thread iterates.
class Connection {
public:
    // Connects without autospawn. ready_ stays false when creation or connect fails, the context
    // reaches a bad state, or 5 s pass. The loop is always created, so the destructor frees it
    // unconditionally.
    explicit Connection(const std::string& server) : loop_(pa_mainloop_new()) {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "lumaspire-test-control");
        if (!context_ || pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        ready_ = run_until([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                           [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); });
    }
    // The context is disconnected and released before the main loop it was built on is freed.
    ~Connection() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_mainloop_free(loop_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ready() const { return ready_; }
    pa_context* context() { return context_; }

    // One round that doesn't wait: what was asked goes out.
    void flush() { pa_mainloop_iterate(loop_, 0, nullptr); }

    // Iterates until `done`, or false when `failed` or 5 s pass first.
    bool run_until(const std::function<bool()>& done, const std::function<bool()>& failed = [] { return false; }) {
        // done is checked before failed and the deadline, so a finished state wins. Each round
        // iterates without blocking, then sleeps 200 µs.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (failed() || std::chrono::steady_clock::now() > end) return false;
            pa_mainloop_iterate(loop_, 0, nullptr);
            if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Waits for the request to be answered and releases it.
    bool finish(pa_operation* op) {
        // A null operation means the request was never queued. The operation is released even on
        // timeout, and an operation that was cancelled also counts as answered.
        if (!op) return false;
        bool done = run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        pa_operation_unref(op);
        return done;
    }

private:
    pa_mainloop* loop_;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

// Filled by the C callbacks through their user pointer. failed counts answers that reported no
// success.
struct Answers {
    int failed = 0;
    std::vector<uint32_t> outputs_sources;
    std::vector<std::pair<uint32_t, std::string>> sources;
};

}  // namespace

bool PulseDaemon::set_default_sinks(const std::string& first, const std::string& second,
                                    std::chrono::microseconds gap) const {
    // Opens a fresh connection for each call and closes it on return.
    Connection c(server_);
    if (!c.ready()) return false;
    Answers a;
    // A capture-less lambda converts to the C callback pointer. A success of 0 adds one to failed.
    auto on_done = [](pa_context*, int success, void* user) { static_cast<Answers*>(user)->failed += !success; };
    pa_operation* one = pa_context_set_default_sink(c.context(), first.c_str(), on_done, &a);
    // With a positive gap, the first request is sent out and the thread sleeps, so the second
    // leaves at least `gap` later. With no gap, both are queued and go out together.
    if (gap.count() > 0) {
        c.flush();
        std::this_thread::sleep_for(gap);
    }
    pa_operation* two = pa_context_set_default_sink(c.context(), second.c_str(), on_done, &a);
    // True only when both answers arrived in time and neither reported failure.
    const bool answered = c.finish(one) && c.finish(two);
    return answered && a.failed == 0;
}

std::optional<std::vector<std::string>> PulseDaemon::recorded_sources() const {
    Connection c(server_);
    if (!c.ready()) return std::nullopt;
    Answers a;
    // List callbacks run once per entry and once more with eol set; only real entries are kept.
    auto on_output = [](pa_context*, const pa_source_output_info* info, int eol, void* user) {
        if (!eol && info) static_cast<Answers*>(user)->outputs_sources.push_back(info->source);
    };
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        if (!eol && info) static_cast<Answers*>(user)->sources.emplace_back(info->index, info->name);
    };
    // Source outputs are listed first, then sources; each list is fully answered before the next
    // is requested.
    if (!c.finish(pa_context_get_source_output_info_list(c.context(), on_output, &a)) ||
        !c.finish(pa_context_get_source_info_list(c.context(), on_source, &a))) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    // Gives, for each recording stream in listed order, the name of the source it reads. For
    // example, outputs on sources 3, 3 and 5 yield source 3's name twice, then source 5's name. An
    // output whose source isn't listed adds nothing.
    for (uint32_t index : a.outputs_sources) {
        for (const auto& [i, name] : a.sources) {
            if (i == index) out.push_back(name);
        }
    }
    return out;
}

}  // namespace platform::audio::testing
