// Prints the SDP offer the client would send a room, for checking its shape
// by eye and in scripts:
//   offer --codec h264 --codec vp8 --tracks 2 --audio [--room 192.0.2.10]
#include <base/video_codec.h>
#include <transport/media_session.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    CLI::App app{"Print the media session's SDP offer"};
    // With no options the offer has one VP8 video track, no audio, and a candidate toward
    // 127.0.0.1.
    std::vector<std::string> codec_names{"vp8"};
    size_t tracks = 1;
    bool audio = false;
    std::string room = "127.0.0.1";
    app.add_option("--codec", codec_names, "video codecs in preference order (vp8, h264)")->capture_default_str();
    app.add_option("--tracks", tracks, "video tracks (0 counts as 1)")->capture_default_str();
    app.add_flag("--audio", audio, "add an Opus section");
    app.add_option("--room", room, "the room's IP address; the offer's candidate is the local address toward it")
        ->capture_default_str();
    // Help exits with status 0 and bad options with 2, like an unknown codec or address below;
    // failing to build the session gives 1.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        app.exit(e);
        return 0;
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }

    // Names are converted in the order given; the first unknown one stops the tool before any
    // session is made.
    std::vector<base::VideoCodec> codecs;
    for (const auto& name : codec_names) {
        auto codec = base::parse_video_codec(name);
        if (!codec) {
            fmt::print(stderr, "unknown codec {}\n", name);
            return 2;
        }
        codecs.push_back(*codec);
    }
    // Port 0: the room is given as an address alone.
    auto room_ip = base::SocketAddress::parse(room, 0);
    if (!room_ip) {
        fmt::print(stderr, "not an IP address: {}\n", room);
        return 2;
    }
    // On success the pair's second member is the SDP text, printed as-is with no newline added.
    auto created = transport::MediaSession::create(*room_ip, codecs, tracks, audio);
    if (!created) {
        fmt::print(stderr, "{}\n", created.error());
        return 1;
    }
    std::fputs(created->second.c_str(), stdout);
    return 0;
}
