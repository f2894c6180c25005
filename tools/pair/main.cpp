// Pairs once with a room, for development: "pair <room> <code>".
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "base/thread.h"
#include "control/connect_and_pair.h"
#include "protocol/hello_info.h"

namespace {

// This machine's name for the hello, or "lumaspire" when it cannot be read.
std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0) return "lumaspire";
    return name;
}

// Pairs once with a fixed hello offering VP8 only, then says bye and closes the connection; the
// result is the process status, 0 when paired and 1 when not.
asio::awaitable<int> pair_once(std::string room, std::string code) {
    protocol::HelloInfo hello{"windows", host_name(), {base::VideoCodec::Vp8}, false, protocol::ClientKind::Desktop};
    auto paired = co_await control::connect_and_pair(std::move(room), std::move(code), hello);
    if (!paired) {
        fmt::print("not paired: {}\n", paired.error());
        co_return 1;
    }
    fmt::print("paired with {}; video {}; the room shows {} video track(s)\n", base::to_string(paired->room),
               paired->codec, paired->video_tracks);
    const protocol::Message bye = protocol::Message::bye();
    co_await control::write_frame(paired->connection, bye);
    co_await control::close_connection(std::move(paired->connection));
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Anything other than exactly a room and a code prints the usage and gives status 2.
    if (argc != 3) {
        fmt::print(stderr, "usage: pair <room> <code>\n");
        return 2;
    }
    // context.run() on this thread runs the coroutine and its completion handler, so status is
    // read only after both have finished.
    asio::io_context context(1);
    int status = 1;
    asio::co_spawn(context, pair_once(argv[1], argv[2]), [&](std::exception_ptr, int result) { status = result; });
    base::run_guarded([&] { context.run(); });
    std::fflush(stdout);
    return status;
}
