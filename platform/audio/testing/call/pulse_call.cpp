// One call of the PulseAudio layer against a given server, in a process of
// its own, for tests that stop the calling process in the middle of the
// call (libpulse refuses to run in a forked copy of a process that used
// it, so such a test runs this program). Prints "done" or the call's error.
//
// Usage: pulse_call <call> <server> [sink]
//   sink-question  asks for the sink by name
//   stream         builds a loopback stream on the sink
//   play           builds one and starts it
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "pulse/loopback_stream.h"
#include "pulse/queries.h"

namespace {

using platform::audio::Result;
using platform::audio::StreamError;
namespace pulse = platform::audio::pulse;

Result<std::unique_ptr<pulse::LoopbackStream>> build(const std::string& server, const std::string& sink) {
    return pulse::LoopbackStream::build(server, sink, {2, 48000},
                                        std::function<void(std::span<const float>)>([](auto) {}),
                                        [](const StreamError&) {});
}

Result<void> call(const std::string& what, const std::string& server, const std::string& sink) {
    if (what == "sink-question") {
        auto found = pulse::query_sink(server, sink);
        if (!found) return std::unexpected(found.error());
        return {};
    }
    auto stream = build(server, sink);
    if (!stream) return std::unexpected(stream.error());
    if (what == "play") return (*stream)->play();
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pulse_call sink-question|stream|play <server> [sink]\n");
        return 2;
    }
    auto done = call(argv[1], argv[2], argc > 3 ? argv[3] : "");
    std::printf("%s", done ? "done" : done.error().text.c_str());
    return 0;
}
