// A room that vanishes after pairing (switched off, cable pulled): every
// packet on loopback is dropped, and the connection still ends, as an
// aborted connection for the reader and a failed write after it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "control/connect_and_pair.h"
#include "test-support/private_network.h"
#include "test_support.h"

namespace control {
namespace {

using namespace testing_support;
using M = protocol::Message;

constexpr const char* kUnavailable = "unavailable";

// Runs inside a network namespace of its own, where dropping all of
// loopback touches nothing else; nothing left means no blackhole queue here.
std::string vanish_after_pairing(bool heartbeats) {
    asio::io_context context{1};
    RoomSettings settings;
    RoomThread room(settings);
    PairingOptions options = fast_options();
    options.limits.keepalive_idle = 1s;
    options.limits.keepalive_interval = 1s;
    options.limits.unanswered_bound = 2s;
    const protocol::HelloInfo hello = test_hello();
    auto paired = run_to_end(context, connect_and_pair(room.address(), room.code(), hello, options));
    if (!paired) return "not paired: " + to_string(paired.error());
    auto view = run_to_end(context, next_message(paired->connection));
    if (!view) return "no view: " + to_string(view.error());

    if (std::system("tc qdisc add dev lo root blackhole 2>/dev/null") != 0) return kUnavailable;

    // Far beyond the bound, far below the quarter of an hour TCP would
    // otherwise keep retrying.
    const base::Instant give_up = base::now() + 60s;
    base::Instant next_heartbeat = base::now();
    std::optional<ReaderItem> last;
    while (!last && base::now() < give_up) {
        if (heartbeats && base::now() >= next_heartbeat) {
            // A failed heartbeat is the session's other way to notice.
            auto sent = run_to_end(context, send_message(paired->connection, M::heartbeat()));
            if (!sent) return "ended: heartbeat failed";
            next_heartbeat = base::now() + 500ms;
        }
        context.restart();
        context.run_for(std::chrono::milliseconds(100));
        if (auto item = paired->connection.try_receive()) last = std::move(*item);
    }
    if (!last) return "still connected after a minute";
    if (last->has_value()) return "a message came: " + debug_string(**last);
    const protocol::FrameError& error = last->error();
    auto after = run_to_end(context, send_message(paired->connection, M::heartbeat()));
    return fmt::format("ended: reader {} ({}); next write {}", protocol::is_disconnect(error) ? "disconnect" : "error",
                       protocol::to_string(error), after ? "went out" : "failed");
}

class VanishedRoom : public testing::TestWithParam<bool> {};

TEST_P(VanishedRoom, EndsTheConnectionWithinTheBound) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    const bool heartbeats = GetParam();
    const std::string verdict = vanish_after_pairing(heartbeats);
    if (verdict == kUnavailable) GTEST_SKIP() << "no blackhole queue for loopback here";
    if (heartbeats) {
        // Whichever the session sees first: the failed heartbeat, or the reader's end.
        EXPECT_TRUE(verdict == "ended: heartbeat failed" ||
                    (verdict.starts_with("ended: reader disconnect") && verdict.ends_with("next write failed")))
            << verdict;
    } else {
        EXPECT_TRUE(verdict.starts_with("ended: reader disconnect (Connection timed out") &&
                    verdict.ends_with("next write failed"))
            << verdict;
    }
}

INSTANTIATE_TEST_SUITE_P(IdleOrBusy, VanishedRoom, testing::Bool(),
                         [](const auto& info) { return info.param ? "WithHeartbeats" : "Idle"; });

}  // namespace
}  // namespace control
