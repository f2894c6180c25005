/*
 * Runs each offered session in a Python child that executes the embedded aiortc script, one
 * session at a time on the worker thread. The offer goes to the child's stdin as one JSON line,
 * and the answer comes back as a JSON line on stdout and is handed to the room's callback. Later
 * lines are logged until a result line arrives. `ended` and the destructor only store a client
 * number in an atomic, which the session's loop polls; when it matches, the loop writes an end
 * line and the child reports its result. Because sessions run in order on one worker, a second
 * offer waits until the previous session's child has reported or closed its output.
 */
#include "room/aiortc_receiver.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <process/child.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>

#include "base/log.h"
#include "room/embedded.h"
#include "room/result.h"
#include "room/worker.h"

namespace room {

using namespace std::chrono_literals;
using nlohmann::json;

// Stored by the destructor so that the running session's check matches whatever its client number
// is.
constexpr std::size_t kEveryClient = SIZE_MAX;

struct AiortcReceiver::Impl {
    explicit Impl(AiortcSettings s) : settings(std::move(s)) {}
    AiortcSettings settings;
    // Set by `ended` from the room's thread, read by the session's job.
    std::atomic<std::size_t> ended_client{0};
    // Declared last, so it is destroyed first. Its destructor runs the queued jobs while settings
    // and ended_client, which they use, still exist.
    Worker worker{"room-aiortc"};

    void run_session(std::size_t client, const std::string& sdp, const AnswerDone& done);
    void handle_line(std::size_t client, const json& line);
};

namespace {

// With exceptions off, bad input gives a discarded value instead of throwing. Non-object lines
// such as a bare number are rejected too, so callers can rely on contains and value.
std::optional<json> parse(const std::string& line) {
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace

// Only logs; unknown events are ignored. Tracks arrive 0-based and are logged 1-based, so track 0
// is shown as "track 1".
void AiortcReceiver::Impl::handle_line(std::size_t client, const json& line) {
    const std::string event = line.value("event", "");
    if (event == "keyframe_request") {
        base::log_line(fmt::format("room: client {}: aiortc asked for a keyframe ({}) on track {}", client,
                                   line.value("kind", "pli"), line.value("track", 0) + 1));
    } else if (event == "state") {
        base::log_line(fmt::format("room: client {}: aiortc connection {}", client, line.value("state", "")));
    } else if (event == "size") {
        base::log_line(fmt::format("room: client {}: aiortc decodes track {} at {}x{}", client,
                                   line.value("track", 0) + 1, line.value("width", 0), line.value("height", 0)));
    } else if (event == "receiving") {
        // What arrives before a receiver has started is dropped.
        base::log_line(fmt::format("room: client {}: aiortc has {} receiver(s) started", client,
                                   line.value("receivers", 0)));
    } else if (event == "drained") {
        // Its result waits for its decoder, which a busy machine leaves behind.
        const double seconds = line.value("seconds", 0.0);
        base::log_line(line.value("settled", false)
                           ? fmt::format("room: client {}: aiortc decoded what had arrived {:.1f} s after the end",
                                         client, seconds)
                           : fmt::format("room: client {}: aiortc was still decoding {:.1f} s after the end: the "
                                         "result counts what it had decoded by then",
                                         client, seconds));
    }
}

void AiortcReceiver::Impl::run_session(std::size_t client, const std::string& sdp, const AnswerDone& done) {
    // The script goes in through -c. "--stdin" and the PLI threshold follow as its arguments, and
    // both pipes carry one JSON object per line.
    process::Child python(
        {"/usr/bin/python3", "-c", std::string(aiortc_room_script()), "--stdin", std::to_string(settings.pli_after)},
        process::ChildOptions{.pipe_stdin = true, .pipe_stdout = true});
    json offer = {{"offer", sdp}};
    if (!python.started() || !python.write(offer.dump() + "\n")) {
        done(std::unexpected(std::string("aiortc didn't start")));
        return;
    }
    // The answer comes first; Python and aiortc take a second or two to load,
    // a busy machine's many more.
    std::optional<std::string> answer;
    // Reads in 200 ms slices for up to 60 s. Lines without "answer", such as early events, are
    // skipped without logging. The loop stops early if the child closes its output.
    for (auto end = std::chrono::steady_clock::now() + 60s; !answer && std::chrono::steady_clock::now() < end;) {
        auto line = python.read_line(200ms);
        if (!line) {
            if (python.output_ended()) break;
            continue;
        }
        if (auto value = parse(*line); value && value->contains("answer")) answer = value->value("answer", "");
    }
    if (!answer) {
        done(std::unexpected(std::string(python.output_ended() ? "aiortc ended before it answered"
                                                               : "aiortc gave no answer within 60 s")));
        return;
    }
    // Each path calls done exactly once: with an error above, or with the answer here.
    done(std::move(*answer));

    bool end_sent = false;
    for (;;) {
        // Checked before every read, so the end line goes out within about 100 ms of `ended`, and
        // at most once. An `ended` for another client, such as 3 while client 4 runs, is ignored.
        if (!end_sent && (ended_client.load() == client || ended_client.load() == kEveryClient)) {
            python.write(R"({"end": true})" "\n");
            end_sent = true;
        }
        auto line = python.read_line(100ms);
        if (!line) {
            if (python.output_ended()) break;
            continue;
        }
        auto value = parse(*line);
        if (!value) continue;
        // The first result line ends the session. Its result is logged and written to the file. If
        // the output closes without a result, nothing is written.
        if (value->contains("result")) {
            json result = result_from_aiortc((*value)["result"]);
            base::log_line(fmt::format("room: client {}: {}", client, result_summary(result)));
            if (!settings.result_file.empty() && !write_result(settings.result_file, result))
                base::log_line(fmt::format("room: can't write {}", settings.result_file.string()));
            break;
        }
        handle_line(client, *value);
    }
    (void)python.wait(5s);
}

AiortcReceiver::AiortcReceiver(AiortcSettings settings) : impl_(std::make_shared<Impl>(std::move(settings))) {}

// Impl goes right after this, and its worker's destructor still runs the current job and any
// queued ones; each such session then sees kEveryClient and is told to end.
AiortcReceiver::~AiortcReceiver() {
    // A session still running ends now and leaves its result.
    impl_->ended_client = kEveryClient;
}

std::pair<std::uint32_t, std::uint32_t> AiortcReceiver::view() { return impl_->settings.view; }

void AiortcReceiver::offer(std::size_t client, std::string sdp, AnswerDone done) {
    // A raw pointer is enough because Impl's worker, destroyed with Impl, runs every queued job
    // first.
    impl_->worker.post([impl = impl_.get(), client, sdp = std::move(sdp), done = std::move(done)] {
        impl->run_session(client, sdp, done);
    });
}

// Only stores the number, so a later call overwrites an earlier one.
void AiortcReceiver::ended(std::size_t client) { impl_->ended_client = client; }

}  // namespace room
