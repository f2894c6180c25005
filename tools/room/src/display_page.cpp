/*
 * Serves the display page and passes WebRTC signalling between the room and a browser through long
 * polling. Each page polls /state with its id and the version it last saw, and every change to the
 * shared state calls bump, which raises `version` and wakes the waiting requests. An offer runs on
 * the worker thread: it waits for a page that polled recently, stores a session for the watched
 * page, and waits for that page to POST /answer. Pages POST /report with their size, what they
 * show and their decode figures, and an ended session waits briefly for a final report before its
 * result is logged and written. Snapshots follow the same pattern: /snapshot.png asks the watched
 * page through its state and waits for the PNG on /snapshot, all under one mutex and one condition
 * variable.
 */
#include "room/display_page.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/thread.h"
#include "room/embedded.h"
#include "room/result.h"
#include "room/worker.h"

namespace room {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A page that polled within this time still has the room open.
constexpr auto kPageAlive = 15s;
// How long a state request waits for something to change.
constexpr auto kLongPoll = 10s;
// How long the room waits for a page when an offer arrives, and for its answer.
constexpr auto kPageWait = 6s;
// An offer can wait up to 6 s for a page and then up to 9 s for its answer, 15 s in all before
// done is called.
constexpr auto kAnswerWait = 9s;
// How long an ended session waits for the page's last report.
constexpr auto kFinalReportWait = 3s;

// Keyed by the page's id. `shown` and `connection` hold the last logged text, so a report logs
// only what has changed.
struct Page {
    Clock::time_point last_seen;
    std::string shown;
    std::string connection;
};

struct Session {
    std::size_t client = 0;
    std::string offer;
    std::string page;  // the page that answers it
    std::optional<std::string> answer;
};

// 0 or fewer videos means the page is showing the pairing code; 1 gives "1 video track", 3 gives
// "3 video tracks".
std::string shown_text(int videos) {
    if (videos <= 0) return "the code";
    return videos == 1 ? "1 video track" : fmt::format("{} video tracks", videos);
}

}  // namespace

struct DisplayPage::Impl {
    explicit Impl(DisplaySettings s) : settings(std::move(s)) {}

    DisplaySettings settings;
    std::string room_address;  // under the mutex
    httplib::Server server;
    base::Thread server_thread;
    std::uint16_t port = 0;

    std::mutex mutex;
    std::condition_variable changed;
    // Starts at 1, so a first poll with version 0, or with no version at all (strtoull of "" gives
    // 0), returns at once.
    std::uint64_t version = 1;
    std::map<std::string, Page> pages;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> page_size;
    std::optional<Session> session;
    // The snapshot asked for last, and the page's picture once it came.
    std::uint64_t snapshot_id = 0;
    std::string snapshot_page;
    std::optional<std::string> snapshot_png;
    // The session that ended last, and what its page reported.
    std::size_t ending_client = 0;
    std::optional<json> last_result;
    bool final_report = false;

    Worker worker{"room-display"};

    // The caller must hold the mutex; every state change a page or a waiter must see goes through
    // here.
    void bump() {
        ++version;
        changed.notify_all();
    }

    // Pages closed long ago (every reload is a new page).
    void forget_closed_pages() {
        // A page unseen for 4 × 15 = 60 s is erased.
        const auto now = Clock::now();
        std::erase_if(pages, [&](const auto& entry) { return now - entry.second.last_seen > 4 * kPageAlive; });
    }

    bool page_alive(Clock::time_point now) const {
        for (const auto& [id, page] : pages)
            if (now - page.last_seen < kPageAlive) return true;
        return false;
    }

    // The session's page gets the offer, every other page is told the room is busy, and the
    // snapshot request goes only to the page that was asked, until its PNG has arrived.
    json state_for(const std::string& page) const {
        json state = {{"version", version}, {"code", settings.code}, {"room", room_address}};
        if (session && session->page == page) {
            state["session"] = {{"id", session->client}, {"offer", session->offer}};
        } else if (session) {
            state["busy"] = true;
        }
        if (snapshot_id != 0 && !snapshot_png && snapshot_page == page) state["snapshot"] = snapshot_id;
        return state;
    }

    // Marks the page as seen both before and after the wait, which can last 10 s. It notifies so
    // that an offer waiting for a live page can go on. If nothing changed, it still replies with
    // the current state.
    void serve_state(const httplib::Request& request, httplib::Response& response) {
        const std::string page = request.get_param_value("page");
        const std::uint64_t seen = std::strtoull(request.get_param_value("version").c_str(), nullptr, 10);
        std::unique_lock lock(mutex);
        forget_closed_pages();
        pages[page].last_seen = Clock::now();
        changed.notify_all();  // an offer may be waiting for a page
        changed.wait_for(lock, kLongPoll, [&] { return version != seen; });
        pages[page].last_seen = Clock::now();
        response.set_header("Cache-Control", "no-store");
        response.set_content(state_for(page).dump(), "application/json");
    }

