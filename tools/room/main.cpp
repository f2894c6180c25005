// The test room: the room's side of the control protocol on 127.0.0.1, with
// scripted misbehaviour for tests. Prints "listening on 127.0.0.1:<port>" and
// "code <digits>" on standard output, then serves clients until killed.
#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "base/video_codec.h"
#include "control/test_room.h"
#include "platform/random/random_source.h"

namespace {

std::string random_code() {
    platform::random::SystemRandom random;
    std::array<std::uint8_t, 6> digits{};
    random.fill(digits);
    std::string code;
    for (std::uint8_t d : digits) code.push_back(static_cast<char>('0' + d % 10));
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lumaspire test room: the room's side of the control protocol"};
    std::uint16_t port = 47800;
    std::string code;
    unsigned candidates = 1;
    std::vector<std::string> codec_names{"vp8"};
    std::uint32_t tracks = 1;
    bool audio = false;
    std::string misbehaviour_text = "none";
    std::optional<std::uint32_t> resume_secs;
    std::optional<std::uint64_t> retry_after;
    app.add_option("--port", port, "TCP port on 127.0.0.1 (0 picks a free one)")->capture_default_str();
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
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;  // help: 0, errors: 2
    }

    control::RoomSettings settings;
    settings.code = code.empty() ? random_code() : code;
    settings.candidates = candidates;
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
    settings.misbehaviour = *control::parse_misbehaviour(misbehaviour_text);

    asio::io_context context(1);
    auto room = control::TestRoom::listen(context.get_executor(), port, settings);
    if (!room) {
        fmt::print(stderr, "{}\n", room.error());
        return 1;
    }
    (*room)->start();
    fmt::print("listening on 127.0.0.1:{}\ncode {}\n", (*room)->port(), settings.code);
    std::fflush(stdout);
    base::log_line(fmt::format("room: misbehaviour {}, {} candidate(s), codecs {}", misbehaviour_text, candidates,
                               base::join_codecs(settings.codecs)));
    base::run_guarded([&] { context.run(); });
    return 0;
}
