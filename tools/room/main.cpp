// The test room: the room's side of the control protocol, with scripted
// misbehaviour for tests, and its media half: a real WebRTC receiver (its
// display page in a browser, or aiortc) that answers the client's offer.
// Prints "listening on <address>:<port>", "code <digits>" and, with the
// display page, "display <url>" on standard output, then serves clients
// until interrupted.
#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <fmt/format.h>
#include <process/child.h>
#include <process/chromium.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "base/video_codec.h"
#include "control/test_room.h"
#include "platform/random/random_source.h"
#include "platform/signals/broken_pipe.h"
#include "room/aiortc_receiver.h"
#include "room/display_page.h"

namespace {

// Fills count random bytes and turns each into a digit by its value modulo 10, so a byte of 253
// gives '3'; a count of 0 gives an empty string.
std::string random_digits(std::size_t count) {
    platform::random::SystemRandom random;
    std::vector<std::uint8_t> digits(count);
    random.fill(digits);
    std::string text;
    for (std::uint8_t d : digits) text.push_back(static_cast<char>('0' + d % 10));
    return text;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_view(const std::string& text) {
    unsigned width = 0, height = 0;
    char x = 0, extra = 0;
    // sscanf must fill exactly three fields with 'x' between them: "1280x720" gives 3, while
    // "1280x720p" also fills `extra`, gives 4 and is rejected.
    if (std::sscanf(text.c_str(), "%u%c%u%c", &width, &x, &height, &extra) != 3 || x != 'x') return std::nullopt;
    // Both sides must lie within 16..16384, so "8x8" and "20000x100" give nullopt.
    if (width < 16 || height < 16 || width > 16384 || height > 16384) return std::nullopt;
    return std::pair{width, height};
}

// A fresh folder for the headless browser's profile, removed at the end.
struct ProfileDir {
    // The folder under the system's temporary directory; the browser's profile is its "profile"
    // subfolder, and the default browser log sits beside that.
    std::filesystem::path path;
    ProfileDir() {
        path = std::filesystem::temp_directory_path() / ("lumaspire-room-" + random_digits(12));
        std::filesystem::create_directories(path);
    }
    // The browser's profile is removed first, then the whole folder. The error_code overload keeps
    // a failed removal from throwing out of a destructor.
    ~ProfileDir() {
        process::remove_chromium_profile(path / "profile");
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

// Parses and checks the options, builds the room's settings, makes the receiver before the room
// listens, prints the addresses, starts the headless browser if asked, then runs the room on this
// thread until SIGINT or SIGTERM and tears everything down in a fixed order.
int main(int argc, char** argv) {
    // A receiver that dies leaves its pipe without a reader.
    platform::signals::ignore_broken_pipes();
    CLI::App app{"Lumaspire test room: the room's side of the control protocol and a real receiver"};
    std::string host = "127.0.0.1";
    std::uint16_t port = 47800;
    std::string code;
    unsigned candidates = 1;
    std::vector<std::string> codec_names{"vp8"};
    std::uint32_t tracks = 1;
    bool audio = false;
    std::string misbehaviour_text = "none";
    std::optional<std::uint32_t> resume_secs;
    std::optional<std::uint64_t> retry_after;
    std::string receiver = "page";
    bool headless_display = false;
    std::uint16_t page_port = 0;
    std::string view_text;
    std::string result_file;
    std::uint32_t pli_after = 0;
    std::optional<std::uint32_t> bye_after;
    std::optional<std::uint32_t> pairing_hold_ms;
    app.add_option("--host", host, "IP address the room and its page listen on")->capture_default_str();
    app.add_option("--port", port, "TCP port of the control channel (0 picks a free one)")->capture_default_str();
    app.add_option("--code", code, "pairing code to show (default: six random digits)");
    app.add_option("--candidates", candidates, "pairing candidates per attempt")
        ->check(CLI::Range(1u, 4u))
        ->capture_default_str();
    app.add_option("--codecs", codec_names, "video codecs the room can show (vp8, h264)")
        ->delimiter(',')
        ->capture_default_str();
    app.add_option("--tracks", tracks, "video tracks the room shows")->capture_default_str();
    app.add_flag("--audio", audio, "the room plays sound");
    app.add_option("--resume-secs", resume_secs, "offer resumption for this many seconds");
    app.add_option("--retry-after", retry_after, "seconds to wait, sent with pake_fail");
    std::vector<std::string> names;
    for (auto name : control::misbehaviour_names()) names.emplace_back(name);
    app.add_option("--misbehave", misbehaviour_text, "scripted misbehaviour")
        ->check(CLI::IsMember(names))
        ->capture_default_str();
    app.add_option("--receiver", receiver, "what answers the client's offer: page (the display page), aiortc, none")
        ->check(CLI::IsMember({"page", "aiortc", "none"}))
        ->capture_default_str();
    app.add_flag("--headless-display", headless_display, "open the display page in headless Chromium");
    std::string browser_log;
    app.add_option("--browser-log", browser_log,
                   "where the headless display's Chromium writes its output (default: its profile folder, "
                   "which goes with the room)");
    app.add_option("--page-port", page_port, "TCP port of the display page (0 picks a free one)")
        ->capture_default_str();
    app.add_option("--view", view_text, "view size to send, WxH (default: the display page's size, else 1920x1080)");
    app.add_option("--result", result_file, "write what the receiver decoded as JSON when a session ends");
    app.add_option("--pli-after", pli_after, "aiortc asks for a keyframe after this many frames (0: never)")
        ->capture_default_str();
    app.add_option("--bye-after", bye_after,
                   "seconds after answering a client's offer to say bye and close, as when the room ends the session");
    app.add_option("--pairing-hold-ms", pairing_hold_ms,
                   "milliseconds to hold pake_ok back once the client's pake has come, as a slow room does");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error and returns its exit code, which is 0 only for
        // help; every other result is reported as 2.
        return app.exit(e) == 0 ? 0 : 2;  // help: 0, errors: 2
    }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> view;
    if (!view_text.empty()) {
        view = parse_view(view_text);
        if (!view) {
            fmt::print(stderr, "--view: expected WxH, for example 1280x720, got {}\n", view_text);
            return 2;
        }
    }
    // The headless browser opens the display page's URL, which exists only when the page is the
    // receiver.
    if (headless_display && receiver != "page") {
        fmt::print(stderr, "--headless-display needs --receiver page\n");
        return 2;
    }

    control::RoomSettings settings;
    // The same code is shown by the room and, below, handed to the display page.
    settings.code = code.empty() ? random_digits(6) : code;
    settings.candidates = candidates;
    // The default codec is removed so that the settings hold exactly the names given; a name
    // listed twice is added twice.
    settings.codecs.clear();
    for (const std::string& name : codec_names) {
        auto codec = base::parse_video_codec(name);
        if (!codec) {
            fmt::print(stderr, "unknown codec: {}\n", name);
            return 2;
        }
        settings.codecs.push_back(*codec);
    }
    settings.tracks = tracks;
    settings.audio = audio;
    settings.resume_secs = resume_secs;
    settings.retry_after_secs = retry_after;
    // The --misbehave check limits the text to the names from misbehaviour_names(), which is what
    // this parse is given.
    settings.misbehaviour = *control::parse_misbehaviour(misbehaviour_text);
    if (bye_after) settings.bye_after = std::chrono::seconds(*bye_after);
    if (pairing_hold_ms) settings.pairing_hold = std::chrono::milliseconds(*pairing_hold_ms);

    // Concurrency hint 1: the room runs on one thread. The optional lets the context be destroyed
    // at a chosen point during teardown.
    std::optional<asio::io_context> context(std::in_place, 1);
    // The receiver is made first and listens before the room does, so that
    // the room's address can be shown on the page.
    std::shared_ptr<room::DisplayPage> page;
    std::shared_ptr<control::RoomMedia> media;
    // With --receiver none, media stays null and the room is not limited to one client at a time.
    if (receiver == "aiortc") {
        media = std::make_shared<room::AiortcReceiver>(room::AiortcSettings{
            .view = view.value_or(std::pair<std::uint32_t, std::uint32_t>{1920, 1080}),
            .pli_after = pli_after,
            .result_file = result_file});
    } else if (receiver == "page") {
        auto made = room::DisplayPage::create(room::DisplaySettings{.code = settings.code,
                                                                     .view = view,
                                                                     .host = host,
                                                                     .port = page_port,
                                                                     .result_file = result_file});
        if (!made) {
            fmt::print(stderr, "{}\n", made.error());
            return 1;
        }
        // The page and media point at one object: page for the page-only calls, media for the
        // room.
        page = std::move(*made);
        media = page;
    }
    settings.media = media;
    settings.one_client_at_a_time = media != nullptr;

    // Port 0 lets the system choose, which is why the printed address takes the port from the room
    // and not from the option.
    auto room = control::TestRoom::listen(context->get_executor(), port, settings, host);
    if (!room) {
        fmt::print(stderr, "{}\n", room.error());
        return 1;
    }
    (*room)->start();
    fmt::print("listening on {}:{}\ncode {}\n", host, (*room)->port(), settings.code);
    if (page) {
        // The room's address is known only once it listens, so the page learns it here and shows
        // it under the code.
        page->set_room_address(fmt::format("{}:{}", host, (*room)->port()));
        fmt::print("display {}\n", page->url());
    }
    // Standard output is usually fully buffered when it is a pipe, so the flush lets a launching
    // process read these lines at once.
    std::fflush(stdout);
    base::log_line(fmt::format("room: misbehaviour {}, {} candidate(s), codecs {}, {} track(s), receiver {}",
                               misbehaviour_text, candidates, base::join_codecs(settings.codecs), tracks, receiver));

    // The profile is declared before the browser so that, even without the explicit resets, the
    // browser goes before its profile folder is removed.
    std::optional<ProfileDir> profile;
    std::optional<process::Child> browser;
    if (headless_display) {
        profile.emplace();
        // With no --view, the window is 1920x1080. The page then reports that size, and the room's
        // view() uses it. `page` is set here because --headless-display requires --receiver page.
        const auto window = view.value_or(std::pair<std::uint32_t, std::uint32_t>{1920, 1080});
        browser.emplace(process::chromium_command(profile->path / "profile", page->url(), window),
                        process::ChildOptions{.log_file = browser_log.empty() ? profile->path / "chromium.log"
                                                                              : std::filesystem::path(browser_log)});
        base::log_line(fmt::format("room: headless display on {} at {}x{}", page->url(), window.first, window.second));
    }

    {
        asio::signal_set signals(*context, SIGINT, SIGTERM);
        // A set error code means the wait was cancelled, for example when the signal_set is
        // destroyed; only a real signal stops the context.
        signals.async_wait([&](const asio::error_code& ec, int) {
            if (ec) return;
            base::log_line("room: interrupted");
            context->stop();
        });
        base::run_guarded([&] { context->run(); });
    }
    // A session still running tells its receiver that it ended (when its
    // task goes with the executor), which waits for the page's last report
    // and writes the result; only then does the browser go.
    room->reset();
    context.reset();
    // Every shared_ptr to the receiver (settings.media, media, page) must go before its destructor
    // runs. The display page's destructor finishes its worker, where an ending session can wait up
    // to 3 s for the browser's last report, so the browser must still be running at that point.
    settings.media.reset();
    media.reset();
    page.reset();
    // The browser goes only after the receiver is gone, so it could still deliver that final
    // report.
    browser.reset();
    return 0;
}