    // The page a person looks at: the one showing the share, else the one
    // seen last.
    std::string watched_page() const {
        if (session) return session->page;
        std::string chosen;
        Clock::time_point latest{};
        for (const auto& [id, page] : pages) {
            if (page.last_seen >= latest) {
                latest = page.last_seen;
                chosen = id;
            }
        }
        return chosen;
    }

    void serve_snapshot(httplib::Response& response) {
        std::unique_lock lock(mutex);
        if (!page_alive(Clock::now())) {
            response.status = 503;
            response.set_content("no display page is open\n", "text/plain");
            return;
        }
        // A newer request replaces an older one, whose wait then ends with 503 because snapshot_id
        // no longer matches.
        const std::uint64_t id = ++snapshot_id;
        snapshot_page = watched_page();
        snapshot_png.reset();
        bump();
        // A busy machine's browser can take seconds to draw and encode it.
        if (!changed.wait_for(lock, 15s, [&] { return snapshot_id != id || snapshot_png.has_value(); }) ||
            snapshot_id != id) {
            response.status = 503;
            response.set_content("the display page sent no picture\n", "text/plain");
            return;
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(*snapshot_png, "image/png");
    }

    // A picture for an old id, from another page, or arriving after one was already taken is
    // ignored.
    void take_snapshot(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        const std::uint64_t id = std::strtoull(request.get_param_value("id").c_str(), nullptr, 10);
        if (id != snapshot_id || request.get_param_value("page") != snapshot_page || snapshot_png) return;
        snapshot_png = request.body;
        changed.notify_all();
    }

    // The share being shown and the page's latest figures for it.
    json status() {
        std::lock_guard lock(mutex);
        json value = {{"session", session ? session->client : 0}};
        if (session && last_result) value["result"] = *last_result;
        return value;
    }

    // An answer for another session or from another page is dropped, and the request still gets
    // the default status.
    void take_answer(const json& body) {
        std::lock_guard lock(mutex);
        if (!session || body.value("session", std::size_t{0}) != session->client ||
            body.value("page", "") != session->page)
            return;
        session->answer = body.value("sdp", "");
        changed.notify_all();
    }

    // Any report marks its page as seen, including one not yet known. A size below 16 on either
    // side is ignored.
    void take_report(const json& body) {
        std::unique_lock lock(mutex);
        const std::string id = body.value("page", "");
        Page& page = pages[id];
        page.last_seen = Clock::now();
        if (body.contains("width") && body.contains("height")) {
            const auto width = body.value("width", 0u), height = body.value("height", 0u);
            if (width >= 16 && height >= 16) page_size = std::pair{width, height};
        }
        const std::size_t client = body.value("session", std::size_t{0});
        const std::string prefix = client ? fmt::format("room: client {}: display", client) : "room: display";
        std::string shown = shown_text(body.value("videos", 0));
        if (body.contains("code")) fmt::format_to(std::back_inserter(shown), " {}", body.value("code", ""));
        if (shown != page.shown) {
            page.shown = shown;
            base::log_line(fmt::format("{}: showing {}", prefix, shown));
        }
        const std::string connection = body.value("connection", "");
        if (!connection.empty() && connection != page.connection) {
            page.connection = connection;
            base::log_line(fmt::format("{}: connection {}", prefix, connection));
        }
        for (const json& request : body.value("keyframe_requests", json::array())) {
            base::log_line(fmt::format("{}: the browser asked for a keyframe ({}) on track {}", prefix,
                                       request.value("kind", "pli"), request.value("track", 0) + 1));
        }
        // A result is taken for the current session only from its page, or for the ending session
        // until its final report has come.
        if (client == 0 || !body.contains("result")) return;
        const bool current = session && session->client == client && session->page == id;
        const bool ending = ending_client == client && !final_report;
        if (!current && !ending) return;
        last_result = with_totals(body["result"]);
        if (ending && body.value("final", false)) {
            final_report = true;
            changed.notify_all();
        }
    }

    void hand_offer(std::size_t client, const std::string& sdp, const AnswerDone& done) {
        std::unique_lock lock(mutex);
        // Waits until some page has polled within the last 15 s, since serve_state notifies on
        // every poll.
        if (!changed.wait_for(lock, kPageWait, [&] { return page_alive(Clock::now()); })) {
            done(std::unexpected(std::string("no display page is open")));
            return;
        }
        // The page seen last is the one a person looks at (or the headless one).
        session = Session{client, sdp, watched_page(), std::nullopt};
        // Clears the last session's figures so that /status and the result reflect only this one.
        last_result.reset();
        final_report = false;
        ending_client = 0;
        bump();
        // If the session was reset meanwhile by end_session, the offer fails even when the wait
        // succeeded.
        if (!changed.wait_for(lock, kAnswerWait, [&] { return !session || session->answer.has_value(); }) ||
            !session) {
            session.reset();
            bump();
            done(std::unexpected(std::string("the display page didn't answer in time")));
            return;
        }
        std::string answer = *session->answer;
        // Unlocked before done so that the room's callback never runs under the mutex.
        lock.unlock();
        base::log_line(fmt::format("room: client {}: the display page answered", client));
        done(std::move(answer));
    }

    void end_session(std::size_t client) {
        std::unique_lock lock(mutex);
        // Only the session being shown is ended; an end for an offer that already failed finds no
        // session and does nothing.
        if (!session || session->client != client) return;
        session.reset();
        ending_client = client;
        bump();
        // Waits up to 3 s for the final report, then uses whatever result came last, final or not.
        changed.wait_for(lock, kFinalReportWait, [&] { return final_report; });
        std::optional<json> result = last_result;
        ending_client = 0;
        lock.unlock();
        if (!result) {
            base::log_line(fmt::format("room: client {}: the display page reported nothing", client));
            return;
        }
        base::log_line(fmt::format("room: client {}: {}", client, result_summary(*result)));
        if (!settings.result_file.empty() && !write_result(settings.result_file, *result))
            base::log_line(fmt::format("room: can't write {}", settings.result_file.string()));
    }
};

std::expected<std::unique_ptr<DisplayPage>, std::string> DisplayPage::create(DisplaySettings settings) {
    auto impl = std::make_unique<Impl>(std::move(settings));
    Impl* room = impl.get();
    auto& server = impl->server;
    // Long polls hold a thread each: leave room for several pages.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // A snapshot of a full-screen picture is the largest body.
    server.set_payload_max_length(32 << 20);
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::string(display_page_html()), "text/html; charset=utf-8");
    });
    server.Get("/display.js", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::string(display_page_script()), "text/javascript; charset=utf-8");
    });
    server.Get("/state", [room](const httplib::Request& request, httplib::Response& response) {
        room->serve_state(request, response);
    });
    server.Get("/status", [room](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(room->status().dump(), "application/json");
    });
    server.Get("/snapshot.png", [room](const httplib::Request&, httplib::Response& response) {
        room->serve_snapshot(response);
    });
    server.Post("/snapshot", [room](const httplib::Request& request, httplib::Response&) {
        room->take_snapshot(request);
    });
    // A body that is not a JSON object gets a 400 and never reaches the handler.
    auto posted = [](const httplib::Request& request, httplib::Response& response) -> std::optional<json> {
        json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            response.status = 400;
            return std::nullopt;
        }
        return body;
    };
    server.Post("/answer", [room, posted](const httplib::Request& request, httplib::Response& response) {
        if (auto body = posted(request, response)) room->take_answer(*body);
    });
    server.Post("/report", [room, posted](const httplib::Request& request, httplib::Response& response) {
        if (auto body = posted(request, response)) room->take_report(*body);
    });

    const auto& s = impl->settings;
    // bind_to_any_port returns the chosen port or a negative value, while bind_to_port returns a
    // bool, which is mapped to the port or -1.
    int port = s.port == 0 ? server.bind_to_any_port(s.host) : (server.bind_to_port(s.host, s.port) ? s.port : -1);
    if (port <= 0) return std::unexpected(fmt::format("can't serve the display page on {}:{}", s.host, s.port));
    impl->port = static_cast<std::uint16_t>(port);
    // The handlers capture the raw Impl pointer; the destructor stops and joins this thread before
    // Impl goes.
    impl->server_thread = base::spawn_named("room-http", [room] { room->server.listen_after_bind(); });
    return std::unique_ptr<DisplayPage>(new DisplayPage(std::move(impl)));
}

DisplayPage::DisplayPage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The worker finishes first, so a queued end_session can still receive the page's last report
// through the running server. Only then does the server stop.
DisplayPage::~DisplayPage() {
    // A session's end still waits for the page's last report.
    impl_->worker.finish();
    impl_->server.stop();
    {
        // Wake the long polls so that the server's threads can end.
        std::lock_guard lock(impl_->mutex);
        // Long polls wait on the condition variable for up to 10 s; bump makes their predicate
        // true so they return at once.
        impl_->bump();
    }
    if (impl_->server_thread.joinable()) impl_->server_thread.join();
}

std::uint16_t DisplayPage::port() const { return impl_->port; }

std::string DisplayPage::url() const { return fmt::format("http://{}:{}/", impl_->settings.host, impl_->port); }

void DisplayPage::set_room_address(std::string address) {
    std::lock_guard lock(impl_->mutex);
    impl_->room_address = std::move(address);
    impl_->bump();
}

// A fixed --view wins. Otherwise the size the page reported is used, and 1920x1080 before any
// report.
std::pair<std::uint32_t, std::uint32_t> DisplayPage::view() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->settings.view) return *impl_->settings.view;
    return impl_->page_size.value_or(std::pair<std::uint32_t, std::uint32_t>{1920, 1080});
}

void DisplayPage::offer(std::size_t client, std::string sdp, AnswerDone done) {
    impl_->worker.post([impl = impl_.get(), client, sdp = std::move(sdp), done = std::move(done)] {
        impl->hand_offer(client, sdp, done);
    });
}

void DisplayPage::ended(std::size_t client) {
    // Offers and ends share one worker, so a client's end runs only after its offer has been
    // answered or has failed.
    impl_->worker.post([impl = impl_.get(), client] { impl->end_session(client); });
}

}  // namespace room
